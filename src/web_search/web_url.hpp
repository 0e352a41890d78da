// The one URL parser of web search: libcurl's URL API, so what the address guard checks,
// what the result parsers keep and what a transfer connects to are read by the same code.
//
// Before parsing, the text loses its outer C0 controls and spaces and every tab and line
// break. Any scheme parses; an IPv6 zone id does not. A host beyond ASCII is turned into
// ASCII by UTS #46 and the URL parsed again, so numeric spellings in other scripts meet
// curl's IPv4 normalisation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "web_search/form_encoding.hpp"

struct Curl_URL;

namespace orvek::web_search {

class WebUrl {
 public:
  const std::string& scheme() const { return scheme_; }  // lower-case
  // ASCII, in curl's spelling (case kept); an IPv6 literal in brackets; empty when none.
  const std::string& host() const { return host_; }
  std::optional<std::uint16_t> port() const { return port_; }  // given, else the scheme's default
  const std::optional<std::string>& user() const { return user_; }
  bool has_password() const { return has_password_; }
  const std::string& serialized() const { return serialized_; }

  // A reference (absolute or relative) resolved against this URL; none when it does not parse.
  std::optional<WebUrl> resolve(std::string_view reference) const;
  // The URL with another host (an IPv6 literal in brackets), parsed again.
  std::optional<WebUrl> with_host(std::string_view host) const;
  // The URL with the pairs appended to its query in the form encoding.
  std::optional<WebUrl> with_query_pairs(const FormPairs& pairs) const;

 private:
  using Handle = std::shared_ptr<Curl_URL>;  // never changed once read: changes work on a copy

  friend std::optional<WebUrl> parse_web_url(std::string_view text);
  static std::optional<WebUrl> read(Handle handle);

  Handle handle_;
  std::string scheme_;
  std::string host_;
  std::optional<std::uint16_t> port_;
  std::optional<std::string> user_;
  bool has_password_ = false;
  std::string serialized_;
};

std::optional<WebUrl> parse_web_url(std::string_view text);

// A host as the address guard compares it: no brackets, no trailing dots, ASCII lower case.
std::string normalize_host(std::string_view host);

}  // namespace orvek::web_search
