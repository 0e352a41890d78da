/*
 * Builds GGUF metadata as byte strings by concatenation. Every number passes through
 * `little_endian`, strings carry a u64 length prefix, and a pair is its key, its type code, then a
 * value the caller has already encoded. `gguf_with_vocabulary` joins a header to a fixed list of
 * pairs. The header's pair count must match the number of pairs appended, which is why it is 6
 * with a chat template and 5 without.
 */
#include "support/gguf_writer.hpp"

namespace orvek::test {

namespace {

template <typename T>
std::string little_endian(T value) {
  std::string bytes;
  // Byte `at` is taken from bit 8*at, so 0x01020304 is written as 04 03 02 01.
  for (std::size_t at = 0; at < sizeof(T); ++at) bytes.push_back(static_cast<char>((value >> (8 * at)) & 0xFF));
  return bytes;
}

}  // namespace

std::string gguf_u32(std::uint32_t value) { return little_endian(value); }
std::string gguf_u64(std::uint64_t value) { return little_endian(value); }
// Example: "ab" becomes the eight bytes 02 00 00 00 00 00 00 00, then 'a' 'b'.
std::string gguf_string(std::string_view text) { return gguf_u64(text.size()) + std::string(text); }

std::string gguf_pair(std::string_view key, GgufType type, std::string_view value) {
  return gguf_string(key) + gguf_u32(static_cast<std::uint32_t>(type)) + std::string(value);
}

std::string gguf_string_array(const std::vector<std::string>& texts) {
  // An array value is its element type, then a u64 count, then the elements.
  std::string value = gguf_u32(static_cast<std::uint32_t>(GgufType::string)) + gguf_u64(texts.size());
  for (const auto& text : texts) value += gguf_string(text);
  return value;
}

std::string gguf_int32_array(const std::vector<std::int32_t>& numbers) {
  std::string value = gguf_u32(static_cast<std::uint32_t>(GgufType::int32)) + gguf_u64(numbers.size());
  // Conversion to unsigned keeps the two's-complement bits, so -1 is written as FF FF FF FF.
  for (const std::int32_t number : numbers) value += gguf_u32(static_cast<std::uint32_t>(number));
  return value;
}

std::string gguf_header(std::uint64_t pairs, std::uint32_t version) {
  // The order is the magic, the version, a tensor count of 0, and the pair count.
  return "GGUF" + gguf_u32(version) + gguf_u64(0) + gguf_u64(pairs);
}

std::string gguf_with_vocabulary(const std::vector<std::string>& tokens, const std::vector<std::int32_t>& types,
                                 const std::optional<std::string>& chat_template) {
  std::string file = gguf_header(chat_template ? 6 : 5) +
                     gguf_pair("general.architecture", GgufType::string, gguf_string("llama")) +
                     gguf_pair("general.alignment", GgufType::uint64, gguf_u64(32)) +
                     gguf_pair("tokenizer.ggml.merges", GgufType::array, gguf_string_array({"a b", "ab c"})) +
                     gguf_pair("tokenizer.ggml.tokens", GgufType::array, gguf_string_array(tokens)) +
                     gguf_pair("tokenizer.ggml.token_type", GgufType::array, gguf_int32_array(types));
  if (chat_template) file += gguf_pair("tokenizer.chat_template", GgufType::string, gguf_string(*chat_template));
  return file;
}

}  // namespace orvek::test
