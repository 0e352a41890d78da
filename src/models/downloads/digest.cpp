/*
 * Computes a file's SHA-256 through OpenSSL's EVP interface and compares hex digests.
 * read_sha256_hex streams the open file into one digest context and turns the final bytes into hex
 * text. file_sha256_hex fixes the buffer size and maps the errno to the project's input/output
 * error. digests_match ignores ASCII case, so a digest given in upper case still matches.
 */
#include "models/downloads/digest.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include <openssl/evp.h>

#include "core/hex.hpp"
#include "core/unique_fd.hpp"

namespace orvek::models {

namespace {

constexpr std::size_t kHashBuffer = 1 << 20;

// Frees the context on every return path, including a failed initialisation.
struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::expected<std::string, int> read_sha256_hex(const std::filesystem::path& path, std::size_t buffer_bytes) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(errno);

  std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
  // A failed allocation or initialisation has no errno of its own, so it is reported as ENOMEM.
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(ENOMEM);
  }
  std::vector<unsigned char> buffer(buffer_bytes);
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer.data(), buffer.size());
    if (count < 0) {
      // An interrupted read is retried, not treated as a failure.
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (count == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(count));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // Sets `length` to the digest's real size, so only those bytes of the larger array become text.
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);

  return hex_text(std::span<const unsigned char>(digest.data(), length));
}

Result<std::string> file_sha256_hex(const std::filesystem::path& path) {
  auto digest = read_sha256_hex(path, kHashBuffer);
  if (!digest) return std::unexpected(io_error_from_errno(digest.error()));
  return std::move(*digest);
}

bool digests_match(std::string_view actual, std::string_view expected) {
  // Unequal lengths fail before the loop; two empty strings match. For example, "AB12" against
  // "ab12" matches.
  if (actual.size() != expected.size()) return false;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (lower_ascii(actual[i]) != lower_ascii(expected[i])) return false;
  }
  return true;
}

}  // namespace orvek::models
