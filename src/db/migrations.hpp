// The schema, brought to version 4 by four numbered scripts, each committed together with
// its user_version. A new database (version 0) is also seeded with the preset assistants.
#pragma once

#include <sqlite3.h>

#include "core/error.hpp"

namespace orvek::db {

inline constexpr int kSchemaVersion = 4;

// Runs every script numbered above the database's user_version, in order; a version above
// 4 runs nothing. A failing script stops the sequence and its error is returned.
Status run_migrations(sqlite3* connection);

}  // namespace orvek::db
