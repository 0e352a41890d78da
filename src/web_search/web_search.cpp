/*
 * Answers a query with web results: the query is collapsed, cut to 400 characters and sent to the
 * first service's results page, and when that request fails or finds nothing it is POSTed to the
 * fallback service instead. Whichever list is kept then has its first three entries fetched on
 * parallel threads, and a page excerpt replaces an entry's text only when it is longer than the
 * snippet. Both search requests go through the caller's FetchEnv with the same 8-second limit and
 * 2,000,000-byte cap. Only the fallback's failure reaches the caller; the first service's failure
 * is logged and passed over.
 */
#include "web_search/web_search.hpp"

#include <array>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/text.hpp"
#include "web_search/brave_results.hpp"
#include "web_search/html_endpoint_results.hpp"
#include "web_search/page_fetch.hpp"
#include "web_search/search_text.hpp"
#include "web_search/web_search_log.hpp"
#include "web_search/web_url.hpp"

namespace orvek::web_search {

namespace {

// Counted in characters by take_chars after whitespace is collapsed, so a 1,000-character query
// keeps its first 400.
constexpr std::size_t kMaxQueryChars = 400;
// Also fixes the size of the thread and excerpt arrays in add_excerpts.
constexpr std::size_t kExcerptCount = 3;
constexpr std::chrono::seconds kPageTimeout{8};
// Bytes, given to fetch_search_page on each search request separately.
constexpr std::size_t kPageCap = 2'000'000;

Result<std::vector<WebResult>> search_results_page(const std::string& query, const SearchEndpoints& endpoints,
                                                   const FetchEnv& env) {
  // A results_url that does not parse, or a query that cannot be appended to it, ends in the error
  // with the word malformed, and no request is made.
  const auto url = parse_web_url(endpoints.results_url);
  const auto with_query = url ? url->with_query_pairs({{"q", query}, {"source", "web"}}) : std::nullopt;
  if (!with_query) return std::unexpected(message_error("web search blocked: malformed"));
  // No form is passed here, unlike the fallback, which sends its query as a form.
  const auto page = fetch_search_page(with_query->serialized(), std::nullopt, kPageTimeout, kPageCap, env);
  if (!page) return std::unexpected(message_error(fmt::format("web search blocked: {}", page.error())));
  // The page is decoded into UTF-8 before parsing, and the parser gets all the endpoints, whose
  // hosts mark which links belong to the service.
  return parse_brave_results(lossy_utf8(*page), endpoints);
}

// Excerpts of the first three results' pages, fetched at the same time; a fetch that fails
// (or cannot start) leaves its result as it was.
void add_excerpts(std::vector<WebResult>& results, const FetchEnv& env) {
  // With fewer than three results, fewer threads start: one result fills only excerpts[0].
  const std::size_t count = std::min(kExcerptCount, results.size());
  // Declared before the thread array so it outlives the threads that write into it; each thread
  // writes only its own slot.
  std::array<std::optional<std::string>, kExcerptCount> excerpts;
  {
    // Each jthread joins when this block ends, so no excerpt is read before every fetch has
    // finished.
    std::array<std::jthread, kExcerptCount> fetches;
    for (std::size_t i = 0; i < count; ++i) {
      try {
        // The URL is copied into the thread, so the threads never read results while it is shared;
        // env is taken by reference by up to three threads at once.
        fetches[i] = std::jthread([&excerpt = excerpts[i], url = results[i].url, &env] {
          excerpt = fetch_page_text(url, env);
        });
      } catch (const std::system_error&) {
        // no thread: this result keeps its snippet, as after a failed fetch
      }
    }
  }  // the jthreads join here
  for (std::size_t i = 0; i < count; ++i) {
    // Compared in characters, not bytes: a 120-character snippet wins over a 90-character excerpt,
    // and a fetch that gave nothing leaves text as it was.
    if (excerpts[i] && count_chars(*excerpts[i]) > count_chars(results[i].snippet)) {
      results[i].text = std::move(*excerpts[i]);
    }
  }
}

}  // namespace

Result<std::vector<WebResult>> search_html_endpoint(std::string_view query, const SearchEndpoints& endpoints,
                                                   const FetchEnv& env) {
  // The query goes as a form to fallback_url; its parser needs only the link host, which marks the
  // fallback's redirect links and its own links.
  const auto page = fetch_search_page(endpoints.fallback_url, html_endpoint_form(query), kPageTimeout, kPageCap, env);
  if (!page) return std::unexpected(message_error(fmt::format("web search blocked: {}", page.error())));
  return parse_html_endpoint_results(lossy_utf8(*page), endpoints.fallback_link_host);
}

Result<std::vector<WebResult>> run_web_search(std::string_view query, const SearchEndpoints& endpoints,
                                              const FetchEnv& env) {
  const std::string search_query = take_chars(collapse_whitespace(query), kMaxQueryChars);
  // A query that is empty after collapsing and cutting returns an empty list, with no request and
  // no log line.
  if (search_query.empty()) return std::vector<WebResult>{};

  std::vector<WebResult> results;
  auto first = search_results_page(search_query, endpoints, env);
  // A failure here is only logged; results stays empty, so the fallback below runs.
  if (!first) {
    web_search_log().warn("brave search failed: {}", error_display(first.error()));
  } else if (first->empty()) {
    web_search_log().info("web search provider: duckduckgo");
  } else {
    web_search_log().info("web search provider: brave ({})", first->size());
    results = std::move(*first);
  }
  // Reached both when the first service failed and when it found nothing.
  if (results.empty()) {
    auto fallback = search_html_endpoint(search_query, endpoints, env);
    // The fallback's error is returned as is, so the caller sees its message and never the first
    // service's.
    if (!fallback) return std::unexpected(std::move(fallback.error()));
    results = std::move(*fallback);
  }
  // Excerpts are added to whichever list was kept, including one from the fallback; an empty list
  // starts no threads.
  add_excerpts(results, env);
  return results;
}

}  // namespace orvek::web_search
