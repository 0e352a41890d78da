// Reading HTML without a parser: finding elements by plain text search and turning
// fragments into readable text. Pure functions that never fail. Tag names are matched
// without regard to ASCII case; every search moves forward, so a page is read in time
// linear in its size whatever its markup.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvek::web_search {

// The html without the elements of that tag: from each "<tag" to the first "</tag>" after
// it (nested elements are not counted; "<tag" also starts longer tag names). An element
// that is never closed is kept, with everything after it, unchanged.
std::string remove_elements(std::string_view html, std::string_view tag);

// The inner html of the first element of that tag; none when it is missing or never closed.
std::optional<std::string_view> element_inner(std::string_view html, std::string_view tag);

struct ClassElement {
  std::string_view opening_tag;  // "<" to ">" inclusive
  std::string_view inner;        // to its closing tag, or to the end of the html
};

// The first element that carries the class token (the token between spaces or quotes).
std::optional<ClassElement> find_class_element(std::string_view html, std::string_view token);

// The value of name="..." (else name='...') in the tag text; none without a closing quote.
std::optional<std::string_view> quoted_attribute(std::string_view tag, std::string_view name);

// Plain text: tags dropped (each closing ">" leaves a space), entities decoded, white space
// collapsed, no space before closing punctuation.
std::string html_fragment_text(std::string_view fragment);

// The text with the recognised entities replaced; anything else after "&" stays as written.
std::string decode_html_entities(std::string_view text);

}  // namespace orvek::web_search
