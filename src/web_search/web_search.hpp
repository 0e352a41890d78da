// Web search: a query answered with at most five results from the first service's results
// page, or from the fallback service when that fails or finds nothing, the first three
// enriched with excerpts of the pages they point to. Log target orvekchat_lib::web_search.
#pragma once

#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "web_search/fetch_env.hpp"
#include "web_search/web_result.hpp"

namespace orvek::web_search {

// Blocks for the whole search (several requests of at most 8 seconds each). An empty query
// gives no results and no request. Only the fallback's failure is an error: the plain
// message "web search blocked: <word>". Production callers pass
// production_search_endpoints() and production_fetch_env().
Result<std::vector<WebResult>> run_web_search(std::string_view query, const SearchEndpoints& endpoints,
                                              const FetchEnv& env);

// The fallback service alone: the query POSTed to its form endpoint (8 seconds, 2,000,000
// bytes) and its results read; a refusal is the plain-message error "web search blocked: <word>".
Result<std::vector<WebResult>> search_html_endpoint(std::string_view query, const SearchEndpoints& endpoints,
                                                   const FetchEnv& env);

}  // namespace orvek::web_search
