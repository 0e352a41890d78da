// Fuzz target for the text steps of a page excerpt and the HTML helpers under them.
//
// The input is a page (decoded as lossy UTF-8, as fetched pages are). An excerpt is none or
// valid UTF-8 of 80 to 1400 characters; fragment text is valid UTF-8 without a space at
// either end or two spaces in a row; removing elements never lengthens the page.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/text.hpp"
#include "web_search/html_text.hpp"
#include "web_search/page_excerpt.hpp"

namespace {

using namespace orvek;
using namespace orvek::web_search;

void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string page = lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  if (const auto excerpt = page_excerpt(page)) {
    const std::size_t length = count_chars(*excerpt);
    require(length >= 80 && length <= 1400 && is_valid_utf8(*excerpt));
  }
  const std::string text = html_fragment_text(page);
  require(is_valid_utf8(text));
  require(text.empty() || (text.front() != ' ' && text.back() != ' '));
  require(text.find("  ") == std::string::npos);
  require(is_valid_utf8(decode_html_entities(page)));
  require(remove_elements(page, "script").size() <= page.size());
  if (const auto anchor = find_class_element(page, "result__a")) {
    require(anchor->opening_tag.starts_with('<') && anchor->opening_tag.ends_with('>'));
  }
  return 0;
}
