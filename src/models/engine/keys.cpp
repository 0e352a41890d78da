/*
 * Creates the per-launch engine key and its file. generate_engine_secret draws the key and a
 * file-name tag from /dev/urandom. write_key_file stores the key under a name built from the role
 * and the tag and returns a KeyFile that deletes it. redact_key removes the key from text that is
 * about to be shown.
 */
#include "models/engine/keys.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "core/hex.hpp"

namespace orvek::models {

namespace {

bool read_random(std::span<std::uint8_t> out) {
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t filled = 0;
  while (filled < out.size()) {
    ssize_t got = read(fd, out.data() + filled, out.size() - filled);
    // A read interrupted by a signal is retried; end of file or any other error stops early, and
    // the short fill reports failure.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  close(fd);
  return filled == out.size();
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, so the loop cannot spin without progress.
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

KeyFile::KeyFile(KeyFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}

KeyFile& KeyFile::operator=(KeyFile&& other) noexcept {
  if (this != &other) {
    // Moving the current path into a temporary deletes the old key file before the other handle's
    // path is taken over.
    KeyFile old(std::move(*this));
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

KeyFile::~KeyFile() {
  if (!path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
}

Result<EngineSecret> generate_engine_secret() {
  std::array<std::uint8_t, 16> tag{};
  std::array<std::uint8_t, 32> key{};
  // The tag and the key come from separate reads; if either falls short, the whole secret fails.
  if (!read_random(tag) || !read_random(key)) {
    return Unexpected(coded_error("engine_failed", "could not generate a local credential"));
  }
  return EngineSecret{.key = hex_text(key), .file_tag = hex_text(tag)};
}

Result<KeyFile> write_key_file(const std::filesystem::path& keys_dir, EngineRole role, const EngineSecret& secret) {
  auto path = keys_dir / fmt::format("llama-{}-{}.key", engine_role_name(role), secret.file_tag);
  // With O_EXCL and O_NOFOLLOW, an existing file or link of that name makes open fail instead of
  // being reused or followed.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Unexpected(io_error_from_errno(errno));
  KeyFile owned(path);  // from here on, a failure removes the half-written file
  bool written = write_all(fd, secret.key + "\n");
  // errno is saved before close can overwrite it; a write failure that left errno at zero is
  // reported as EIO.
  int saved = errno;
  // A close failure is reported only after a successful write; otherwise the write's own error is
  // returned.
  if (close(fd) != 0 && written) {
    return Unexpected(io_error_from_errno(errno));
  }
  if (!written) return Unexpected(io_error_from_errno(saved == 0 ? EIO : saved));
  return owned;
}

std::string redact_key(std::string text, std::string_view key) {
  if (key.size() < kShortestRedactedKey) return text;
  std::string result;
  std::size_t from = 0;
  // Matches do not overlap, because scanning resumes after each replaced key: "abcdefgh" in
  // "xabcdefghy" gives "x[redacted]y".
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, from)) {
    result.append(text, from, at - from);
    result.append(kRedacted);
    from = at + key.size();
  }
  result.append(text, from);
  return result;
}

}  // namespace orvek::models
