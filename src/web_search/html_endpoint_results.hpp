// The fallback search service: its HTML form endpoint, asked by POST, and the reading of
// its result blocks (advertisements skipped, its redirect links unwrapped).
#pragma once

#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "web_search/fetch_env.hpp"
#include "web_search/form_encoding.hpp"
#include "web_search/web_result.hpp"

namespace orvek::web_search {

// "q" with the query, then "df" "y" when the lower-cased query holds a recency word.
FormPairs html_endpoint_form(std::string_view query);

// Up to five results of the endpoint's page. Links whose host is `link_host` or one of its
// sub-domains are the service's own; its redirect links give their "uddg" target.
std::vector<WebResult> parse_html_endpoint_results(std::string_view page, std::string_view link_host);

// POSTs the query to the endpoint and reads the results; a refusal is the plain-message
// error "web search blocked: <word>".
Result<std::vector<WebResult>> search_html_endpoint(std::string_view query, const SearchEndpoints& endpoints,
                                                   const FetchEnv& env);

}  // namespace orvek::web_search
