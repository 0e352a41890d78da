// Minisign public keys and signatures, and checking a package against them (Ed25519 through
// OpenSSL 3).
//
// A public key is given as Base64 of its key file: an "untrusted comment:" line, then a line
// of Base64 of "Ed", an 8-byte key id and the 32-byte Ed25519 key. A signature is given as
// Base64 of its .minisig text: an "untrusted comment:" line; Base64 of the algorithm ("ED":
// Ed25519 over the BLAKE2b-512 hash of the file; legacy "Ed": over the file itself), the key
// id and the 64-byte signature; a "trusted comment: " line; Base64 of the global signature
// over the 64 signature bytes followed by the trusted comment's text. Every Base64 is strict.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace orvek::updater {

using KeyId = std::array<std::uint8_t, 8>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class SignatureAlgorithm { hashed, legacy };

struct Signature {
  SignatureAlgorithm algorithm = SignatureAlgorithm::hashed;
  KeyId key_id{};
  Ed25519Signature signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  Ed25519Signature global_signature{};
};

// Each answers the decoded value or a text saying what is wrong.
std::expected<PublicKey, std::string> decode_public_key(std::string_view base64_key_file);
std::expected<Signature, std::string> decode_signature(std::string_view base64_minisig);

// Succeeds only when the key ids are equal, the signature over `package` and the global
// signature both verify with `key`, and the trusted comment, split at tabs, holds exactly
// one "version:<v>" field whose v is `version` byte for byte. Otherwise a text naming the
// first check that failed.
std::expected<void, std::string> verify_package(std::span<const std::uint8_t> package, const PublicKey& key,
                                                const Signature& signature, std::string_view version);

// The same for the file open at `fd`, mapped into memory rather than read.
std::expected<void, std::string> verify_package_file(int fd, const PublicKey& key, const Signature& signature,
                                                     std::string_view version);

}  // namespace orvek::updater
