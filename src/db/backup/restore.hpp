// restore_local_backup: replaces the profile's database with the one in a backup archive.
// Everything that can be checked is checked before a file is touched; the live database is
// then taken offline, the archived copy rebuilt as an encrypted file under the profile's
// key and swapped in, and any failure puts the previous files back and reopens them.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/backup/database_swap.hpp"
#include "db/backup/production_profile.hpp"
#include "db/database_key.hpp"
#include "db/database_slot.hpp"

namespace orvek::db::backup {

inline constexpr std::string_view kLogTarget = "orvekchat_lib::commands::privacy";
inline constexpr std::string_view kPasswordRequiredMessage = "password required";
inline constexpr std::string_view kExistingDataMessage = "existing conversations were left in place";
inline constexpr std::string_view kRestoreBusyMessage = "a reply or file index is still running";

struct RestoreContext {
  DatabaseSlot& slot;
  std::atomic<bool>& database_encrypted;
  std::filesystem::path database_file;  // root/orvekchat.db
  std::filesystem::path config_dir;     // holds db-key.dpapi
  std::filesystem::path cache_dir;
  std::filesystem::path temp_dir;       // the system's, for the production profile's staging
  std::filesystem::path resource_dir;   // vec0.so
  ProductionRoot production_root;
  // True while a reply, an indexing job or a download runs (or cannot be told).
  std::function<bool()> busy;
  // Tests only; see SwapContext.
  std::function<std::optional<std::string>(SwapStep)> inject_fault;
};

Status perform_restore(RestoreContext& context, const std::filesystem::path& archive, std::string_view passphrase,
                       bool confirm_replace);

// Sets restoring, truncates the log and puts an in-memory placeholder into the slot, so
// the files can be moved. When the placeholder cannot be made, restoring is cleared again
// and the file connection stays.
Status take_database_offline(DatabaseSlot& slot);

// Reads the archive again, creates the staging directory and runs the swap inside it.
std::expected<void, std::string> prepare_restore_staging(const std::filesystem::path& archive,
                                                         std::string_view passphrase,
                                                         const std::filesystem::path& staging_dir,
                                                         const std::filesystem::path& database,
                                                         const DatabaseKey& key, const SwapContext& context);

}  // namespace orvek::db::backup
