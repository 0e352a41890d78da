/*
 * Builds the production environment: the system resolver, other fields at their defaults.
 */
#include "web_search/fetch_env.hpp"

#include "web_search/host_lookup.hpp"

namespace orvek::web_search {

FetchEnv production_fetch_env() { return FetchEnv{.resolver = system_resolve}; }

}  // namespace orvek::web_search
