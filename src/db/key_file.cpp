/*
 * Reads, writes and deletes the key file, which is the magic followed by the sealed key that the
 * secret store unseals or forgets. Loading unseals an existing file, refuses an existing database
 * that has none, or makes, stores and returns a new key. Deleting forgets the keyring item only
 * for a file carrying the magic, and removes the file regardless.
 */
#include "db/key_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "core/file_ops.hpp"
#include "core/unique_fd.hpp"
#include "db/key_store_constants.hpp"
#include "db/secret_store.hpp"

namespace orvek::db {

namespace {

namespace fs = std::filesystem;

std::string os_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Reads the whole file; returns an errno value on failure.
std::expected<std::vector<unsigned char>, int> read_whole_file(const fs::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    return std::unexpected(errno);
  }
  std::vector<unsigned char> bytes;
  unsigned char buffer[4096];
  for (;;) {
    // Reads in 4096-byte pieces until read returns 0; EINTR retries the same read, and any other
    // error returns its errno.
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(errno);
    }
    if (got == 0) {
      return bytes;
    }
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
}

bool names_regular_file(const fs::path& path) {
  std::error_code ignored;
  // An error, such as a denied permission, counts as no regular file.
  return fs::is_regular_file(path, ignored);  // follows a symbolic link
}

}  // namespace

std::expected<DatabaseKey, std::string> load_database_key(const fs::path& key_file, bool database_exists) {
  // A directory or other non-regular entry at the name falls through as if no key file existed.
  if (names_regular_file(key_file)) {
    auto bytes = read_whole_file(key_file);
    if (!bytes) {
      return std::unexpected(std::string(kKeyReadFailed) + os_error_text(bytes.error()));
    }
    const std::span<const unsigned char> content(*bytes);
    // The size is checked before memcmp, so a short file, e.g. 20 bytes, is never read past its
    // end; 41 is the 9 magic bytes plus 32.
    if (content.size() < kKeyFileMinimumSize ||
        std::memcmp(content.data(), kKeyFileMagic.data(), kKeyFileMagic.size()) != 0) {
      return std::unexpected(std::string(kKeyFileCorrupt));
    }
    return unseal_database_key(content.subspan(kKeyFileMagic.size()));
  }
  if (database_exists) {
    return std::unexpected(std::string(kKeyMissing));
  }
  auto key = new_database_key();
  if (!key) {
    return key;
  }
  // The key is stored before it is returned, so no caller holds a key that has no file.
  if (auto stored = store_database_key(key_file, *key); !stored) {
    return std::unexpected(std::move(stored.error()));  // the key is wiped as it goes out of scope
  }
  return key;
}

std::expected<void, std::string> store_database_key(const fs::path& key_file, const DatabaseKey& key) {
  if (const fs::path parent = key_file.parent_path(); !parent.empty()) {
    if (auto created = create_private_directories(parent); !created) {
      return std::unexpected(std::string(kKeyDirectoryFailed) + error_reason(created.error()));
    }
  }
  auto sealed = seal_database_key(key);
  if (!sealed) {
    return std::unexpected(std::move(sealed.error()));
  }
  std::vector<unsigned char> content(kKeyFileMagic.begin(), kKeyFileMagic.end());
  content.insert(content.end(), sealed->begin(), sealed->end());
  const std::string_view bytes(reinterpret_cast<const char*>(content.data()), content.size());
  if (auto written = replace_file(key_file, bytes); !written) {
    (void)forget_sealed_key(*sealed);  // no key file names the item any more
    return std::unexpected(std::string(kKeyWriteFailed) + error_reason(written.error()));
  }
  return {};
}

std::expected<void, std::string> delete_database_key_file(const fs::path& key_file) {
  std::error_code ec;
  // symlink_status looks at the name itself, so a dangling link still counts and is removed.
  if (!fs::exists(fs::symlink_status(key_file, ec))) {
    return {};
  }
  std::expected<void, std::string> forgotten;
  // Only a readable file with the magic reaches forget; a foreign or unreadable file is removed
  // without touching the keyring.
  if (names_regular_file(key_file)) {
    auto bytes = read_whole_file(key_file);
    if (bytes && bytes->size() >= kKeyFileMinimumSize &&
        std::memcmp(bytes->data(), kKeyFileMagic.data(), kKeyFileMagic.size()) == 0) {
      forgotten = forget_sealed_key(std::span<const unsigned char>(*bytes).subspan(kKeyFileMagic.size()));
    }
  }
  // The file goes even when the keyring refused: a stray item is harmless, a stray key file is not.
  if (!fs::remove(key_file, ec) && ec) {
    return std::unexpected(std::string(kKeyDeleteFailed) + ec.message());
  }
  // A removal that succeeded still reports a keyring failure held in forgotten.
  return forgotten;
}

}  // namespace orvek::db
