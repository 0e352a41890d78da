// Base64 as the signing tool writes it: the standard alphabet, padded to a multiple of four
// characters, nothing else in the text (no white space, no line breaks), and unused bits of
// the last group zero, so every byte string has exactly one accepted spelling.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvek::updater {

// The decoded bytes, or nothing when the text is not strict Base64.
std::optional<std::string> decode_strict_base64(std::string_view text);

}  // namespace orvek::updater
