/*
 * Splits text into lines with getline, which drops each line feed and still keeps a last line that
 * has none.
 */
#include "support/text_lines.hpp"

#include <sstream>

namespace orvek::test {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace orvek::test
