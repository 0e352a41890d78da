// The text steps of a page excerpt: what of a fetched page reaches the prompt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvek::web_search {

// Whether a page with this Content-Type is read for an excerpt: a value holding "html",
// "text/plain" or "xml" (ASCII case ignored), no value, or one that is not visible ASCII.
bool is_excerpt_content_type(const std::optional<std::string>& content_type);

// Without script, style and noscript elements, the text of the article element, else of
// the main element, else of the whole page (also when the chosen element has fewer than
// 80 characters of text), cut to 1400 characters; none below 80.
std::optional<std::string> page_excerpt(std::string_view html);

}  // namespace orvek::web_search
