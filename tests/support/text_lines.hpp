// Splitting a text the tests read (a log, diagnostic.txt) into its lines.
#pragma once

#include <string>
#include <vector>

namespace orvek::test {

// The lines of `text` without their line feeds; a last line without one still counts.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace orvek::test
