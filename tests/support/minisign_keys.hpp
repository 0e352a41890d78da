// Minisign key pairs and signatures made at test time with Debian's `minisign`, for the
// updater's tests. No secret key is kept anywhere but the test's own temporary directory.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orvek::test {

struct MinisignKeys {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;

  // Base64 of the public key file, as the updater's `pubkey` setting holds it.
  std::string pubkey_base64() const;
};

// A fresh unencrypted key pair in `directory` (minisign -G -W). Throws std::runtime_error
// when minisign fails.
MinisignKeys make_minisign_keys(const std::filesystem::path& directory, std::string_view name);

// Signs `file` with the trusted comment (minisign -S, or -S -l for the legacy "Ed" form)
// and answers the .minisig text. Throws std::runtime_error when minisign fails.
std::string minisign_sign(const MinisignKeys& keys, const std::filesystem::path& file,
                          const std::string& trusted_comment, bool legacy = false);

// Standard Base64 with padding, on one line.
std::string base64_encode(std::string_view bytes);

}  // namespace orvek::test
