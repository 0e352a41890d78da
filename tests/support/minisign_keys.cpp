/*
 * Runs the minisign program to make key pairs and signatures. Each run writes its output to a log
 * file beside its results, and a failed run throws with that log's text. base64_encode uses
 * OpenSSL to give a key file the form the updater's setting holds.
 */
#include "support/minisign_keys.hpp"

#include <openssl/evp.h>

#include <stdexcept>
#include <vector>

#include "support/child_process.hpp"
#include "support/files.hpp"

namespace orvek::test {
namespace {

constexpr const char* kMinisign = "/usr/bin/minisign";

void run_minisign(const std::vector<std::string>& arguments, const std::filesystem::path& log) {
  std::vector<std::string> argv{kMinisign};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  if (!run_program(argv, log)) throw std::runtime_error("minisign failed: " + read_file(log));
}

}  // namespace

std::string MinisignKeys::pubkey_base64() const { return base64_encode(read_file(public_file)); }

MinisignKeys make_minisign_keys(const std::filesystem::path& directory, std::string_view name) {
  // -W makes an unencrypted secret key, so signing later needs no password.
  MinisignKeys keys{directory / (std::string(name) + ".pub"), directory / (std::string(name) + ".key")};
  run_minisign({"-G", "-W", "-f", "-p", keys.public_file.string(), "-s", keys.secret_file.string()},
               directory / (std::string(name) + ".log"));
  return keys;
}

std::string minisign_sign(const MinisignKeys& keys, const std::filesystem::path& file,
                          const std::string& trusted_comment, bool legacy) {
  const auto signature = file.string() + ".minisig";
  std::vector<std::string> arguments{"-S", "-s", keys.secret_file.string(), "-m", file.string(), "-x", signature,
                                     "-t", trusted_comment};
  if (legacy) arguments.push_back("-l");
  run_minisign(arguments, file.string() + ".sign.log");
  return read_file(signature);
}

std::string base64_encode(std::string_view bytes) {
  // EVP_EncodeBlock writes 4 characters per started group of 3 bytes plus a terminating NUL, which
  // resize drops; 5 bytes give a 9-byte buffer and 8 characters.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

}  // namespace orvek::test
