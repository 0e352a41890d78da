/*
 * Tests whether a link on a search results page leads away from the search service's host.
 */
#include "web_search/result_links.hpp"

#include "core/text.hpp"
#include "web_search/web_url.hpp"

namespace orvek::web_search {

bool is_host_or_subdomain(std::string_view host, std::string_view service) {
  return host == service ||
         (host.size() > service.size() && host.ends_with(service) && host[host.size() - service.size() - 1] == '.');
}

bool is_external_link(std::string_view url, std::string_view service_host) {
  const std::string lower = ascii_lowercase(url.substr(0, 8));
  if (!lower.starts_with("http://") && !lower.starts_with("https://")) return false;
  const auto parsed = parse_web_url(url);
  return parsed && !is_host_or_subdomain(normalize_host(parsed->host()), normalize_host(service_host));
}

}  // namespace orvek::web_search
