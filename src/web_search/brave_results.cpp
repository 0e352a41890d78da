#include "web_search/brave_results.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "core/text.hpp"
#include "web_search/forward_search.hpp"
#include "web_search/html_text.hpp"
#include "web_search/result_links.hpp"
#include "web_search/web_url.hpp"

namespace orvek::web_search {

namespace {

constexpr std::string_view kTitleMarker = "search-snippet-title";
constexpr std::string_view kSnippetMarker = "generic-snippet";
constexpr std::string_view kDivEnd = "</div>";
constexpr std::string_view kHref = "href=\"";
constexpr std::size_t kLinkWindow = 2500;
constexpr std::size_t kTitleWindow = 200;
constexpr std::size_t kSnippetWindow = 900;
constexpr std::size_t kMaxResults = 5;
constexpr std::size_t kMaxTitleChars = 200;
constexpr std::size_t kMaxSnippetChars = 500;
constexpr std::size_t kNone = std::string_view::npos;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Window edges moved inward to a character boundary.
std::size_t boundary_at_or_after(std::string_view text, std::size_t at) {
  while (at < text.size() && is_continuation(text[at])) ++at;
  return at;
}
std::size_t boundary_at_or_before(std::string_view text, std::size_t at) {
  while (at > 0 && at < text.size() && is_continuation(text[at])) --at;
  return at;
}

// One href="..." of the page: where it is, where its value ends, and (once asked) the
// outside link it names.
struct Href {
  std::size_t at = 0;
  std::size_t value_end = kNone;  // the next double quote after the value's start
  bool evaluated = false;
  std::optional<std::string> link{};
  std::size_t last_qualifying = kNone;  // the last href at or before this one with a link
  bool last_known = false;
};

class BraveParser {
 public:
  BraveParser(std::string_view page, const SearchEndpoints& endpoints)
      : page_(page),
        own_host_(normalize_host(endpoints.results_host)),
        asset_host_(normalize_host(endpoints.asset_host)) {}

  std::vector<WebResult> parse() {
    std::vector<WebResult> results;
    std::size_t marker = markers_.next(0);
    while (marker != kNone && results.size() < kMaxResults) {
      const std::size_t next_marker = markers_.next(marker + kTitleMarker.size());
      if (auto result = read_result(marker, next_marker == kNone ? page_.size() : next_marker)) {
        results.push_back(std::move(*result));
      }
      marker = next_marker;
    }
    return results;
  }

 private:
  // The checks skip a marker in any order; the cheap one (is the marker inside a tag at
  // all?) goes first, and the title is read only for a new link, as few as possible.
  std::optional<WebResult> read_result(std::size_t marker, std::size_t bound) {
    const auto tag = tag_around(marker);
    if (!tag) return std::nullopt;
    auto url = link_before(marker);
    if (!url || std::ranges::find(seen_, *url) != seen_.end()) return std::nullopt;
    std::string title = title_of(tag->first, tag->second);
    if (title.empty()) return std::nullopt;
    std::string snippet = snippet_after(marker, bound);
    seen_.push_back(*url);
    return WebResult{take_chars(title, kMaxTitleChars), std::move(*url), snippet, snippet};
  }

  // The last outside link among the href values in the 2500 bytes before the marker. A
  // value must end inside the window; only the last href of the window can fail that,
  // since every later href="..." holds a double quote.
  std::optional<std::string> link_before(std::size_t marker) {
    while (true) {
      const std::size_t at = href_search_.next(href_scan_);
      if (at == kNone || at + kHref.size() > marker) break;
      hrefs_.push_back(Href{.at = at, .value_end = quote_search_.next(at + kHref.size())});
      href_scan_ = at + kHref.size();
    }
    const std::size_t window_start = boundary_at_or_after(page_, marker > kLinkWindow ? marker - kLinkWindow : 0);
    const auto first = std::ranges::lower_bound(hrefs_, window_start, {}, &Href::at) - hrefs_.begin();
    auto last = static_cast<std::ptrdiff_t>(hrefs_.size()) - 1;
    if (last < first) return std::nullopt;
    const Href& final_href = hrefs_[static_cast<std::size_t>(last)];
    if (final_href.value_end == kNone || final_href.value_end >= marker) --last;
    if (last < first) return std::nullopt;
    const std::size_t found = last_qualifying(static_cast<std::size_t>(last));
    if (found == kNone || found < static_cast<std::size_t>(first)) return std::nullopt;
    return hrefs_[found].link;
  }

  std::size_t last_qualifying(std::size_t index) {
    std::vector<std::size_t> unresolved;
    std::size_t found = kNone;
    for (std::size_t i = index;; --i) {
      if (hrefs_[i].last_known) {
        found = hrefs_[i].last_qualifying;
        break;
      }
      evaluate(i);
      if (hrefs_[i].link) {
        found = i;
        hrefs_[i].last_qualifying = i;
        hrefs_[i].last_known = true;
        break;
      }
      unresolved.push_back(i);
      if (i == 0) break;
    }
    for (const std::size_t i : unresolved) {
      hrefs_[i].last_qualifying = found;
      hrefs_[i].last_known = true;
    }
    return found;
  }

  void evaluate(std::size_t index) {
    Href& href = hrefs_[index];
    if (href.evaluated) return;
    href.evaluated = true;
    const std::size_t value_start = href.at + kHref.size();
    const std::string value = decode_html_entities(page_.substr(value_start, href.value_end - value_start));
    if (!value.starts_with("https://") && !value.starts_with("http://")) return;
    const auto url = parse_web_url(value);
    if (!url || (url->scheme() != "http" && url->scheme() != "https")) return;
    const std::string host = normalize_host(url->host());
    if (is_host_or_subdomain(host, own_host_) || host == asset_host_) return;
    href.link = url->serialized();
  }

  // The tag that holds the marker: from the last "<" before it to the first ">" after it.
  std::optional<std::pair<std::size_t, std::size_t>> tag_around(std::size_t marker) {
    const auto open = page_.substr(open_scan_, marker - open_scan_).rfind('<');
    if (open != kNone) last_open_ = open_scan_ + open;
    open_scan_ = marker;
    const std::size_t close = tag_end_search_.next(marker);
    if (last_open_ == kNone || close == kNone) return std::nullopt;
    return std::pair{last_open_, close};
  }

  // The title attribute of the tag, else the text after it.
  std::string title_of(std::size_t open, std::size_t close) {
    if (auto attribute = title_attribute(open, close)) {
      std::string title(trim_unicode_whitespace(decode_html_entities(*attribute)));
      if (!title.empty()) return title;
    }
    return text_after_tag(close);
  }

  // quoted_attribute(tag, "title") for the tag from `open` to `close`, with page-wide
  // forward searches so that a long tag holding many markers is read once.
  std::optional<std::string_view> title_attribute(std::size_t open, std::size_t close) {
    const struct {
      ForwardSearch& name;
      ForwardSearch& quote;
    } forms[] = {{double_quoted_title_, double_quote_search_}, {single_quoted_title_, single_quote_search_}};
    for (const auto& form : forms) {
      const std::size_t at = form.name.next(open);
      constexpr std::size_t kPatternSize = 7;  // title=" or title='
      if (at == kNone || at + kPatternSize > close + 1) continue;
      const std::size_t value_start = at + kPatternSize;
      const std::size_t value_end = form.quote.next(value_start);
      if (value_end == kNone || value_end > close) return std::nullopt;
      return page_.substr(value_start, value_end - value_start);
    }
    return std::nullopt;
  }

  // The text from after the tag up to the next "</div>", else of at most 200 bytes. A stretch
  // up to a "</div>" that gave no text gives none from any later tag end inside it either,
  // so it is not read twice.
  std::string text_after_tag(std::size_t close) {
    const std::size_t start = close + 1;
    const std::size_t div = div_search_.next(start);
    if (div != kNone) {
      if (div == empty_until_ && start >= empty_from_) return {};
      std::string text = html_fragment_text(page_.substr(start, div - start));
      if (text.empty()) {
        empty_from_ = start;
        empty_until_ = div;
      }
      return text;
    }
    const std::size_t end = boundary_at_or_before(page_, std::min(page_.size(), start + kTitleWindow));
    return html_fragment_text(page_.substr(start, end - start));
  }

  std::string snippet_after(std::size_t marker, std::size_t bound) {
    const std::size_t snippet = snippet_search_.next(marker);
    if (snippet == kNone || snippet >= bound) return {};
    const std::size_t window_end = boundary_at_or_before(page_, std::min(page_.size(), snippet + kSnippetWindow));
    const std::size_t limit = std::min(bound, window_end);
    const std::size_t tag_end = page_.substr(snippet, limit - snippet).find('>');
    if (tag_end == kNone) return {};
    const std::size_t start = snippet + tag_end + 1;
    return take_chars(html_fragment_text(page_.substr(start, limit - start)), kMaxSnippetChars);
  }

  std::string_view page_;
  std::string own_host_;
  std::string asset_host_;
  std::vector<std::string> seen_;

  ForwardSearch markers_{page_, kTitleMarker};
  ForwardSearch href_search_{page_, kHref};
  ForwardSearch quote_search_{page_, "\""};
  ForwardSearch tag_end_search_{page_, ">"};
  ForwardSearch double_quoted_title_{page_, "title=\""};
  ForwardSearch single_quoted_title_{page_, "title='"};
  ForwardSearch double_quote_search_{page_, "\""};
  ForwardSearch single_quote_search_{page_, "'"};
  ForwardSearch div_search_{page_, kDivEnd};
  ForwardSearch snippet_search_{page_, kSnippetMarker};

  std::vector<Href> hrefs_;
  std::size_t href_scan_ = 0;
  std::size_t open_scan_ = 0;
  std::size_t last_open_ = kNone;
  std::size_t empty_from_ = kNone;
  std::size_t empty_until_ = kNone;
};

}  // namespace

std::vector<WebResult> parse_brave_results(std::string_view page, const SearchEndpoints& endpoints) {
  return BraveParser(page, endpoints).parse();
}

}  // namespace orvek::web_search
