// Where the catalogue comes from, for the refresh of each start and for get_catalog.
#pragma once

#include "models/answers.hpp"
#include "state/app_state.hpp"

namespace orvek {

// The address setting, the cache file and the tables a newly installed catalogue rebuilds.
// Refers into `state`, which must outlive it.
models::CatalogSource catalog_source(AppState& state);

}  // namespace orvek
