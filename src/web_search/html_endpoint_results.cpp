/*
 * Builds the fallback service's query form and reads its result page. The page is cut into blocks
 * at each class attribute whose value opens with a result class, and each block runs to the next
 * such start or to the page end. read_block skips advertisements and finds the result__a anchor.
 * It turns the anchor's href into the target, taking a uddg redirect target or else an external
 * link. The title comes from the anchor's text and the snippet from result__snippet. Repeated URLs
 * and empty titles are dropped, and reading stops at five results.
 */
#include "web_search/html_endpoint_results.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "core/text.hpp"
#include "web_search/html_text.hpp"
#include "web_search/result_links.hpp"

namespace orvek::web_search {

namespace {

// Matched as substrings of the lower-cased query, so "currently" matches "current" and "recently"
// matches "recent".
constexpr std::array<std::string_view, 15> kRecencyWords = {
    "آخر", "اخر", "احدث", "أحدث", "الأحدث", "الأخير", "الأخيرة", "حديث", "حالي",
    "latest", "newest", "current", "recent", "last version", "latest version"};

constexpr std::string_view kClassAttribute = "class=\"";
constexpr std::size_t kMaxResults = 5;
constexpr std::size_t kMaxTitleChars = 200;
constexpr std::size_t kMaxSnippetChars = 500;

// The value must be exactly "result", or start with "result " (another class follows),
// "result--ad" or "web-result"; "results" or "result__body" start no block.
bool starts_block(std::string_view class_value) {
  return class_value.starts_with("result ") || class_value.starts_with("result\"") ||
         class_value.starts_with("result--ad") || class_value.starts_with("web-result");
}

// Start offsets of the result blocks: every class="..." whose value opens with a result class.
std::vector<std::size_t> block_starts(std::string_view page) {
  std::vector<std::size_t> starts;
  for (std::size_t at = page.find(kClassAttribute); at != std::string_view::npos;
       at = page.find(kClassAttribute, at + kClassAttribute.size())) {
    if (starts_block(page.substr(at + kClassAttribute.size()))) starts.push_back(at);
  }
  return starts;
}

std::optional<unsigned char> hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
  return std::nullopt;
}

// Each "%" with two hex digits becomes its byte; everything else ("+" too) stays.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two bytes must follow the "%": in "a%41" (i=1, size 4) 3 < 4 holds and it gives "aA", while
    // a "%" in either of the last two places is copied.
    if (text[i] == '%' && i + 2 < text.size()) {
      const auto high = hex_value(text[i + 1]);
      const auto low = hex_value(text[i + 2]);
      if (high && low) {
        // "%2F" gives 0x2 << 4 | 0xF = 0x2F, "/".
        out.push_back(static_cast<char>(*high << 4 | *low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// The first "uddg" target of the link's query that points outside the service.
std::optional<std::string> unwrapped_target(std::string_view link, std::string_view link_host) {
  const auto question = link.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = link.substr(question + 1);
  // Pairs are split at "&". A uddg value whose target stays on the service is passed over, and the
  // search goes on to later pairs.
  while (true) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (pair.starts_with("uddg=")) {
      // The value after "uddg=" is percent-decoded, with "+" left as is, and passed through
      // lossy_utf8 before the external-link check.
      std::string target = lossy_utf8(percent_decode(pair.substr(5)));
      if (is_external_link(target, link_host)) return target;
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

std::optional<WebResult> read_block(std::string_view block, std::string_view link_host,
                                    const std::vector<std::string>& seen) {
  // The block starts at class=", so its value runs to the next double quote.
  std::string_view class_value = block.substr(kClassAttribute.size());
  class_value = class_value.substr(0, class_value.find('"'));
  const bool advertisement = class_value.find("result--ad") != std::string_view::npos ||
                             class_value.find("sponsored") != std::string_view::npos;
  // A block opened by "result--ad", or one whose class value contains "sponsored", yields nothing
  // and does not count toward the five.
  if (advertisement) return std::nullopt;
  // The anchor is the first tag in the block carrying the class token result__a; its inner HTML
  // becomes the title.
  const auto anchor = find_class_element(block, "result__a");
  if (!anchor) return std::nullopt;
  const auto href = quoted_attribute(anchor->opening_tag, "href");
  if (!href) return std::nullopt;
  std::string link = decode_html_entities(*href);
  // A scheme-relative link such as "//host/path" gets "https:" so it reads as a full URL.
  if (link.starts_with("//")) link.insert(0, "https:");

  // The service's own links (its host or a sub-domain) are never results, whatever their
  // text mentions; its redirect links give their target.
  std::optional<std::string> url = unwrapped_target(link, link_host);
  // Without a usable uddg target the link itself counts only if it points outside the service; a
  // redirect link whose targets all stay on the service is dropped.
  if (!url && is_external_link(link, link_host)) url = link;
  // Repeats are compared on the final URL, so two redirect links to one target give one result.
  if (!url || std::ranges::find(seen, *url) != seen.end()) return std::nullopt;

  const std::string title = html_fragment_text(anchor->inner);
  // A block whose anchor has no text is skipped rather than kept untitled.
  if (title.empty()) return std::nullopt;
  std::string snippet;
  if (const auto description = find_class_element(block, "result__snippet")) {
    snippet = take_chars(html_fragment_text(description->inner), kMaxSnippetChars);
  }
  return WebResult{take_chars(title, kMaxTitleChars), std::move(*url), snippet, snippet};
}

}  // namespace

// The query goes in unchanged as "q". For example, "Latest Python" holds "latest", so the pairs
// are q and df=y, which form_encode gives as "q=Latest+Python&df=y".
FormPairs html_endpoint_form(std::string_view query) {
  FormPairs pairs{{"q", std::string(query)}};
  const std::string lower = lowercase_full(query);
  if (std::ranges::any_of(kRecencyWords, [&](std::string_view word) { return lower.find(word) != std::string::npos; })) {
    pairs.emplace_back("df", "y");
  }
  return pairs;
}

std::vector<WebResult> parse_html_endpoint_results(std::string_view page, std::string_view link_host) {
  std::vector<WebResult> results;
  std::vector<std::string> seen;
  const std::vector<std::size_t> starts = block_starts(page);
  // Only kept results count toward five; skipped blocks do not.
  for (std::size_t i = 0; i < starts.size() && results.size() < kMaxResults; ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : page.size();
    if (auto result = read_block(page.substr(starts[i], end - starts[i]), link_host, seen)) {
      // seen holds the kept URLs, which read_block checks to reject repeats.
      seen.push_back(result->url);
      results.push_back(std::move(*result));
    }
  }
  return results;
}

}  // namespace orvek::web_search
