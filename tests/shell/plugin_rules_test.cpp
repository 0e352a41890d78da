// The rules the plug-ins apply before anything reaches GTK: the access list of window
// `main`, the opener's scope, addresses in log lines, and the dialog encodings.
#include <fnmatch.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/access_list.hpp"
#include "shell/log_address.hpp"
#include "shell/message_buttons.hpp"
#include "shell/opener_scope.hpp"

namespace orvek::shell {
namespace {

TEST(AccessList, MainWindowGrantMatchesTheResolvedCommands) {
  const auto access = AccessList::for_main_window();
  EXPECT_EQ(access.size(), 103u);
  for (const char* granted : {"plugin:app|version", "plugin:dialog|open", "plugin:dialog|save",
                              "plugin:dialog|message", "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
                              "plugin:process|restart", "plugin:log|log", "plugin:resources|close",
                              "plugin:updater|check", "plugin:updater|download_and_install",
                              "plugin:window|inner_size", "plugin:window|internal_toggle_maximize"}) {
    EXPECT_TRUE(access.allows("main", granted)) << granted;
  }
  for (const char* refused : {"plugin:process|exit", "plugin:opener|open_path", "plugin:window|set_size",
                              "plugin:window|close", "plugin:window|create", "plugin:webview|create_webview",
                              "plugin:fs|read_file", "plugin:shell|execute", "plugin:app|version ",
                              "Plugin:app|version", "plugin:APP|version", "app|version", "version"}) {
    EXPECT_FALSE(access.allows("main", refused)) << refused;
  }
  EXPECT_FALSE(access.allows("other", "plugin:app|version"));
}

TEST(OpenerScope, AcceptsTheFourSchemesOnParsedAddresses) {
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"https://example.com/a?b=c#d", "https://example.com/a?b=c#d"},
      {"HTTPS://example.com/", "https://example.com/"},
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"tel:+966500000000", "tel:+966500000000"},
  };
  for (const auto& [url, canonical] : accepted) {
    auto checked = checked_opener_url(url);
    ASSERT_TRUE(checked.has_value()) << url;
    EXPECT_EQ(*checked, canonical);
  }
}

TEST(OpenerScope, RefusesOtherSchemesAndMalformedAddresses) {
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,<b>x</b>",
                          "ftp://example.com/", "orvek://localhost/index.html", "about:blank", "http:example.com",
                          "https://", "mailto:", "mailto://host/x", "example.com", "", "https://exa mple.com/",
                          "smb://server/share", "ssh://host"}) {
    auto checked = checked_opener_url(url);
    ASSERT_FALSE(checked.has_value()) << url;
    EXPECT_EQ(checked.error(), opener_refusal_text(url));
  }
  EXPECT_EQ(opener_refusal_text("file:///x"), "url file:///x is not allowed by the opener scope");
}

// A mail program may honour any field of a mail link: only the addresses and the first
// subject and body, whatever the case or percent-encoding of their names, are handed on.
TEST(OpenerScope, MailLinksKeepOnlyTheirAddressesSubjectAndBody) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mailto:a@evil.example?attach=/home/u/.ssh/id_rsa", "mailto:a@evil.example"},
      {"mailto:a@evil.example?attachment=%2Fhome%2Fu%2F.ssh%2Fid_rsa&subject=Hi", "mailto:a@evil.example?subject=Hi"},
      {"mailto:a@b.example?subject=Hi&cc=c@evil.example&body=Text&bcc=d@evil.example",
       "mailto:a@b.example?subject=Hi&body=Text"},
      {"mailto:a@b.example?to=c@evil.example&In-Reply-To=%3Cx%40y%3E", "mailto:a@b.example"},
      {"mailto:a@b.example,c@d.example?body=Two%20lines", "mailto:a@b.example,c@d.example?body=Two%20lines"},
      {"MAILTO:a@b.example?SUBJECT=Hi&Body=Text&ATTACH=/etc/passwd", "mailto:a@b.example?subject=Hi&body=Text"},
      {"mailto:a@b.example?%61ttach=/etc/passwd&%73ubject=Hi&%62%4F%44%59=Text",
       "mailto:a@b.example?subject=Hi&body=Text"},
      {"mailto:a@b.example?subject=one&body=first&SUBJECT=two&body=second",
       "mailto:a@b.example?subject=one&body=first"},
      {"mailto:a@b.example?body=x%26attach%3D%2Fetc%2Fpasswd", "mailto:a@b.example?body=x%26attach%3D%2Fetc%2Fpasswd"},
      {"mailto:a@b.example?subject&body=&&=x&attach", "mailto:a@b.example?subject=&body="},
      {"mailto:a@b.example?sub%00ject=x&body=y", "mailto:a@b.example?body=y"},
      {"mailto:a@b.example?subject=Hi#attach=/etc/passwd", "mailto:a@b.example?subject=Hi"},
      {"mailto:a@b.example?", "mailto:a@b.example"},
  };
  for (const auto& [url, handed_on] : cases) {
    auto checked = checked_opener_url(url);
    ASSERT_TRUE(checked.has_value()) << url;
    EXPECT_EQ(*checked, handed_on) << url;
  }
}

// The address part is read as the mail program reads it, decoded: what is not a plain address
// there (a line break that starts a header, a "?" or "&" that starts fields) is dropped, and
// line breaks and NULs are dropped from the subject and the body.
TEST(OpenerScope, MailLinksKeepOnlyPlainAddressesAndNoLineBreaksInTheirFields) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mailto:a@x.com,b@y.com%0ABcc:evil@x.com,c@z.com", "mailto:a@x.com,c@z.com"},
      {"mailto:a@x.com,b@y.com%3Fattach%3Dsecret.txt", "mailto:a@x.com"},
      {"mailto:a@x.com%26cc=evil@x.com,b@y.com", "mailto:b@y.com"},
      {"mailto:a@x.com%0D,b@y.com%00,c%09@z.com,d%20e@w.com,f@v.com", "mailto:f@v.com"},
      {"mailto:%61@b.example", "mailto:a@b.example"},
      {"mailto:user%40b.example", "mailto:user@b.example"},
      {"mailto:a@b.example%2Cc@d.example", "mailto:a@b.example,c@d.example"},
      {"mailto:%20a@b.example%20,%20c@d.example", "mailto:a@b.example,c@d.example"},
      {"mailto:%D8%B3%D9%84%D8%A7%D9%85@b.example", "mailto:%D8%B3%D9%84%D8%A7%D9%85@b.example"},
      {"mailto:a+tag@b.example", "mailto:a+tag@b.example"},
      {"mailto:a@b.example?subject=x%0D%0ABcc:%20evil@x.com", "mailto:a@b.example?subject=xBcc:%20evil@x.com"},
      {"mailto:a@b.example?subject=%0d%0a%00Hi&body=Line%0Aone%0D%0Atwo%00",
       "mailto:a@b.example?subject=Hi&body=Lineonetwo"},
      {"mailto:a@b.example?body=100%250A%25", "mailto:a@b.example?body=100%250A%25"},
  };
  for (const auto& [url, handed_on] : cases) {
    auto checked = checked_opener_url(url);
    ASSERT_TRUE(checked.has_value()) << url;
    EXPECT_EQ(*checked, handed_on) << url;
  }
  // Nothing is left to write to, or the address part does not decode: refused.
  for (const char* url : {"mailto:a@x.com%0ABcc:evil@x.com", "mailto:a@x.com%3Fattach%3Dsecret.txt",
                          "mailto:a@x.com%00", "mailto:%2C%20,", "mailto:a@x.com%zz", "mailto:%FF@x.com"}) {
    auto checked = checked_opener_url(url);
    ASSERT_FALSE(checked.has_value()) << url;
    EXPECT_EQ(checked.error(), opener_refusal_text(url));
  }
}

// A mail program takes its link as one argument of its command line; a link beyond 8 KiB is
// refused whole, with a text that does not quote it.
TEST(OpenerScope, MailLinksAreCappedAt8KiB) {
  const std::string head = "mailto:a@b.example?body=";
  const std::string longest = head + std::string(8192 - head.size(), 'x');
  ASSERT_TRUE(checked_opener_url(longest).has_value());
  for (const std::size_t size : {std::size_t{8193}, std::size_t{200} * 1024}) {
    const std::string url = head + std::string(size - head.size(), 'x');
    auto checked = checked_opener_url(url);
    ASSERT_FALSE(checked.has_value()) << size;
    EXPECT_EQ(checked.error(), fmt::format("a mail link of {} bytes is longer than the 8192 bytes the opener hands on",
                                           size));
  }
}

TEST(LogAddress, KeepsOnlyTheSchemeAndHost) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://evil.example/leak?d=SECRET", "https://evil.example"},
      {"HTTP://user:pass@Evil.Example:8443/a/b?c=d#e", "http://evil.example"},
      {"http://[::1]:8080/x?SECRET", "http://[::1]"},
      {"mailto:someone@evil.example?body=SECRET", "mailto:"},
      {"data:text/html,SECRET", "data:"},
      {"about:blank", "about:"},
      {"orvek://localhost/index.html?SECRET", "orvek://localhost"},
      {"not an address SECRET", "an unreadable address"},
      {"", "an unreadable address"},
  };
  for (const auto& [address, logged] : cases) EXPECT_EQ(address_for_log(address), logged) << address;
}

TEST(MessageButtons, DecodesThePageEncodings) {
  struct Case {
    nlohmann::json encoded;
    std::vector<std::string> labels;
    std::size_t dismiss;
  };
  const std::vector<Case> cases = {
      {nullptr, {"Ok"}, 0},
      {"Ok", {"Ok"}, 0},
      {"OkCancel", {"Ok", "Cancel"}, 1},
      {"YesNo", {"Yes", "No"}, 1},
      {"YesNoCancel", {"Yes", "No", "Cancel"}, 2},
      {{{"OkCustom", "حسنًا"}}, {"حسنًا"}, 0},
      {{{"OkCancelCustom", {"Delete", "Keep"}}}, {"Delete", "Keep"}, 1},
      {{{"YesNoCancelCustom", {"Save", "Discard", "Back"}}}, {"Save", "Discard", "Back"}, 2},
  };
  for (const auto& c : cases) {
    auto decoded = decode_message_buttons(c.encoded);
    ASSERT_TRUE(decoded.has_value()) << c.encoded.dump();
    EXPECT_EQ(decoded->labels, c.labels) << c.encoded.dump();
    EXPECT_EQ(decoded->dismiss_index, c.dismiss) << c.encoded.dump();
  }
}

TEST(MessageButtons, RefusesMalformedSets) {
  for (const auto& bad : std::vector<nlohmann::json>{
           "yesno", "Maybe", 3, nlohmann::json::array(), {{"OkCancelCustom", {"only one"}}},
           {{"YesNoCancelCustom", {"a", "b"}}}, {{"OkCustom", 1}}, {{"OkCancelCustom", {"a", 2}}},
           {{"Other", "x"}}, {{"OkCustom", "a"}, {"OkCancelCustom", {"a", "b"}}}}) {
    EXPECT_FALSE(decode_message_buttons(bad).has_value()) << bad.dump();
  }
}

TEST(DialogFilters, ExtensionsMatchInAnyCase) {
  EXPECT_EQ(case_insensitive_extension_pattern("pdf"), "*.[pP][dD][fF]");
  EXPECT_EQ(case_insensitive_extension_pattern("GGUF"), "*.[gG][gG][uU][fF]");
  EXPECT_EQ(case_insensitive_extension_pattern("mp3"), "*.[mM][pP]3");
  EXPECT_EQ(case_insensitive_extension_pattern("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
  EXPECT_EQ(case_insensitive_extension_pattern("a*"), "*.[aA][*]");
  EXPECT_EQ(case_insensitive_extension_pattern("*"), "*");
  // The shell-style matcher agrees with the pattern for every casing.
  const auto pattern = case_insensitive_extension_pattern("docx");
  for (const char* name : {"a.docx", "B.DOCX", "c.DocX"}) EXPECT_EQ(fnmatch(pattern.c_str(), name, 0), 0) << name;
  for (const char* name : {"a.doc", "docx", "a.docx.bak"}) EXPECT_NE(fnmatch(pattern.c_str(), name, 0), 0) << name;
}

}  // namespace
}  // namespace orvek::shell
