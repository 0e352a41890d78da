// Seals the database key with the Secret Service (gnome-keyring on a desktop).
//
// The sealed form, stored in the key file after its magic:
//   version (1 byte) | item id (16) | nonce (12) | key under AES-256-GCM (32) | tag (16)
// The wrapping key is 32 random bytes that live only in the keyring item named by the item
// id, so the key file alone reveals nothing. The magic, version, item id and nonce are
// authenticated as associated data.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "db/database_key.hpp"
#include "db/key_store_constants.hpp"

namespace orvek::db {

// Stores a new wrapping key in the keyring and returns the sealed bytes.
std::expected<std::vector<unsigned char>, std::string> seal_database_key(const DatabaseKey& key);

// Gives back exactly the 32 bytes that were sealed.
std::expected<DatabaseKey, std::string> unseal_database_key(std::span<const unsigned char> sealed);

// Removes the keyring item that the sealed bytes name. Sealed bytes of another form name no
// item and succeed.
std::expected<void, std::string> forget_sealed_key(std::span<const unsigned char> sealed);

}  // namespace orvek::db
