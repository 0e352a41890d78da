// What the PDF reader program (pdf_reader/) is started with: the most bytes of page text
// it writes before it stops, and the pid of the process that waits for its answer, which
// it must not outlive. Shared by the reader and its caller; standard library only.
#pragma once

#include <sys/types.h>

#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::rag {

struct PdfReaderArguments {
  std::size_t text_limit = 0;
  pid_t parent = 0;
};

inline std::vector<std::string> pdf_reader_arguments(std::size_t text_limit, pid_t parent) {
  return {std::to_string(text_limit), std::to_string(parent)};
}

// Nothing unless there are exactly the two arguments, each a whole decimal number.
inline std::optional<PdfReaderArguments> parse_pdf_reader_arguments(int argc, const char* const* argv) {
  const auto number = [](std::string_view text, auto& value) {
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    return failure == std::errc() && end == text.data() + text.size();
  };
  PdfReaderArguments arguments;
  if (argc != 3 || !number(argv[1], arguments.text_limit) || !number(argv[2], arguments.parent) ||
      arguments.parent <= 0) {
    return std::nullopt;
  }
  return arguments;
}

}  // namespace orvek::rag
