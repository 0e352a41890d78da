#include "db/key_file.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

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

// Returns 0 or an errno value.
int write_all(int fd, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return 0;
}

// Writes the bytes under a fresh temporary name beside the target, then renames it over
// the target. Returns 0 or an errno value.
int write_file_durably(const fs::path& target, std::span<const unsigned char> bytes) {
  const fs::path directory = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  unsigned char nonce[8];
  if (RAND_bytes(nonce, sizeof nonce) != 1) {
    return EIO;
  }
  std::string temporary_name(".");
  temporary_name.append(target.filename().string()).push_back('.');
  append_hex(temporary_name, nonce);
  temporary_name += ".tmp";
  const fs::path temporary = directory / temporary_name;

  // The key file is private to the user: it is sealed, but nobody else needs to read it.
  UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) {
    return errno;
  }
  int error = write_all(file.get(), bytes);
  if (error == 0 && ::fsync(file.get()) != 0) {
    error = errno;
  }
  if (const int closed = file.close() == 0 ? 0 : errno; error == 0) {
    error = closed;
  }
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::unlink(temporary.c_str());
    return error;
  }
  UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || ::fsync(dir.get()) != 0) {
    return errno;
  }
  return 0;
}

bool names_regular_file(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);  // follows a symbolic link
}

}  // namespace

std::expected<DatabaseKey, std::string> load_database_key(const fs::path& key_file, bool database_exists) {
  if (names_regular_file(key_file)) {
    auto bytes = read_whole_file(key_file);
    if (!bytes) {
      return std::unexpected(std::string(kKeyReadFailed) + os_error_text(bytes.error()));
    }
    const std::span<const unsigned char> content(*bytes);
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
  if (auto stored = store_database_key(key_file, *key); !stored) {
    return std::unexpected(std::move(stored.error()));  // the key is wiped as it goes out of scope
  }
  return key;
}

std::expected<void, std::string> store_database_key(const fs::path& key_file, const DatabaseKey& key) {
  std::error_code ec;
  if (const fs::path parent = key_file.parent_path(); !parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) {
      return std::unexpected(std::string(kKeyDirectoryFailed) + ec.message());
    }
  }
  auto sealed = seal_database_key(key);
  if (!sealed) {
    return std::unexpected(std::move(sealed.error()));
  }
  std::vector<unsigned char> content(kKeyFileMagic.begin(), kKeyFileMagic.end());
  content.insert(content.end(), sealed->begin(), sealed->end());
  if (const int error = write_file_durably(key_file, content); error != 0) {
    (void)forget_sealed_key(*sealed);  // no key file names the item any more
    return std::unexpected(std::string(kKeyWriteFailed) + os_error_text(error));
  }
  return {};
}

std::expected<void, std::string> delete_database_key_file(const fs::path& key_file) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(key_file, ec))) {
    return {};
  }
  std::expected<void, std::string> forgotten;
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
  return forgotten;
}

}  // namespace orvek::db
