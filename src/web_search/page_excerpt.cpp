/*
 * Turns a fetched HTML page into a bounded text excerpt, and decides from the Content-Type which
 * pages are worth reading.
 */
#include "web_search/page_excerpt.hpp"

#include "core/text.hpp"
#include "web_search/html_text.hpp"

namespace orvek::web_search {

namespace {

constexpr std::size_t kMinExcerptChars = 80;
constexpr std::size_t kMaxExcerptChars = 1400;

}  // namespace

bool is_excerpt_content_type(const std::optional<std::string>& content_type) {
  if (!content_type) return true;
  // A value that cannot be read as visible ASCII is not refused; the page is read.
  if (!is_visible_ascii(*content_type)) return true;
  const std::string lower = ascii_lowercase(*content_type);
  return lower.find("html") != std::string::npos || lower.find("text/plain") != std::string::npos ||
         lower.find("xml") != std::string::npos;
}

std::optional<std::string> page_excerpt(std::string_view html) {
  const std::string page = remove_elements(remove_elements(remove_elements(html, "script"), "style"), "noscript");
  auto main_content = element_inner(page, "article");
  if (!main_content) main_content = element_inner(page, "main");
  std::string text = html_fragment_text(main_content.value_or(page));
  // Too little text in the article or main element falls back to the whole page, for example a
  // 30-character article.
  if (count_chars(text) < kMinExcerptChars) text = html_fragment_text(page);
  text = take_chars(text, kMaxExcerptChars);
  if (count_chars(text) < kMinExcerptChars) return std::nullopt;
  return text;
}

}  // namespace orvek::web_search
