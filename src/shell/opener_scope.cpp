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

// The addresses of a mail link and its first subject and body fields, nothing else: a mail
// program may honour other fields (attachments, further recipients, headers) that the
// link's author, not the user, chose.
std::string kept_mail_link(GUri* parsed) {
  std::string link = "mailto:";
  link += g_uri_get_path(parsed);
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
    if (equals < field.size()) kept += field.substr(equals + 1);
  }
  return link + kept;
}

}  // namespace

std::string opener_refusal_text(std::string_view url) {
  return fmt::format("url {} is not allowed by the opener scope", url);
}

bool is_external_link_scheme(std::string_view scheme) {
  static constexpr std::array<std::string_view, 4> kSchemes = {"mailto", "tel", "http", "https"};
  const auto lowered = ascii_lower(scheme);
  return std::find(kSchemes.begin(), kSchemes.end(), lowered) != kSchemes.end();
}

std::expected<std::string, std::string> checked_opener_url(std::string_view url) {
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
  if (scheme == "mailto") return kept_mail_link(parsed.get());
  std::unique_ptr<char, decltype(&g_free)> serialised(g_uri_to_string(parsed.get()), g_free);
  std::string out(serialised.get());
  // The scheme as written may be upper case; hand the system the canonical lower case.
  return scheme + out.substr(out.find(':'));
}

}  // namespace orvek::shell
