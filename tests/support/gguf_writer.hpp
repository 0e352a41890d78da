// The metadata of GGUF files, written byte by byte for the tests of the vocabulary reader:
// a header and key-value pairs of any type, and nothing after them (no tensors).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::test {

// Little-endian pieces of a GGUF file.
std::string gguf_u32(std::uint32_t value);
std::string gguf_u64(std::uint64_t value);
std::string gguf_string(std::string_view text);  // its u64 length, then its bytes

// The value types of GGUF metadata.
enum class GgufType : std::uint32_t { uint8 = 0, int32 = 5, boolean = 7, string = 8, array = 9, uint64 = 10 };

// One key-value pair: its key, then its type, then `value` as already written.
std::string gguf_pair(std::string_view key, GgufType type, std::string_view value);

// An array value of strings, and of int32 numbers.
std::string gguf_string_array(const std::vector<std::string>& texts);
std::string gguf_int32_array(const std::vector<std::int32_t>& numbers);

// The header of a file of `pairs` key-value pairs and no tensors, version 3 unless told.
std::string gguf_header(std::uint64_t pairs, std::uint32_t version = 3);

// A whole file: the header, a few other keys, then the two tokenizer tables, and the chat
// template when one is given.
std::string gguf_with_vocabulary(const std::vector<std::string>& tokens, const std::vector<std::int32_t>& types,
                                 const std::optional<std::string>& chat_template = std::nullopt);

}  // namespace orvek::test
