// Deciding whether a link found on a search service's page points outside that service.
#pragma once

#include <string_view>

namespace orvek::web_search {

// Whether the host is `service` itself or one of its sub-domains (at a label boundary:
// "evilexample.com" is not a sub-domain of "example.com"). Both normalised (normalize_host).
bool is_host_or_subdomain(std::string_view host, std::string_view service);

// Whether the text, ASCII case ignored, begins with "http://" or "https://", parses, and
// has a host that is neither `service_host` nor one of its sub-domains.
bool is_external_link(std::string_view url, std::string_view service_host);

}  // namespace orvek::web_search
