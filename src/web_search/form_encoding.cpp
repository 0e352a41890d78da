/*
 * Builds form-encoded strings byte by byte: each key and value is escaped on its own, then the
 * pairs are joined with "=" and "&".
 */
#include "web_search/form_encoding.hpp"

#include <string_view>

namespace orvek::web_search {

namespace {

void append_encoded(std::string& out, std::string_view text) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The byte is tested as unsigned, so UTF-8 bytes from 0x80 up are escaped: "é" (C3 A9) becomes
    // "%C3%A9".
    const bool kept = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                      c == '*' || c == '-' || c == '.' || c == '_';
    if (kept) {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // High nibble first: "/" (0x2F) gives "%2F".
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
}

}  // namespace

std::string form_encode(const FormPairs& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    // An empty list gives an empty string; an empty value still gives "key=".
    if (!out.empty()) out.push_back('&');
    append_encoded(out, key);
    out.push_back('=');
    append_encoded(out, value);
  }
  return out;
}

}  // namespace orvek::web_search
