// Registers the sqlite-vec extension (vec_distance_cosine and friends) for every database
// connection opened afterwards in this process.
#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace orvek::db {

// The extension's file name inside the resource directory.
inline constexpr const char* kSqliteVecFileName = "vec0.so";

// Loads <resource_dir>/vec0.so once and registers its entry point as an automatic
// extension. Later calls return the first call's outcome.
Status register_sqlite_vec(const std::filesystem::path& resource_dir);

}  // namespace orvek::db
