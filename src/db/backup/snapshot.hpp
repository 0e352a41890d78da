// Plaintext snapshots of the open database for a backup, and the numbers of its manifest.
// Target paths are bound as statement parameters with their bytes unchanged, never
// spliced into the statement text.
#pragma once

#include <filesystem>

#include "core/error.hpp"
#include "db/backup/archive.hpp"
#include "db/database_slot.hpp"

namespace orvek::db::backup {

// A plaintext database: checkpoint, then VACUUM INTO the target, under lock_database.
Status vacuum_snapshot(DatabaseSlot& slot, const std::filesystem::path& target);

// An encrypted database: its content exported into a new plaintext file at the target
// (ATTACH with an empty key, sqlcipher_export, the same user_version). The attachment is
// detached again on every path, so a failure leaves the connection as it was.
Status export_plaintext_copy(DatabaseSlot& slot, const std::filesystem::path& target);

// format 1, schema_version, created_unix_ms = now and the four row counts, under one lock.
// The caller fills in app and the two includes_ flags.
Result<Manifest> backup_manifest_counts(DatabaseSlot& slot);

}  // namespace orvek::db::backup
