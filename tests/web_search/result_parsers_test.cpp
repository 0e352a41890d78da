/*
 * Tests the two result-page parsers and the link rules they share. parse_brave_results finds each
 * result by its title-class marker and takes the last outside link within a fixed window before
 * it. parse_html_endpoint_results walks result blocks, skips advertisements and unwraps the
 * service's redirect links. Both drop duplicates and links to the service's own host or its
 * sub-domains, and turn titles and snippets into tidy text. html_endpoint_form builds the form
 * posted to the fallback endpoint.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "support/search_result_pages.hpp"
#include "web_search/brave_results.hpp"
#include "web_search/html_endpoint_results.hpp"
#include "web_search/result_links.hpp"

namespace orvek::web_search {
namespace {

// Endpoints for parse_brave_results: links on brave.test or any of its sub-domains, such as www,
// search and cdn, count as the service's own.
const SearchEndpoints kEndpoints{.results_url = "https://brave.test/search",
                                 .results_host = "brave.test",
                                 .asset_host = "cdn.brave.test",
                                 .fallback_url = "https://html.ddg.test/html/",
                                 .fallback_link_host = "ddg.test"};

std::vector<std::string> urls(const std::vector<WebResult>& results) {
  std::vector<std::string> out;
  for (const auto& result : results) out.push_back(result.url);
  return out;
}

// Eight candidates give five results. Titles and snippets lose their tags, have entities decoded
// and get tidy spaces, and text equals snippet.
TEST(ParseBraveResults, TakesFiveResultsWithTitleAndDescription) {
  std::string results;
  for (int i = 1; i <= 8; ++i) {
    const std::string n = std::to_string(i);
    results += brave_result("https://site" + n + ".example/page", "Title <b>" + n + "</b> &amp; more",
                            "Snippet " + n + " <strong>text</strong> .");
  }
  const auto parsed = parse_brave_results(brave_page(results), kEndpoints);
  ASSERT_EQ(parsed.size(), 5u);
  EXPECT_EQ(parsed[0].title, "Title 1 & more");
  EXPECT_EQ(parsed[0].url, "https://site1.example/page");
  EXPECT_EQ(parsed[0].snippet, "Snippet 1 text.");
  EXPECT_EQ(parsed[0].text, parsed[0].snippet);
  EXPECT_EQ(parsed[4].url, "https://site5.example/page");
}

TEST(ParseBraveResults, KeepsOnlyTheLastOutsideLinkBeforeEachMarker) {
  // Putting 2,600 blanks between results keeps each marker's 2,500-byte look-back on its own links
  // only.
  const std::string apart(2600, ' ');  // beyond the 2500 bytes a marker looks back
  const std::string page = brave_page(
      // the service's own links after an outside one: the outside one wins
      "<a href=\"https://first.example/\">x</a><a href=\"https://www.brave.test/x\">" +
      brave_result("https://cdn.brave.test/img.png", "One", "s1") + apart +
      // only the service's own links: skipped
      brave_result("https://BRAVE.test./only-own", "Own", "s") + apart +
      // a duplicate of the first result: skipped
      "<a href=\"https://first.example/\">" + brave_result("https://search.brave.test/again", "Dup", "s") + apart +
      // a name that merely ends like the service's host is not one of its sub-domains
      brave_result("https://evilbrave.test/a?x=1&amp;y=2", "Other", "s2") + apart +
      // relative, non-web and upper-case-scheme links never qualify
      brave_result("/relative", "Rel", "s") + apart + brave_result("javascript:alert(1)", "Js", "s") + apart +
      brave_result("HTTPS://shouting.example/", "Loud", "s") + apart +
      brave_result("https://Upper.Example", "Upper", "s3"));
  const auto parsed = parse_brave_results(page, kEndpoints);
  EXPECT_EQ(urls(parsed), (std::vector<std::string>{"https://first.example/", "https://evilbrave.test/a?x=1&y=2",
                                                    "https://Upper.Example/"}));
}

// A non-blank title attribute wins over the text, and its entities are decoded and its ends
// trimmed. A blank attribute falls back to the text. Titles are cut to 200 characters and snippets
// to 500.
TEST(ParseBraveResults, TitlesFromTheAttributeOrTheText) {
  const std::string page = brave_page(
      brave_result("https://a.example/", "Text title", "s", " title=\" Attr &amp; title \"") +
      brave_result("https://b.example/", "Text <i>after</i> tag", "s", " title=\"   \"") +
      brave_result("https://c.example/", " <br> ", "s") +  // an empty title skips the result
      brave_result("https://d.example/", std::string(300, 'T'), std::string(600, 'S')));
  const auto parsed = parse_brave_results(page, kEndpoints);
  ASSERT_EQ(parsed.size(), 3u);
  EXPECT_EQ(parsed[0].title, "Attr & title");
  EXPECT_EQ(parsed[1].title, "Text after tag");
  EXPECT_EQ(parsed[2].title, std::string(200, 'T'));
  EXPECT_EQ(parsed[2].snippet, std::string(500, 'S'));
}

// A description goes only to the result just before it: B gets "for B", and A's snippet stays
// empty instead of taking B's.
TEST(ParseBraveResults, DescriptionsBelongToTheirOwnResult) {
  const std::string page =
      "<a href=\"https://a.example/\"><div class=\"search-snippet-title\">A</div></a>"
      "<a href=\"https://b.example/\"><div class=\"search-snippet-title\">B</div></a>"
      "<div class=\"generic-snippet\">for B</div>";
  const auto parsed = parse_brave_results(page, kEndpoints);
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0].snippet, "");
  EXPECT_EQ(parsed[1].snippet, "for B");
}

TEST(ParseBraveResults, WindowsNeverCutACharacter) {
  // A link just over 2500 bytes before the marker is out of reach; a title without "</div>"
  // is its first 200 bytes, moved back to a whole character.
  const std::string far = "<a href=\"https://far.example/\">" + std::string(2500, 'x') +
                          "<div class=\"search-snippet-title\">far</div>";
  EXPECT_TRUE(parse_brave_results(far, kEndpoints).empty());

  std::string arabic;
  // Each letter here is 2 bytes. Cutting 200 bytes from "x" followed by 300 bytes would end in the
  // middle of a letter, so the title falls back to 199 bytes, "x" plus 198 bytes, which is 99
  // whole letters.
  for (int i = 0; i < 150; ++i) arabic += "ب";  // 300 bytes
  const std::string page = "<a href=\"https://near.example/\"><span class=\"search-snippet-title\">x" + arabic;
  const auto parsed = parse_brave_results(page, kEndpoints);
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_TRUE(is_valid_utf8(parsed[0].title));
  EXPECT_EQ(parsed[0].title, "x" + arabic.substr(0, 198));
}

// An empty page, a marker with no link before it, a link not closed before the marker, and a
// marker inside the href all give no results.
TEST(ParseBraveResults, HostilePagesGiveNothing) {
  EXPECT_TRUE(parse_brave_results("", kEndpoints).empty());
  EXPECT_TRUE(parse_brave_results("search-snippet-title", kEndpoints).empty());
  EXPECT_TRUE(parse_brave_results("<a href=\"https://a.example/\"> search-snippet-title", kEndpoints).empty());
  EXPECT_TRUE(parse_brave_results("<a href=\"https://a.example/ search-snippet-title\">", kEndpoints).empty());
}

// Only the parsed host is compared. The name itself, a sub-domain, or a trailing dot in any case
// counts as the service, while look-alike names and the name inside a path or query do not.
// Scheme-relative, relative, non-web and unparseable URLs are never external.
TEST(IsExternalLink, DecidesOnTheParsedHost) {
  for (const char* url : {"https://example.com/", "HTTP://Example.com/x", "https://ddg.testimony.example/",
                          "https://notddg.test/", "https://example.com/?ref=ddg.test/", "https://ddg.test.example/"}) {
    EXPECT_TRUE(is_external_link(url, "ddg.test")) << url;
  }
  for (const char* url : {"https://ddg.test/", "https://www.ddg.test/x", "http://html.DDG.test./",
                          "//example.com/", "/l/?uddg=x", "ftp://example.com/", "https://exa mple.com/"}) {
    EXPECT_FALSE(is_external_link(url, "ddg.test")) << url;
  }
}

TEST(ParseHtmlEndpointResults, SkipsAdvertisementsAndUnwrapsRedirectLinks) {
  const std::string redirect = "//ddg.test/l/?uddg=https%3A%2F%2Fexample.com%2F%3Fq%3Da+b%26c%3D%C3%A9&amp;rut=1";
  const std::string page = ddg_page(
      ddg_result("https://ad.example/", "Ad", "ad", "result result--ad") +
      ddg_result("https://sponsored.example/", "Sponsored", "ad", "result results_links sponsored") +
      ddg_result(redirect, "Unwrapped <b>title</b>", "The <b>snippet</b> .") +
      ddg_result("/l/?uddg=https%3A%2F%2Frelative.example%2F", "Relative", "s") +
      ddg_result("/l/?kh=1", "Relative without target", "s") +
      ddg_result("//ddg.test/l/?uddg=https%3A%2F%2Fwww.ddg.test%2Fabout", "To the service", "s") +
      ddg_result("https://ddg.testimony.example/", "Look-alike", "s") +
      ddg_result("https://example.com/?q=a+b&amp;c=é", "Duplicate", "s") +
      ddg_result("https://plain.example/?cite=ddg.test/", "", "no title") +
      ddg_result("https://quoting.example/?cite=ddg.test/", "Quoting", "", "web-result") +
      ddg_result("https://notddg.test/sixth", "Sixth", "s", "result"));
  // Result by result: both ads are skipped, the redirect and relative links are unwrapped, a link
  // with no uddg or with a target on the service is skipped, and the look-alike host is kept. The
  // plain link equal to the first after &amp; decoding is dropped, a block with an empty title is
  // dropped, and blocks classed "web-result" and "result" both count.
  const auto parsed = parse_html_endpoint_results(page, "ddg.test");
  ASSERT_EQ(parsed.size(), 5u);
  EXPECT_EQ(urls(parsed), (std::vector<std::string>{"https://example.com/?q=a+b&c=é", "https://relative.example/",
                                                    "https://ddg.testimony.example/",
                                                    "https://quoting.example/?cite=ddg.test/",
                                                    "https://notddg.test/sixth"}));
  EXPECT_EQ(parsed[0].title, "Unwrapped title");
  EXPECT_EQ(parsed[0].snippet, "The snippet.");
  // parsed[3] is the quoting result, whose empty snippet is allowed even though an empty title is
  // not.
  EXPECT_EQ(parsed[3].snippet, "");
}

TEST(ParseHtmlEndpointResults, BlocksWithoutALinkGiveNothing) {
  EXPECT_TRUE(parse_html_endpoint_results(ddg_page("<div class=\"result\">no link</div><div class=\"result\">"), "ddg.test").empty());
  EXPECT_TRUE(parse_html_endpoint_results("", "ddg.test").empty());
  // A result__a element with no href gives nothing, just as a block with no link at all does.
  EXPECT_TRUE(parse_html_endpoint_results("<div class=\"result\"><a class=\"result__a\">t</a>", "ddg.test").empty());
}

// When one of the listed English or Arabic queries, in any case, asks for recent results, df=y is
// added after q. Other queries send q alone.
TEST(HtmlEndpointForm, AsksForRecentResultsWhenTheQueryDoes) {
  const FormPairs recent{{"q", ""}, {"df", "y"}};
  for (const char* query : {"latest phone prices", "what is currently sold", "LATEST", "أحدث هاتف", "الإصدار الأخير"}) {
    const FormPairs pairs = html_endpoint_form(query);
    ASSERT_EQ(pairs.size(), 2u) << query;
    EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"q", query}));
    EXPECT_EQ(pairs[1], recent[1]);
  }
  EXPECT_EQ(html_endpoint_form("gold price").size(), 1u);
}

}  // namespace
}  // namespace orvek::web_search
