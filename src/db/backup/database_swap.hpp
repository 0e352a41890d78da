// The file work of a restore: the archived database is written out as a staged plaintext
// file, checked, sealed under the profile's key into a new encrypted file and swapped in
// for the live database, whose files are moved aside (never deleted) and moved back on any
// failure. After a success the previous database stays under the kept names.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/backup/production_profile.hpp"
#include "db/database_key.hpp"
#include "db/database_slot.hpp"

namespace orvek::db::backup {

inline constexpr std::string_view kKeptDatabaseExtension = "db.before-restore";
inline constexpr std::string_view kSealedCopyExtension = "db.restore";
inline constexpr std::string_view kStagedFileName = "orvekchat.db";
inline constexpr std::string_view kProductionSealedFileName = "restored.sealed.db";

// The database path with its extension replaced: orvekchat.db.before-restore.
std::filesystem::path kept_database_path(const std::filesystem::path& database);
// orvekchat.db.restore beside the database.
std::filesystem::path sealed_copy_path(const std::filesystem::path& database);
// The path's full text with "-wal" or "-shm" appended.
std::filesystem::path side_file(const std::filesystem::path& database, std::string_view suffix);

// Lower-case hex SHA-256 of the whole file, or the operating system's text.
std::expected<std::string, std::string> database_file_digest(const std::filesystem::path& path);

// Under lock_database: PRAGMA wal_checkpoint(TRUNCATE).
Status checkpoint_truncate(DatabaseSlot& slot);

// The points of the swap after the live files were moved aside, where a test can make it
// fail to prove the rollback.
enum class SwapStep { moved_aside, sealed, placed };

// What the swap needs besides its files.
struct SwapContext {
  const ProductionRoot& production_root;
  std::filesystem::path resource_dir;  // vec0.so, for the connections opened on the files
  // Tests only: a text returned here fails the swap at that step as if the step had.
  std::function<std::optional<std::string>(SwapStep)> inject_fault;
};

// Writes `bytes` to the staged file, checks and migrates it, seals it and swaps it in for
// the database. Failures are the texts restore_error_code reads.
std::expected<void, std::string> swap_in_restored_database(const std::filesystem::path& staged_file,
                                                           std::string_view bytes,
                                                           const std::filesystem::path& database,
                                                           const DatabaseKey& key, const SwapContext& context);

}  // namespace orvek::db::backup
