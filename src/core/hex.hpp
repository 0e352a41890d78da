// Bytes as lower-case hexadecimal text, two digits a byte.
#pragma once

#include <span>
#include <string>

namespace orvek {

// Appends the digits and nothing else, so a buffer reserved beforehand (a secret's) is
// filled in place.
void append_hex(std::string& out, std::span<const unsigned char> bytes);

std::string hex_text(std::span<const unsigned char> bytes);

}  // namespace orvek
