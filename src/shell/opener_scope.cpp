#include "shell/opener_scope.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <glib.h>

namespace orvek::shell {
namespace {

constexpr std::string_view kMailScheme = "mailto:";

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

// A field name of a mail link as the mail program reads it: percent-decoded and, since
// field names ignore case, in lower case; none when it does not decode.
std::optional<std::string> mail_field_name(std::string_view name) {
  std::unique_ptr<char, decltype(&g_free)> decoded(
      g_uri_unescape_segment(name.data(), name.data() + name.size(), nullptr), g_free);
  if (decoded == nullptr) return std::nullopt;
  return ascii_lower(decoded.get());
}

// An address as a mail program takes it without reading more into it: no white space or
// control character (a line break would start a header of its own), no "?" or "&" (which
// would start fields), whole UTF-8.
bool is_plain_address(std::string_view address) {
  const bool plain_bytes = std::ranges::none_of(address, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f || c == '?' || c == '&';
  });
  return !address.empty() && plain_bytes &&
         g_utf8_validate(address.data(), static_cast<gssize>(address.size()), nullptr);
}

// The address part of a mail link, decoded as the mail program decodes it, with only its
// plain addresses kept, each encoded again, joined by commas; none when the part does not
// decode or no address is left. Spaces around an address are dropped.
std::optional<std::string> plain_addresses(std::string_view part) {
  std::unique_ptr<GBytes, decltype(&g_bytes_unref)> decoded(
      g_uri_unescape_bytes(part.data(), static_cast<gssize>(part.size()), nullptr, nullptr), g_bytes_unref);
  if (decoded == nullptr) return std::nullopt;
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(decoded.get(), &size));
  const std::string_view addresses = size == 0 ? std::string_view() : std::string_view(bytes, size);
  std::string kept;
  for (std::size_t start = 0; start <= addresses.size();) {
    const std::size_t end = std::min(addresses.find(',', start), addresses.size());
    std::string_view address = addresses.substr(start, end - start);
    start = end + 1;
    while (address.starts_with(' ')) address.remove_prefix(1);
    while (address.ends_with(' ')) address.remove_suffix(1);
    if (!is_plain_address(address)) continue;
    const std::string text(address);
    std::unique_ptr<char, decltype(&g_free)> encoded(g_uri_escape_string(text.c_str(), "!$'()*+;:@", FALSE), g_free);
    if (!kept.empty()) kept += ',';
    kept += encoded.get();
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

// A field's value as written, less the escapes of CR, LF and NUL: a line break in a subject
// could start a header of the message the mail program writes.
std::string without_line_breaks(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t at = 0; at < value.size();) {
    if (value[at] == '%' && at + 2 < value.size()) {
      const int high = g_ascii_xdigit_value(value[at + 1]);
      const int low = g_ascii_xdigit_value(value[at + 2]);
      if (high >= 0 && low >= 0) {
        const int byte = high * 16 + low;
        if (byte != '\r' && byte != '\n' && byte != '\0') out.append(value.substr(at, 3));
        at += 3;
        continue;
      }
    }
    out.push_back(value[at]);
    ++at;
  }
  return out;
}

// The plain addresses of a mail link and its first subject and body fields, nothing else: a
// mail program may honour other fields (attachments, further recipients, headers) that the
// link's author, not the user, chose. None when no address is left.
std::optional<std::string> kept_mail_link(GUri* parsed) {
  const auto addresses = plain_addresses(g_uri_get_path(parsed));
  if (!addresses) return std::nullopt;
  std::string link = std::string(kMailScheme) + *addresses;
  const char* query = g_uri_get_query(parsed);
  if (query == nullptr) return link;
  std::string kept;
  bool subject = false;
  bool body = false;
  const std::string_view fields(query);
  for (std::size_t start = 0; start <= fields.size();) {
    const std::size_t end = std::min(fields.find('&', start), fields.size());
    const std::string_view field = fields.substr(start, end - start);
    start = end + 1;
    const std::size_t equals = std::min(field.find('='), field.size());
    const auto name = mail_field_name(field.substr(0, equals));
    if (!name) continue;
    bool* seen = *name == "subject" ? &subject : *name == "body" ? &body : nullptr;
    if (seen == nullptr || *seen) continue;
    *seen = true;
    kept += kept.empty() ? "?" : "&";
    kept += *name;
    kept += '=';
    if (equals < field.size()) kept += without_line_breaks(field.substr(equals + 1));
  }
  return link + kept;
}

}  // namespace

std::string opener_refusal_text(std::string_view url) {
  return fmt::format("url {} is not allowed by the opener scope", url);
}

bool is_overlong_mail_link(std::string_view url) {
  return url.size() > kMaxMailLinkBytes && ascii_lower(url.substr(0, kMailScheme.size())) == kMailScheme;
}

bool is_external_link_scheme(std::string_view scheme) {
  static constexpr std::array<std::string_view, 4> kSchemes = {"mailto", "tel", "http", "https"};
  const auto lowered = ascii_lower(scheme);
  return std::find(kSchemes.begin(), kSchemes.end(), lowered) != kSchemes.end();
}

std::expected<std::string, std::string> checked_opener_url(std::string_view url) {
  if (is_overlong_mail_link(url)) {
    return std::unexpected(fmt::format("a mail link of {} bytes is longer than the {} bytes the opener hands on",
                                       url.size(), kMaxMailLinkBytes));
  }
  const std::string text(url);
  const auto refused = std::unexpected(opener_refusal_text(url));
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return refused;  // no spaces or controls inside an address
  }
  GError* error = nullptr;
  std::unique_ptr<GUri, decltype(&g_uri_unref)> parsed(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, &error),
                                                       g_uri_unref);
  if (parsed == nullptr) {
    g_clear_error(&error);
    return refused;
  }
  const auto scheme = ascii_lower(g_uri_get_scheme(parsed.get()));
  if (!is_external_link_scheme(scheme)) return refused;
  const char* host = g_uri_get_host(parsed.get());
  if ((scheme == "http" || scheme == "https") && (host == nullptr || *host == '\0')) return refused;
  if ((scheme == "mailto" || scheme == "tel") && (host != nullptr || *g_uri_get_path(parsed.get()) == '\0')) {
    return refused;
  }
  if (scheme == "mailto") {
    auto kept = kept_mail_link(parsed.get());
    if (!kept) return refused;
    return std::move(*kept);
  }
  std::unique_ptr<char, decltype(&g_free)> serialised(g_uri_to_string(parsed.get()), g_free);
  std::string out(serialised.get());
  // The scheme as written may be upper case; hand the system the canonical lower case.
  return scheme + out.substr(out.find(':'));
}

}  // namespace orvek::shell
