/*
 * Wraps libcurl's URL handle in WebUrl: parse_web_url cleans the text and hands it to curl, and
 * WebUrl::read takes the parsed handle apart into the scheme, host, port, user and serialized text
 * the accessors return. A handle is never changed after read; resolve, with_host and
 * with_query_pairs each work on a duplicate or on new text and go through read again, so every
 * derived URL meets the same checks. read itself re-enters through reparsed_copy when a host must
 * be turned into ASCII or an empty user dropped.
 */
#include "web_search/web_url.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>

#include "core/text.hpp"
#include "web_search/domain_to_ascii.hpp"

namespace orvek::web_search {

namespace {

// Any scheme is accepted, and characters that need it are percent-encoded as text is set, both
// when parsing and when resolving.
constexpr unsigned int kParseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;

using Handle = std::shared_ptr<Curl_URL>;

// A failed curl allocation gives an empty Handle, which every caller tests before use; otherwise
// curl_url_cleanup frees the handle when its last copy goes.
Handle new_handle(CURLU* raw) { return raw == nullptr ? Handle() : Handle(raw, curl_url_cleanup); }

// As WHATWG parsers begin: no C0 controls or spaces at either end, no tab or line break
// anywhere. A NUL inside would cut the text short for curl, so it is refused.
std::optional<std::string> prepared(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\0') return std::nullopt;
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// Absent when curl reports the part missing or fails; curl's string is copied and then freed, and
// a null value reads as empty text.
std::optional<std::string> part(CURLU* handle, CURLUPart which, unsigned int flags = 0) {
  char* value = nullptr;
  if (curl_url_get(handle, which, &value, flags) != CURLUE_OK) return std::nullopt;
  std::string out(value != nullptr ? value : "");
  curl_free(value);
  return out;
}

// Any byte at or above 0x80 marks a host that curl kept in its non-ASCII spelling.
bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The handle changed by `change` on a copy, read back as text and parsed anew.
template <typename Change>
std::optional<WebUrl> reparsed_copy(const Handle& handle, Change change) {
  // The duplicate is changed, so the original handle, which other WebUrl copies may share, stays
  // as it was.
  const Handle copy = new_handle(curl_url_dup(handle.get()));
  if (!copy || !change(copy.get())) return std::nullopt;
  const auto text = part(copy.get(), CURLUPART_URL);
  if (!text) return std::nullopt;
  // Parsing the text again runs prepared and read on it, so the changed URL meets every check a
  // fresh parse would.
  return parse_web_url(*text);
}

}  // namespace

std::optional<WebUrl> parse_web_url(std::string_view text) {
  const auto input = prepared(text);
  if (!input) return std::nullopt;
  Handle handle = new_handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, input->c_str(), kParseFlags) != CURLUE_OK) {
    return std::nullopt;
  }
  return WebUrl::read(std::move(handle));
}

std::optional<WebUrl> WebUrl::read(Handle handle) {
  CURLU* raw = handle.get();
  // A URL whose IPv6 literal carries a zone id is refused outright.
  if (part(raw, CURLUPART_ZONEID)) return std::nullopt;
  const auto host = part(raw, CURLUPART_HOST);
  // The converted host is set on a copy and the URL parsed again, so the returned WebUrl comes
  // from a second read that sees only ASCII and skips this branch; a conversion that fails or
  // yields nothing refuses the URL.
  if (host && !is_ascii(*host)) {
    const auto ascii = domain_to_ascii(*host);
    if (!ascii || ascii->empty()) return std::nullopt;
    return reparsed_copy(handle, [&](CURLU* copy) {
      return curl_url_set(copy, CURLUPART_HOST, ascii->c_str(), 0) == CURLUE_OK;
    });
  }
  auto user = part(raw, CURLUPART_USER);
  const bool has_password = part(raw, CURLUPART_PASSWORD).has_value();
  if (user && user->empty() && !has_password) {  // "http://@host/" names no user at all
    // After the empty user is removed, the second read finds no user and goes on to the fields
    // below.
    return reparsed_copy(handle,
                         [](CURLU* copy) { return curl_url_set(copy, CURLUPART_USER, nullptr, 0) == CURLUE_OK; });
  }

  WebUrl url;
  url.scheme_ = part(raw, CURLUPART_SCHEME).value_or("");
  url.host_ = host.value_or("");
  if (const auto port = part(raw, CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
    std::uint16_t number = 0;
    // The whole text must convert and fit 16 bits, so 70000 leaves port_ empty instead of failing
    // the URL.
    const auto [end, failure] = std::from_chars(port->data(), port->data() + port->size(), number);
    if (failure == std::errc() && end == port->data() + port->size()) url.port_ = number;
  }
  url.user_ = std::move(user);
  url.has_password_ = has_password;
  auto serialized = part(raw, CURLUPART_URL);
  if (!serialized) return std::nullopt;
  url.serialized_ = std::move(*serialized);
  // Kept so that resolve and with_host can duplicate it later.
  url.handle_ = std::move(handle);
  return url;
}

std::optional<WebUrl> WebUrl::resolve(std::string_view reference) const {
  const auto input = prepared(reference);
  if (!input) return std::nullopt;
  // Setting a URL on a handle that already holds one makes curl resolve it as a reference, so ../x
  // and an absolute URL both work against this copy.
  Handle copy = new_handle(curl_url_dup(handle_.get()));
  if (!copy || curl_url_set(copy.get(), CURLUPART_URL, input->c_str(), kParseFlags) != CURLUE_OK) {
    return std::nullopt;
  }
  return read(std::move(copy));
}

std::optional<WebUrl> WebUrl::with_host(std::string_view host) const {
  const std::string text(host);
  return reparsed_copy(handle_, [&](CURLU* copy) {
    return curl_url_set(copy, CURLUPART_HOST, text.c_str(), 0) == CURLUE_OK;
  });
}

std::optional<WebUrl> WebUrl::with_query_pairs(const FormPairs& pairs) const {
  // Spliced into the text: curl's own query setter would lower-case the %XX escapes.
  const auto fragment = serialized_.find('#');
  // Everything from the first # on is set aside and put back after the new pairs, so the query
  // stays before the fragment.
  const std::string_view before_fragment = std::string_view(serialized_).substr(0, fragment);
  std::string text(before_fragment);
  if (text.find('?') == std::string::npos) {
    text += '?';
  } else if (!text.ends_with('?') && !text.ends_with('&')) {
    text += '&';
  }
  text += form_encode(pairs);
  if (fragment != std::string::npos) text += serialized_.substr(fragment);
  // The spliced text is parsed afresh, so the result meets the same checks as any other URL.
  return parse_web_url(text);
}

// Brackets go first, then trailing dots: [::1] gives ::1 and Example.COM.. gives example.com.
std::string normalize_host(std::string_view host) {
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return ascii_lowercase(host);
}

}  // namespace orvek::web_search
