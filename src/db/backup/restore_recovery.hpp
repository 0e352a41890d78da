// The start-up half of the restore's rollback: when a restore ended with the process in
// the middle of its swap, the previous database is still under the kept names and nothing
// is at the database path; its files are moved back before the database is opened.
#pragma once

#include <filesystem>

namespace orvek::db::backup {

// Does nothing unless orvekchat.db.before-restore is a plain file and nothing at all is at
// the database path. A kept database beside a live one is left for the restore's own check.
// Failing renames are ignored.
void recover_interrupted_restore(const std::filesystem::path& database);

}  // namespace orvek::db::backup
