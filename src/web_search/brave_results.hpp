// Reading the first search service's HTML results page: up to five results, each found by
// its title marker, with the last outside link before the marker, the title, and the
// description that follows.
#pragma once

#include <string_view>
#include <vector>

#include "web_search/web_result.hpp"

namespace orvek::web_search {

// Links to the service's own host, its sub-domains or its asset host are not results.
// Every search moves forward through the page, so a hostile page costs linear time.
std::vector<WebResult> parse_brave_results(std::string_view page, const SearchEndpoints& endpoints);

}  // namespace orvek::web_search
