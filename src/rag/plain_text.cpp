#include "rag/plain_text.hpp"

#include <string_view>

#include "core/read_whole_file.hpp"
#include "core/text.hpp"

namespace orvek::rag {

Result<std::string> read_plain_text(const std::filesystem::path& path) {
  constexpr std::string_view kByteOrderMark = "\uFEFF";
  auto bytes = read_whole_file(path);
  if (!bytes) {
    return Unexpected(std::move(bytes.error()));
  }
  std::string text = is_valid_utf8(*bytes) ? std::move(*bytes) : lossy_utf8(*bytes);
  std::size_t marks = 0;
  while (std::string_view(text).substr(marks).starts_with(kByteOrderMark)) {
    marks += kByteOrderMark.size();
  }
  text.erase(0, marks);
  return text;
}

}  // namespace orvek::rag
