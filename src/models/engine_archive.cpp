/*
 * Checks and unpacks a downloaded engine archive. hash_engine_archive computes the file's SHA-256
 * and compares it with the expected digest, deleting the archive on any failure.
 * extract_engine_archive lists the entries with tar and checks the listings before extracting into
 * a staging directory. verify_extracted_engine then walks the result, refusing symlinks and
 * anything that resolves outside staging. find_file_named and is_inside_dir locate and place files
 * within such a tree.
 */
#include "models/engine_archive.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/text.hpp"
#include "core/unique_fd.hpp"
#include "models/archive_entries.hpp"
#include "models/download_digest.hpp"
#include "models/engine_install_texts.hpp"
#include "models/tar_program.hpp"

namespace orvek::models {

namespace {

namespace fs = std::filesystem;

struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

CommandError integrity(std::string message) { return coded_error(kEngineIntegrityCode, std::move(message)); }

// Deletes the archive (a failure is ignored) and names the system error.
CommandError unhashable(const fs::path& archive, int errno_value) {
  // The archive is removed before the error is built, so a file that could not be hashed is not
  // left behind.
  std::error_code ignored;
  fs::remove(archive, ignored);
  return integrity(fmt::format(kCannotHashMessage, std::system_category().message(errno_value)));
}

// Each byte becomes two characters, high nibble first; for example, the byte 0xAB gives "ab".
std::string lowercase_hex(const unsigned char* bytes, unsigned int length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0f];
  }
  return text;
}

// `path` begins with `base`, both already canonical, compared component by component.
bool begins_with(const fs::path& path, const fs::path& base) {
  // Components are compared whole, so /a/bc does not begin with /a/b, and a path equal to its base
  // counts as inside it.
  auto [base_end, path_end] = std::ranges::mismatch(base, path);
  return base_end == base.end();
}

}  // namespace

Status hash_engine_archive(const fs::path& archive, std::string_view expected) {
  std::string actual;
  {
    UniqueFd file(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return std::unexpected(unhashable(archive, errno));
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
      // A context that cannot be created or initialised is reported as out-of-memory.
      return std::unexpected(unhashable(archive, ENOMEM));
    }
    std::vector<unsigned char> buffer(kEngineHashBuffer);
    for (;;) {
      const ssize_t count = ::read(file.get(), buffer.data(), buffer.size());
      if (count < 0) {
        // An interrupted read is simply retried. Any other error is saved before the descriptor is
        // closed, so the close cannot overwrite errno.
        if (errno == EINTR) continue;
        const int failure = errno;
        file.reset();
        return std::unexpected(unhashable(archive, failure));
      }
      if (count == 0) break;
      EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(count));
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // length receives the digest size, 32 bytes for SHA-256, giving 64 hexadecimal characters.
    EVP_DigestFinal_ex(context.get(), digest.data(), &length);
    actual = lowercase_hex(digest.data(), length);
  }
  // The expected digest is trimmed of surrounding whitespace first, so a value with a trailing
  // newline still compares.
  if (!digests_match(actual, trim_unicode_whitespace(expected))) {
    std::error_code ignored;
    fs::remove(archive, ignored);
    return std::unexpected(integrity(std::string(kDigestMismatchMessage)));
  }
  return {};
}

Status extract_engine_archive(const fs::path& archive, const fs::path& staging) {
  // tar runs three times: a plain listing checked for unsafe names, a long listing checked for
  // links, and the extraction itself.
  auto names = run_tar({"-tf", archive.string()});
  if (!names) return std::unexpected(std::move(names.error()));
  if (!names->status.success()) return std::unexpected(integrity(std::string(kCannotListMessage)));
  if (auto safe = check_entry_listing(names->output); !safe) return safe;

  // A long listing that tar cannot start still fails the whole call; only a non-zero exit skips
  // the check.
  auto long_form = run_tar({"-tvf", archive.string()});
  if (!long_form) return std::unexpected(std::move(long_form.error()));
  // A failed long listing skips this check; the walk after extraction still refuses links.
  if (long_form->status.success()) {
    if (auto no_links = check_long_listing(long_form->output); !no_links) return no_links;
  }

  std::error_code failure;
  fs::create_directories(staging, failure);
  if (failure) return std::unexpected(io_error(failure));

  auto extracted = run_tar({"-xf", archive.string(), "-C", staging.string()});
  if (!extracted) return std::unexpected(std::move(extracted.error()));
  if (!extracted->status.success()) return std::unexpected(integrity(std::string(kCannotExtractMessage)));
  // The extracted tree is checked again on disk, so nothing the listings missed survives
  // unnoticed.
  return verify_extracted_engine(staging);
}

Status verify_extracted_engine(const fs::path& staging) {
  std::error_code failure;
  // The root is made canonical once, so each entry's canonical path can be compared with it
  // component by component.
  const fs::path root = fs::canonical(staging, failure);
  if (failure) return std::unexpected(io_error(failure));

  // The walk uses an explicit stack of directories rather than recursion.
  std::vector<fs::path> pending{staging};
  while (!pending.empty()) {
    fs::path directory = std::move(pending.back());
    pending.pop_back();
    fs::directory_iterator it(directory, failure);
    for (fs::directory_iterator end; !failure && it != end; it.increment(failure)) {
      const fs::path& entry = it->path();
      // symlink_status does not follow links, so a link is caught here before canonical would
      // resolve it.
      const fs::file_status own = fs::symlink_status(entry, failure);
      if (failure) return std::unexpected(io_error(failure));
      if (fs::is_symlink(own)) return std::unexpected(integrity(std::string(kExtractedLinkMessage)));
      const fs::path resolved = fs::canonical(entry, failure);
      if (failure) return std::unexpected(io_error(failure));
      if (!begins_with(resolved, root)) return std::unexpected(integrity(std::string(kExtractedOutsideMessage)));
      // Directories are taken from the unfollowed status, so only real directories are descended
      // into.
      if (fs::is_directory(own)) pending.push_back(entry);
    }
    // An iterator that failed to open or advance ends the loop and is reported here as an I/O
    // error.
    if (failure) return std::unexpected(io_error(failure));
  }
  return {};
}

// Depth-first search: the first match in directory order wins. Symlinked directories are not
// entered, a directory never matches, and an unreadable directory just yields nothing.
std::optional<fs::path> find_file_named(const fs::path& directory, std::string_view name) {
  std::error_code failure;
  fs::directory_iterator it(directory, failure);
  for (fs::directory_iterator end; !failure && it != end; it.increment(failure)) {
    const fs::path& entry = it->path();
    std::error_code ignored;
    if (fs::is_directory(fs::symlink_status(entry, ignored))) {
      if (auto found = find_file_named(entry, name)) return found;
    } else if (entry.filename() == name) {
      return entry;
    }
  }
  return std::nullopt;
}

// Any failure to resolve either path, including a path that does not exist, counts as outside.
bool is_inside_dir(const fs::path& directory, const fs::path& path) {
  std::error_code failure;
  const fs::path base = fs::canonical(directory, failure);
  if (failure) return false;
  const fs::path resolved = fs::canonical(path, failure);
  if (failure) return false;
  return begins_with(resolved, base);
}

}  // namespace orvek::models
