// A PDF whose pages all draw one shared content stream: a small file whose text grows with
// its page count, not its size, as a file crafted to expand would.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orvek::test {

// `pages` pages, each showing `lines` (ASCII, in Helvetica) from one content stream.
std::string make_repeated_page_pdf(std::size_t pages, const std::vector<std::string>& lines);

}  // namespace orvek::test
