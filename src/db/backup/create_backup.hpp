// create_local_backup: a password-protected archive of the profile's database, written to
// a file the user chose. The plaintext snapshot lives only in a private staging directory
// and is wiped at the end, whatever the outcome.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/backup/production_profile.hpp"
#include "db/database_slot.hpp"

namespace orvek::db::backup {

inline constexpr std::string_view kSnapshotFileName = "orvek-snapshot.db";
inline constexpr std::string_view kPartialArchiveName = "orvek-backup.partial";

struct BackupContext {
  DatabaseSlot& slot;
  bool database_encrypted = false;
  std::filesystem::path database_file;  // root/orvekchat.db
  std::filesystem::path key_file;       // config/db-key.dpapi
  std::filesystem::path cache_dir;
  std::filesystem::path temp_dir;       // the system's, for the production profile
  std::filesystem::path resource_dir;   // vec0.so
  ProductionRoot production_root;
};

// The stored lastBackupAt text (decimal Unix milliseconds) on success.
Result<std::string> create_local_backup(const BackupContext& context, const std::filesystem::path& path,
                                        std::string_view passphrase);

}  // namespace orvek::db::backup
