/*
 * Builds the production search endpoints from hosts set by build-time macros, joined into HTTPS
 * URLs for the results page and the fallback page.
 */
#include "web_search/web_result.hpp"

namespace orvek::web_search {

SearchEndpoints production_search_endpoints() {
  return SearchEndpoints{
      .results_url = "https://" ORVEK_SEARCH_PRIMARY_HOST "/search",
      .results_host = ORVEK_SEARCH_PRIMARY_HOST,
      .asset_host = ORVEK_SEARCH_PRIMARY_ASSET_HOST,
      .fallback_url = "https://" ORVEK_SEARCH_FALLBACK_HOST "/html/",
      .fallback_link_host = ORVEK_SEARCH_FALLBACK_LINK_HOST,
  };
}

}  // namespace orvek::web_search
