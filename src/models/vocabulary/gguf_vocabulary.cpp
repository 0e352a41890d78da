/*
 * Reads the metadata header of a GGUF model, from an in-memory buffer or an open file, and returns
 * the vocabulary's special tokens with their types plus the chat template. Both entry points hand
 * a ReadAt to a Cursor. The Cursor reads forward through at most the first 64 MiB with a 64 KiB
 * buffer and rejects any read past its end. The parsing helpers pull typed values from that
 * cursor, bound every count and length before allocating, and skip metadata they do not need.
 */
#include "models/vocabulary/gguf_vocabulary.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "core/regular_file.hpp"
#include "core/unique_fd.hpp"

namespace orvek::models {

namespace {

// The metadata of real models, tokenizer tables included, takes a few MiB at most; the
// largest vocabularies hold about 260,000 tokens, each well under a kilobyte.
constexpr std::uint64_t kMetadataLimit = std::uint64_t{64} << 20;
// These are caps on metadata pairs, key length, vocabulary size and token length; a file above any
// of them is refused as malformed.
constexpr std::uint64_t kMaxKeyValues = 1 << 16;
constexpr std::uint64_t kMaxKeyBytes = 1 << 16;
constexpr std::uint64_t kMaxVocabulary = 1 << 21;
constexpr std::uint64_t kMaxTokenBytes = 1 << 12;
// Real chat templates take tens of KiB at most.
constexpr std::uint64_t kMaxChatTemplateBytes = 1 << 20;

constexpr std::string_view kMagic = "GGUF";
constexpr std::string_view kTokensKey = "tokenizer.ggml.tokens";
constexpr std::string_view kTokenTypesKey = "tokenizer.ggml.token_type";
constexpr std::string_view kChatTemplateKey = "tokenizer.chat_template";

// The value types of GGUF metadata.
enum class ValueType : std::uint32_t {
  // value_type rejects any number above float64, that is 12.
  uint8 = 0, int8 = 1, uint16 = 2, int16 = 3, uint32 = 4, int32 = 5, float32 = 6, boolean = 7,
  string = 8, array = 9, uint64 = 10, int64 = 11, float64 = 12,
};

// The size of a value of a fixed-size type; none for strings, arrays and unknown types.
std::optional<std::uint64_t> fixed_size(ValueType type) {
  switch (type) {
    case ValueType::uint8: case ValueType::int8: case ValueType::boolean: return 1;
    case ValueType::uint16: case ValueType::int16: return 2;
    case ValueType::uint32: case ValueType::int32: case ValueType::float32: return 4;
    case ValueType::uint64: case ValueType::int64: case ValueType::float64: return 8;
    default: return std::nullopt;
  }
}

CommandError malformed(std::string_view why) { return message_error(fmt::format("model vocabulary: {}", why)); }

// Reads bytes at an offset into `out`; fewer than asked only at the end of the input.
using ReadAt = std::function<Result<std::size_t>(std::uint64_t offset, std::span<char> out)>;

// A forward reader over the first `end` bytes of the input, buffered.
class Cursor {
 public:
  // The end is clamped to the metadata limit, so nothing past 64 MiB is ever requested, however
  // large the input.
  Cursor(ReadAt read_at, std::uint64_t input_size)
      : read_at_(std::move(read_at)), end_(std::min(input_size, kMetadataLimit)) {}

  Status read(std::span<char> out) {
    // The length check comes first, so a read past the end fails before any buffering or copying.
    if (out.size() > end_ - position_) return std::unexpected(malformed("the metadata runs past its end"));
    std::size_t done = 0;
    while (done < out.size()) {
      // A refill happens only when the position has left the buffer, which a forward skip can
      // cause.
      if (position_ < buffer_start_ || position_ >= buffer_start_ + buffer_.size()) {
        if (auto filled = fill(); !filled) return filled;
      }
      const std::size_t at = position_ - buffer_start_;
      const std::size_t take = std::min(out.size() - done, buffer_.size() - at);
      std::memcpy(out.data() + done, buffer_.data() + at, take);
      done += take;
      position_ += take;
    }
    return {};
  }

  template <typename T>
  Result<T> number() {
    char bytes[sizeof(T)];
    if (auto got = read(bytes); !got) return std::unexpected(std::move(got.error()));
    T value = 0;  // little-endian
    // Builds the value from the last byte down: the bytes 01 02 00 00 read as uint32 give 0x0201,
    // that is 513.
    for (std::size_t at = sizeof(T); at-- > 0;) {
      value = static_cast<T>((value << 8) | static_cast<std::uint8_t>(bytes[at]));
    }
    return value;
  }

  Status skip(std::uint64_t bytes) {
    // Skipping only moves the position; the next read refills from there, so skipped bytes are
    // fetched only if they share a buffer with needed ones.
    if (bytes > end_ - position_) return std::unexpected(malformed("the metadata runs past its end"));
    position_ += bytes;
    return {};
  }

  std::uint64_t remaining() const { return end_ - position_; }

  // A string of at most `limit` bytes.
  Result<std::string> string(std::uint64_t limit) {
    auto size = number<std::uint64_t>();
    if (!size) return std::unexpected(std::move(size.error()));
    // The length is checked against the limit before the string is allocated, so a huge stated
    // length allocates nothing.
    if (*size > limit) return std::unexpected(malformed("a string is too long"));
    std::string text(static_cast<std::size_t>(*size), '\0');
    if (auto got = read(text); !got) return std::unexpected(std::move(got.error()));
    return text;
  }

 private:
  Status fill() {
    // The buffer is 64 KiB or whatever is left before the end: at position 70000 with end 100000
    // it holds 30000 bytes.
    buffer_.resize(std::min<std::uint64_t>(kBufferBytes, end_ - position_));
    auto got = read_at_(position_, buffer_);
    if (!got) return std::unexpected(std::move(got.error()));
    // A short read means the input is shorter than the size given to the cursor, so it is an error
    // and never a partial buffer.
    if (*got < buffer_.size()) return std::unexpected(malformed("the file ends inside its metadata"));
    buffer_start_ = position_;
    return {};
  }

  static constexpr std::uint64_t kBufferBytes = 1 << 16;
  ReadAt read_at_;
  std::uint64_t end_;
  std::uint64_t position_ = 0;
  std::uint64_t buffer_start_ = 0;
  std::string buffer_;
};

Result<ValueType> value_type(Cursor& cursor) {
  auto type = cursor.number<std::uint32_t>();
  if (!type) return std::unexpected(std::move(type.error()));
  // Types above float64 are rejected here, so the cast below only yields listed enumerators.
  if (*type > static_cast<std::uint32_t>(ValueType::float64)) return std::unexpected(malformed("unknown value type"));
  return static_cast<ValueType>(*type);
}

// An array header: its element type and its count, which must fit what remains.
struct ArrayHeader {
  ValueType element;
  std::uint64_t count;
};

Result<ArrayHeader> array_header(Cursor& cursor) {
  auto element = value_type(cursor);
  if (!element) return std::unexpected(std::move(element.error()));
  // Refusing nested arrays also keeps skip_value's recursion to two levels at most.
  if (*element == ValueType::array) return std::unexpected(malformed("nested arrays"));
  auto count = cursor.number<std::uint64_t>();
  if (!count) return std::unexpected(std::move(count.error()));
  // Every element takes a byte at least, a string its eight-byte length.
  const std::uint64_t smallest = fixed_size(*element).value_or(8);
  // Example: with 800 bytes remaining, a string array may claim at most 100 elements and an int32
  // array 200. This bounds the reserve in the token readers and keeps count times size in
  // skip_value from overflowing.
  if (*count > cursor.remaining() / smallest) return std::unexpected(malformed("the metadata runs past its end"));
  return ArrayHeader{*element, *count};
}

Status skip_value(Cursor& cursor, ValueType type) {
  if (auto size = fixed_size(type)) return cursor.skip(*size);
  if (type == ValueType::string) {
    auto size = cursor.number<std::uint64_t>();
    if (!size) return std::unexpected(std::move(size.error()));
    return cursor.skip(*size);
  }
  auto header = array_header(cursor);
  if (!header) return std::unexpected(std::move(header.error()));
  // The header check already bounds count times size by the remaining bytes, and skip checks it
  // once more.
  if (auto size = fixed_size(header->element)) return cursor.skip(header->count * *size);
  // String elements carry their own lengths, so each one is stepped over in turn.
  for (std::uint64_t at = 0; at < header->count; ++at) {
    if (auto skipped = skip_value(cursor, ValueType::string); !skipped) return skipped;
  }
  return {};
}

Result<std::vector<std::string>> token_texts(Cursor& cursor, ValueType type) {
  if (type != ValueType::array) return std::unexpected(malformed("the token list is not an array"));
  auto header = array_header(cursor);
  if (!header) return std::unexpected(std::move(header.error()));
  if (header->element != ValueType::string) return std::unexpected(malformed("the token list holds no strings"));
  // The vocabulary cap comes on top of the remaining-bytes bound, before reserve allocates.
  if (header->count > kMaxVocabulary) return std::unexpected(malformed("too many tokens"));
  std::vector<std::string> tokens;
  tokens.reserve(static_cast<std::size_t>(header->count));
  for (std::uint64_t at = 0; at < header->count; ++at) {
    // A token over 4096 bytes fails the whole read; it is never cut or dropped.
    auto token = cursor.string(kMaxTokenBytes);
    if (!token) return std::unexpected(std::move(token.error()));
    tokens.push_back(std::move(*token));
  }
  return tokens;
}

Result<std::vector<std::int32_t>> token_types(Cursor& cursor, ValueType type) {
  if (type != ValueType::array) return std::unexpected(malformed("the token types are not an array"));
  auto header = array_header(cursor);
  if (!header) return std::unexpected(std::move(header.error()));
  if (header->element != ValueType::int32) return std::unexpected(malformed("the token types are not int32"));
  if (header->count > kMaxVocabulary) return std::unexpected(malformed("too many tokens"));
  std::vector<std::int32_t> types;
  types.reserve(static_cast<std::size_t>(header->count));
  for (std::uint64_t at = 0; at < header->count; ++at) {
    // Read as unsigned and converted, which keeps the bit pattern: 0xFFFFFFFF becomes -1.
    auto value = cursor.number<std::uint32_t>();
    if (!value) return std::unexpected(std::move(value.error()));
    types.push_back(static_cast<std::int32_t>(*value));
  }
  return types;
}

bool is_special(std::int32_t type) {
  return type == kUnknownTokenType || type == kControlTokenType || type == kUserDefinedTokenType;
}

Result<GgufVocabulary> vocabulary(Cursor& cursor) {
  char magic[4];
  // A failed read of the magic, as with an input under four bytes, is reported the same way as a
  // wrong magic.
  if (!cursor.read(magic) || std::string_view(magic, 4) != kMagic) {
    return std::unexpected(malformed("not a GGUF file"));
  }
  auto version = cursor.number<std::uint32_t>();
  if (!version) return std::unexpected(std::move(version.error()));
  // Version 1 counted with 32 bits; 2 and 3 share this layout.
  if (*version != 2 && *version != 3) return std::unexpected(malformed(fmt::format("GGUF version {}", *version)));
  // The tensor count is skipped; only the metadata pairs that follow are parsed.
  if (auto tensors = cursor.skip(8); !tensors) return std::unexpected(std::move(tensors.error()));
  auto pairs = cursor.number<std::uint64_t>();
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  if (*pairs > kMaxKeyValues) return std::unexpected(malformed("too many metadata keys"));

  std::optional<std::vector<std::string>> tokens;
  std::optional<std::vector<std::int32_t>> types;
  std::optional<std::string> chat_template;
  // The loop ends as soon as all three keys are found, so later pairs and the tensor descriptions
  // are never read.
  for (std::uint64_t pair = 0; pair < *pairs && !(tokens && types && chat_template); ++pair) {
    auto key = cursor.string(kMaxKeyBytes);
    if (!key) return std::unexpected(std::move(key.error()));
    auto type = value_type(cursor);
    if (!type) return std::unexpected(std::move(type.error()));
    // Only the first occurrence of each key is used; a repeat falls through to skip_value, which
    // still checks its shape.
    if (*key == kTokensKey && !tokens) {
      auto read = token_texts(cursor, *type);
      if (!read) return std::unexpected(std::move(read.error()));
      tokens = std::move(*read);
    } else if (*key == kTokenTypesKey && !types) {
      auto read = token_types(cursor, *type);
      if (!read) return std::unexpected(std::move(read.error()));
      types = std::move(*read);
    } else if (*key == kChatTemplateKey && !chat_template) {
      if (*type != ValueType::string) return std::unexpected(malformed("the chat template is not a string"));
      auto read = cursor.string(kMaxChatTemplateBytes);
      if (!read) return std::unexpected(std::move(read.error()));
      chat_template = std::move(*read);
    } else if (auto skipped = skip_value(cursor, *type); !skipped) {
      return std::unexpected(std::move(skipped.error()));
    }
  }
  // Both tables are required; the chat template is optional and becomes an empty text when absent.
  if (!tokens || !types) return std::unexpected(malformed("no tokenizer tables"));
  // Types are matched to tokens by index, so the two lengths must agree.
  if (tokens->size() != types->size()) return std::unexpected(malformed("the token tables differ in length"));

  GgufVocabulary found{.special_tokens = {}, .chat_template = std::move(chat_template).value_or("")};
  for (std::size_t at = 0; at < tokens->size(); ++at) {
    // Tokens are moved out because the table is dropped after this loop; the order follows the
    // vocabulary.
    if (is_special((*types)[at])) found.special_tokens.push_back({std::move((*tokens)[at]), (*types)[at]});
  }
  return found;
}

}  // namespace

// The reader views the caller's bytes without copying them up front. A prefix that ends inside the
// metadata therefore fails with "the metadata runs past its end".
Result<GgufVocabulary> gguf_vocabulary(std::string_view bytes) {
  Cursor cursor(
      [bytes](std::uint64_t offset, std::span<char> out) -> Result<std::size_t> {
        // offset is always below the size here, because the cursor never fills at its end, and
        // substr clamps the length.
        const std::string_view part = bytes.substr(static_cast<std::size_t>(offset), out.size());
        std::memcpy(out.data(), part.data(), part.size());
        return part.size();
      },
      bytes.size());
  return vocabulary(cursor);
}

Result<GgufVocabulary> read_gguf_vocabulary(const std::filesystem::path& model_file) {
  auto opened = open_regular_file(model_file);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const UniqueFd fd = std::move(*opened);
  struct stat status {};
  // The file size from fstat becomes the cursor's input size, which is still clamped to 64 MiB.
  if (::fstat(fd.get(), &status) != 0) return std::unexpected(io_error_from_errno(errno, "model vocabulary"));
  Cursor cursor(
      [&fd](std::uint64_t offset, std::span<char> out) -> Result<std::size_t> {
        std::size_t done = 0;
        while (done < out.size()) {
          const ssize_t got =
              ::pread(fd.get(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
          // Interrupted reads are retried and partial reads continue at the next offset. End of
          // file stops early and returns the short count, which fill rejects.
          if (got < 0 && errno == EINTR) continue;
          if (got < 0) return std::unexpected(io_error_from_errno(errno, "model vocabulary"));
          if (got == 0) break;
          done += static_cast<std::size_t>(got);
        }
        return done;
      },
      static_cast<std::uint64_t>(status.st_size));
  return vocabulary(cursor);
}

}  // namespace orvek::models
