#include "rag/plain_text.hpp"

#include <limits>
#include <string_view>

#include "core/read_whole_file.hpp"
#include "core/text.hpp"

namespace orvek::rag {

Result<std::string> read_plain_text(const std::filesystem::path& path, std::size_t limit) {
  constexpr std::string_view kByteOrderMark = "\uFEFF";
  // One byte past the limit tells a file that is too long from one that fits exactly.
  auto bytes = read_file_prefix(path, limit < std::numeric_limits<std::size_t>::max() ? limit + 1 : limit);
  if (!bytes) {
    return Unexpected(std::move(bytes.error()));
  }
  if (bytes->size() > limit) {
    return Unexpected(text_too_large(limit));
  }
  std::string text = is_valid_utf8(*bytes) ? std::move(*bytes) : lossy_utf8(*bytes);
  std::size_t marks = 0;
  while (std::string_view(text).substr(marks).starts_with(kByteOrderMark)) {
    marks += kByteOrderMark.size();
  }
  text.erase(0, marks);
  if (text.size() > limit) {  // each invalid byte became three
    return Unexpected(text_too_large(limit));
  }
  return text;
}

}  // namespace orvek::rag
