/*
 * Protects the database key by encrypting it under a random wrapping key that lives only in the
 * desktop keyring, and reverses that to read it back. seal_database_key draws a random item id,
 * nonce and wrapping key, encrypts with run_gcm, and stores the wrapping key as hex in a keyring
 * item tagged with the item id. unseal_database_key reads the item id out of the sealed bytes,
 * looks that item up through lookup_wrapping_key and decrypts; forget_sealed_key deletes the item.
 * Each seal makes a new keyring item.
 */
#include "db/secret_store.hpp"

#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <memory>

namespace orvek::db {

namespace {

constexpr unsigned char kSealVersion = 1;
constexpr std::size_t kItemIdSize = 16;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kWrappingKeySize = 32;
// 1 + 16 + 12 = 29 bytes, followed by the encrypted key and the 16-byte tag; with a 32-byte key
// the sealed size is 93.
constexpr std::size_t kHeaderSize = 1 + kItemIdSize + kNonceSize;
constexpr std::size_t kSealedSize = kHeaderSize + kDatabaseKeySize + kTagSize;

// Items are matched by the single string attribute item; the entry with a null name ends the
// attribute list.
const SecretSchema kSchema = {
    "com.orvekchat.app.DatabaseKey",
    SECRET_SCHEMA_NONE,
    {{"item", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
constexpr const char* kItemLabel = "OrvekChat database key";

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// Bytes 1 to 16 of the sealed form as hex text; this is the keyring attribute that ties the sealed
// bytes to their item.
std::string item_id_text(std::span<const unsigned char> sealed) {
  std::string text;
  append_hex(text, sealed.subspan(1, kItemIdSize));
  return text;
}

// The key file's magic is bound in too, so sealed bytes only open as a key file's content.
std::vector<unsigned char> associated_data(std::span<const unsigned char> header) {
  // The magic followed by the 29 header bytes; changing any byte of either makes the tag check
  // fail.
  std::vector<unsigned char> aad(kKeyFileMagic.size() + header.size());
  std::memcpy(aad.data(), kKeyFileMagic.data(), kKeyFileMagic.size());
  std::memcpy(aad.data() + kKeyFileMagic.size(), header.data(), header.size());
  return aad;
}

// AES-256-GCM over one 32-byte block; decrypt also checks the tag.
bool run_gcm(bool encrypt, std::span<const unsigned char> wrapping_key, std::span<const unsigned char> nonce,
             std::span<const unsigned char> aad, std::span<const unsigned char> input,
             std::span<unsigned char> output, std::span<unsigned char> tag) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) {
    return false;
  }
  auto* c = ctx.get();
  int length = 0;
  const bool started = encrypt ? EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, wrapping_key.data(), nonce.data()) == 1
                               : EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, wrapping_key.data(), nonce.data()) == 1;
  if (!started) {
    return false;
  }
  const int in_size = static_cast<int>(input.size());
  if (encrypt) {
    // AAD is fed with a null output buffer before the data; in GCM the ciphertext is as long as
    // the input and Final adds no bytes, and the tag is read only after Final.
    return EVP_EncryptUpdate(c, nullptr, &length, aad.data(), static_cast<int>(aad.size())) == 1 &&
           EVP_EncryptUpdate(c, output.data(), &length, input.data(), in_size) == 1 &&
           EVP_EncryptFinal_ex(c, output.data() + length, &length) == 1 &&
           EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()), tag.data()) == 1;
  }
  // The expected tag must be set before DecryptFinal_ex, which is the call that fails when the
  // tag, key, nonce or associated data do not match.
  return EVP_DecryptUpdate(c, nullptr, &length, aad.data(), static_cast<int>(aad.size())) == 1 &&
         EVP_DecryptUpdate(c, output.data(), &length, input.data(), in_size) == 1 &&
         EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), tag.data()) == 1 &&
         EVP_DecryptFinal_ex(c, output.data() + length, &length) == 1;
}

bool item_is_locked(const std::string& item_id) {
  GHashTable* attributes = secret_attributes_build(&kSchema, "item", item_id.c_str(), nullptr);
  // SECRET_SEARCH_ALL returns matching items, locked ones included, without unlocking them; one
  // locked item makes the answer locked, and no match answers not locked.
  GList* items = secret_service_search_sync(nullptr, &kSchema, attributes, SECRET_SEARCH_ALL, nullptr, nullptr);
  g_hash_table_unref(attributes);
  bool locked = false;
  for (GList* entry = items; entry != nullptr; entry = entry->next) {
    locked = locked || secret_item_get_locked(SECRET_ITEM(entry->data));
  }
  g_list_free_full(items, g_object_unref);
  return locked;
}

// Returns the wrapping key stored under the item id.
std::expected<std::array<unsigned char, kWrappingKeySize>, std::string> lookup_wrapping_key(
    const std::string& item_id) {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(&kSchema, nullptr, &error, "item", item_id.c_str(), nullptr);
  // A failed lookup call is reported as an unavailable keyring, not as a missing item.
  if (error != nullptr) {
    g_error_free(error);
    return std::unexpected(std::string(kKeyringUnavailableUnseal));
  }
  if (secret == nullptr) {
    // A locked keyring hides its items from a lookup; say so rather than "missing".
    return std::unexpected(std::string(item_is_locked(item_id) ? kKeyringUnavailableUnseal : kKeyringMissingItem));
  }
  std::array<unsigned char, kWrappingKeySize> wrapping{};
  long decoded = 0;
  unsigned char* bytes = OPENSSL_hexstr2buf(secret, &decoded);
  secret_password_free(secret);
  // Anything other than hex for exactly 32 bytes reads as a key mismatch; the decoded buffer is
  // wiped before it is freed.
  if (bytes == nullptr || decoded != static_cast<long>(kWrappingKeySize)) {
    OPENSSL_clear_free(bytes, bytes == nullptr ? 0 : static_cast<std::size_t>(decoded));
    return std::unexpected(std::string(kSealedKeyMismatch));
  }
  std::copy(bytes, bytes + kWrappingKeySize, wrapping.begin());
  OPENSSL_clear_free(bytes, kWrappingKeySize);
  return wrapping;
}

}  // namespace

std::expected<std::vector<unsigned char>, std::string> seal_database_key(const DatabaseKey& key) {
  std::vector<unsigned char> sealed(kSealedSize);
  std::array<unsigned char, kWrappingKeySize> wrapping{};
  sealed[0] = kSealVersion;
  // One call fills the item id and the nonce, bytes 1 to 28, which sit next to each other in the
  // header.
  if (RAND_bytes(sealed.data() + 1, static_cast<int>(kItemIdSize + kNonceSize)) != 1 ||
      RAND_bytes(wrapping.data(), static_cast<int>(wrapping.size())) != 1) {
    return std::unexpected(std::string(kRandomFailedSeal));
  }
  const std::span<unsigned char> all(sealed);
  const auto header = all.first(kHeaderSize);
  const bool sealed_ok = run_gcm(true, wrapping, header.subspan(1 + kItemIdSize, kNonceSize),
                                 associated_data(header), key.bytes(),
                                 all.subspan(kHeaderSize, kDatabaseKeySize), all.last(kTagSize));
  if (!sealed_ok) {
    OPENSSL_cleanse(wrapping.data(), wrapping.size());
    return std::unexpected(std::string(kSealFailed));
  }

  SecretText wrapping_text(2 * kWrappingKeySize);
  append_hex(wrapping_text.text(), wrapping);
  // The raw wrapping key is wiped as soon as its hex form exists, before the keyring call.
  OPENSSL_cleanse(wrapping.data(), wrapping.size());
  GError* error = nullptr;
  const std::string item_id = item_id_text(sealed);
  const gboolean stored = secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, kItemLabel,
                                                     wrapping_text.c_str(), nullptr, &error, "item",
                                                     item_id.c_str(), nullptr);
  if (error != nullptr) {
    g_error_free(error);
  }
  if (!stored) {
    return std::unexpected(std::string(kKeyringUnavailableSeal));
  }
  return sealed;
}

std::expected<DatabaseKey, std::string> unseal_database_key(std::span<const unsigned char> sealed) {
  // Size and version are checked before the keyring is asked, so malformed bytes never trigger a
  // lookup.
  if (sealed.size() != kSealedSize || sealed[0] != kSealVersion) {
    return std::unexpected(std::string(kSealedKeyUnreadable));
  }
  auto wrapping = lookup_wrapping_key(item_id_text(sealed));
  if (!wrapping) {
    return std::unexpected(std::move(wrapping.error()));
  }
  const auto header = sealed.first(kHeaderSize);
  DatabaseKey::Bytes plain{};
  std::array<unsigned char, kTagSize> tag{};
  // Copied because run_gcm takes a writable tag span while the sealed input is read-only.
  std::ranges::copy(sealed.last(kTagSize), tag.begin());
  const bool opened = run_gcm(false, *wrapping, header.subspan(1 + kItemIdSize, kNonceSize),
                              associated_data(header), sealed.subspan(kHeaderSize, kDatabaseKeySize), plain, tag);
  // The wrapping key is wiped whether or not decryption succeeded.
  OPENSSL_cleanse(wrapping->data(), wrapping->size());
  if (!opened) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::unexpected(std::string(kSealedKeyMismatch));
  }
  auto key = DatabaseKey::from_bytes(plain);
  OPENSSL_cleanse(plain.data(), plain.size());
  return key;
}

std::expected<void, std::string> forget_sealed_key(std::span<const unsigned char> sealed) {
  if (sealed.size() != kSealedSize || sealed[0] != kSealVersion) {
    return {};
  }
  GError* error = nullptr;
  // Only a GError counts as failure, so clearing an id that has no matching item still succeeds.
  secret_password_clear_sync(&kSchema, nullptr, &error, "item", item_id_text(sealed).c_str(), nullptr);
  if (error != nullptr) {
    g_error_free(error);
    return std::unexpected(std::string(kKeyringUnavailableForget));
  }
  return {};
}

}  // namespace orvek::db
