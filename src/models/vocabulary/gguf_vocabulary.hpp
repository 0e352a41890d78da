// What a GGUF model's vocabulary tells of the text the engine reads as structure: the
// tokens its tokenizer tables mark unknown (type 2), control (type 3) or user-defined (type
// 4), whose text in a message the engine turns into the token itself, and the model's chat
// template, which writes the turns. The file is untrusted input: every count and length is
// bounded, nothing but the metadata within the first 64 MiB is read, and a file that breaks
// a bound gives an error instead of a partial answer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace orvek::models {

inline constexpr std::int32_t kUnknownTokenType = 2;
inline constexpr std::int32_t kControlTokenType = 3;
inline constexpr std::int32_t kUserDefinedTokenType = 4;

struct SpecialToken {
  std::string text;
  std::int32_t type = kControlTokenType;  // one of the three above

  bool operator==(const SpecialToken&) const = default;
};

struct GgufVocabulary {
  std::vector<SpecialToken> special_tokens;  // in vocabulary order
  std::string chat_template;                 // empty when the file has none
};

// The vocabulary of the model file. Refuses anything but a regular file (a link counts
// when it leads to one), without waiting on a FIFO.
Result<GgufVocabulary> read_gguf_vocabulary(const std::filesystem::path& model_file);

// The same, over the file's bytes (or a prefix holding its metadata).
Result<GgufVocabulary> gguf_vocabulary(std::string_view bytes);

}  // namespace orvek::models
