// The open sequence the setup runs at start-up: probe the file, load or make the key, and
// open the database encrypted, or plaintext when it already is.
#pragma once

#include <filesystem>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace orvek::db {

struct StartupDatabase {
  Connection connection;
  bool encrypted = false;  // for AppState's database_encrypted
};

// `config_dir` holds the key file db-key.dpapi; `database_path` is the profile's
// orvekchat.db; `resource_dir` holds vec0.so. Key-store failures come back as message
// errors carrying the key store's text. The key is wiped as soon as the open returns.
// Documents an earlier run left at "processing" are marked interrupted.
Result<StartupDatabase> open_startup_database(const std::filesystem::path& config_dir,
                                              const std::filesystem::path& database_path,
                                              const std::filesystem::path& resource_dir);

}  // namespace orvek::db
