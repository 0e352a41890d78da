/*
 * Writes each byte as its high nibble's digit then its low nibble's: 0x0a gives "0a", 0xaf gives
 * "af".
 */
#include "core/hex.hpp"

namespace orvek {

void append_hex(std::string& out, std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const unsigned char byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0f]);
  }
}

std::string hex_text(std::span<const unsigned char> bytes) {
  std::string text;
  // Exactly two characters per byte, so append_hex never reallocates here.
  text.reserve(bytes.size() * 2);
  append_hex(text, bytes);
  return text;
}

}  // namespace orvek
