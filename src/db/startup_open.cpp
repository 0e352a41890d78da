/*
 * Opens the start-up database according to what is on disk. An encrypted file is opened with the
 * stored key, and a plaintext file is opened as it is. A missing file first gets its config
 * directory created and a key made, then a new encrypted database is opened. open_by_file_state
 * chooses the branch, and open_keyed joins key loading to the encrypted open. On any success, the
 * connection is swept for interrupted imports before it is returned.
 */
#include "db/startup_open.hpp"

#include <system_error>

#include "core/file_ops.hpp"
#include "db/database_file.hpp"
#include "db/key_file.hpp"
#include "db/key_store_constants.hpp"
#include "db/open_database.hpp"

namespace orvek::db {

namespace {

Result<StartupDatabase> open_keyed(const std::filesystem::path& key_file, bool database_exists,
                                   const std::filesystem::path& database_path,
                                   const std::filesystem::path& resource_dir) {
  // database_exists is true only for an existing encrypted file, and false when the database is
  // about to be created.
  auto key = load_database_key(key_file, database_exists);
  if (!key) {
    return std::unexpected(message_error(std::move(key.error())));
  }
  auto connection = open_encrypted_database(database_path, *key, resource_dir);
  if (!connection) {
    return std::unexpected(connection.error());
  }
  return StartupDatabase{std::move(*connection), true};
}

Result<StartupDatabase> open_by_file_state(const std::filesystem::path& config_dir,
                                           const std::filesystem::path& database_path,
                                           const std::filesystem::path& resource_dir) {
  const auto key_file = config_dir / kKeyFileName;
  auto state = probe_database_file(database_path);
  if (!state) {
    return std::unexpected(state.error());
  }
  switch (*state) {
    case DatabaseFileState::kEncrypted:
      return open_keyed(key_file, true, database_path, resource_dir);
    case DatabaseFileState::kPlaintext: {
      auto connection = open_plaintext_database(database_path, resource_dir);
      if (!connection) {
        return std::unexpected(connection.error());
      }
      return StartupDatabase{std::move(*connection), false};
    }
    case DatabaseFileState::kAbsent:
      break;
  }
  // Only the absent case reaches this point, so the directory that will hold the new key file
  // exists before the key is made.
  if (auto created = create_private_directories(config_dir); !created) {
    return std::unexpected(created.error());
  }
  return open_keyed(key_file, false, database_path, resource_dir);
}

}  // namespace

Result<StartupDatabase> open_startup_database(const std::filesystem::path& config_dir,
                                              const std::filesystem::path& database_path,
                                              const std::filesystem::path& resource_dir) {
  auto opened = open_by_file_state(config_dir, database_path, resource_dir);
  // The sweep runs only after a successful open, and its outcome does not change the result
  // returned.
  if (opened) sweep_interrupted_imports(opened->connection.get());
  return opened;
}

}  // namespace orvek::db
