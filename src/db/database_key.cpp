/*
 * Keeps the key's bytes only in objects that wipe them with OPENSSL_cleanse. Moves copy the array
 * and then wipe the source, and the destructor wipes the rest. New keys come from RAND_bytes
 * through a temporary array that is wiped as well.
 */
#include "db/database_key.hpp"
#include "db/key_store_constants.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>

namespace orvek::db {

DatabaseKey DatabaseKey::from_bytes(std::span<const unsigned char, kDatabaseKeySize> bytes) {
  DatabaseKey key;
  std::ranges::copy(bytes, key.bytes_.begin());
  return key;
}

DatabaseKey::DatabaseKey(DatabaseKey&& other) noexcept : bytes_(other.bytes_) {
  OPENSSL_cleanse(other.bytes_.data(), other.bytes_.size());
}

DatabaseKey& DatabaseKey::operator=(DatabaseKey&& other) noexcept {
  // A self-move skips the wipe, which would otherwise erase the key it has just kept.
  if (this != &other) {
    bytes_ = other.bytes_;
    OPENSSL_cleanse(other.bytes_.data(), other.bytes_.size());
  }
  return *this;
}

DatabaseKey::~DatabaseKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

std::expected<DatabaseKey, std::string> new_database_key() {
  DatabaseKey::Bytes bytes;
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return std::unexpected(std::string(kRandomFailedNewKey));
  }
  auto key = DatabaseKey::from_bytes(bytes);
  // The local array is a second copy of the key, so it is wiped before returning.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return key;
}

SecretText::~SecretText() {
  // The whole buffer, not just the current length: an earlier, longer text may have used it.
  OPENSSL_cleanse(text_.data(), text_.capacity());
}

}  // namespace orvek::db
