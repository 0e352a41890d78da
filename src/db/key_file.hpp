// The key file config/db-key.dpapi: the magic "ORVEKKEY1" followed by the database key as
// sealed by the secret store. Failures are plain texts (key_store_constants.hpp).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "db/database_key.hpp"

namespace orvek::db {

// Unseals the key of an existing key file (a link to a regular file counts). Without one,
// an existing database fails (it is never given a new key) and an absent one gets a new
// key, stored before it is returned.
std::expected<DatabaseKey, std::string> load_database_key(const std::filesystem::path& key_file,
                                                         bool database_exists);

// Seals the key and writes the key file durably: a temporary file beside it, flushed,
// renamed over the name and the directory flushed, so that a power cut leaves either no
// key file or a whole one, never an empty file beside a database that needs it.
std::expected<void, std::string> store_database_key(const std::filesystem::path& key_file,
                                                    const DatabaseKey& key);

// Deletes a key file this program made, together with the keyring item it names. A missing
// file succeeds.
std::expected<void, std::string> delete_database_key_file(const std::filesystem::path& key_file);

}  // namespace orvek::db
