// The fallback search service's HTML form endpoint: the form it is asked with, and the
// reading of its result blocks (advertisements skipped, its redirect links unwrapped).
#pragma once

#include <string_view>
#include <vector>

#include "web_search/form_encoding.hpp"
#include "web_search/web_result.hpp"

namespace orvek::web_search {

// "q" with the query, then "df" "y" when the lower-cased query holds a recency word.
FormPairs html_endpoint_form(std::string_view query);

// Up to five results of the endpoint's page. Links whose host is `link_host` or one of its
// sub-domains are the service's own; its redirect links give their "uddg" target.
std::vector<WebResult> parse_html_endpoint_results(std::string_view page, std::string_view link_host);

}  // namespace orvek::web_search
