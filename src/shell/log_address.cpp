#include "shell/log_address.hpp"

#include <memory>

#include <glib.h>

namespace orvek::shell {

namespace {

std::string lowercase(const char* text) {
  std::unique_ptr<char, decltype(&g_free)> lowered(g_ascii_strdown(text, -1), g_free);
  return lowered.get();
}

}  // namespace

std::string address_for_log(std::string_view address) {
  const std::string text(address);
  std::unique_ptr<GUri, decltype(&g_uri_unref)> parsed(
      g_uri_parse(text.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED), nullptr),
      g_uri_unref);
  if (parsed == nullptr) return "an unreadable address";
  const std::string scheme = lowercase(g_uri_get_scheme(parsed.get()));
  const char* host = g_uri_get_host(parsed.get());
  if (host == nullptr || *host == '\0') return scheme + ":";
  const std::string host_text = lowercase(host);
  // A colon can appear in a parsed host only for an IPv6 literal, which GLib returns without
  // brackets, so the brackets are put back.
  if (host_text.find(':') != std::string::npos) return scheme + "://[" + host_text + "]";
  return scheme + "://" + host_text;
}

}  // namespace orvek::shell
