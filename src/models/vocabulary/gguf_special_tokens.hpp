// The special tokens of a GGUF model's vocabulary: the texts of the tokens its tokenizer
// tables mark as control (type 3) or user-defined (type 4). The engine turns such text in
// a message into the token itself, so these are the texts that must not reach it from
// outside. The file is untrusted input: every count and length is bounded, nothing but
// the metadata within the first 64 MiB is read, and a file that breaks a bound gives an
// error instead of a partial list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace orvek::models {

inline constexpr std::int32_t kControlTokenType = 3;
inline constexpr std::int32_t kUserDefinedTokenType = 4;

// The special tokens of the model file, in vocabulary order. Refuses anything but a
// regular file (a link counts when it leads to one), without waiting on a FIFO.
Result<std::vector<std::string>> read_gguf_special_tokens(const std::filesystem::path& model_file);

// The same, over the file's bytes (or a prefix holding its metadata).
Result<std::vector<std::string>> gguf_special_tokens(std::string_view bytes);

}  // namespace orvek::models
