// One web search hit, and where the search services are.
#pragma once

#include <string>

namespace orvek::web_search {

struct WebResult {
  std::string title;    // at most 200 characters
  std::string url;
  std::string snippet;  // the service's description, at most 500 characters, possibly empty
  std::string text;     // what the prompt gets: the snippet, or the page excerpt when longer
};

struct SearchEndpoints {
  std::string results_url;         // the first service's results page
  std::string results_host;        // its host: links to it or its sub-domains are its own
  std::string asset_host;          // its asset host, whose links are its own too
  std::string fallback_url;        // the fallback service's form endpoint
  std::string fallback_link_host;  // the fallback's host in its redirect links, and its own links
};

// The compiled-in services (the build's ORVEK_SEARCH_* hosts), over HTTPS.
SearchEndpoints production_search_endpoints();

}  // namespace orvek::web_search
