// Fuzz target for the two search services' result parsers.
//
// The input is a results page (decoded as lossy UTF-8, as fetched pages are). Both parsers
// must return at most five results, each with a web link that appears once, a title of
// 1 to 200 characters, a snippet of at most 500 that is also its text, all valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"
#include "web_search/brave_results.hpp"
#include "web_search/html_endpoint_results.hpp"

namespace {

using namespace orvek;
using namespace orvek::web_search;

void require(bool holds) {
  if (!holds) std::abort();
}

void check(const std::vector<WebResult>& results) {
  require(results.size() <= 5);
  for (std::size_t i = 0; i < results.size(); ++i) {
    const WebResult& result = results[i];
    const std::string scheme = ascii_lowercase(result.url.substr(0, 8));
    require(scheme.starts_with("http://") || scheme.starts_with("https://"));
    for (std::size_t j = 0; j < i; ++j) require(results[j].url != result.url);
    require(!result.title.empty() && count_chars(result.title) <= 200);
    require(count_chars(result.snippet) <= 500);
    require(result.text == result.snippet);
    require(is_valid_utf8(result.title) && is_valid_utf8(result.snippet) && is_valid_utf8(result.url));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string page = lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  const SearchEndpoints endpoints{.results_url = "https://search.example/search",
                                  .results_host = "search.example",
                                  .asset_host = "cdn.search.example",
                                  .fallback_url = "https://html.fallback.example/html/",
                                  .fallback_link_host = "fallback.example"};
  check(parse_brave_results(page, endpoints));
  check(parse_html_endpoint_results(page, endpoints.fallback_link_host));
  return 0;
}
