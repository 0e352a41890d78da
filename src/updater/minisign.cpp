/*
 * Decodes minisign public keys and signatures and checks an update package against them with
 * OpenSSL. Each decoder unwraps strict Base64, splits the text into lines, checks the line count,
 * the prefixes and the decoded sizes, and copies fixed-size fields into plain arrays.
 * verify_package then checks, in order, the key id, the global signature over the signature bytes
 * plus the trusted comment, the version named in that comment, and finally the package itself,
 * either hashed with BLAKE2b-512 or taken whole. verify_package_file maps a file into memory and
 * passes it to verify_package.
 */
#include "updater/minisign.hpp"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <openssl/evp.h>

#include "updater/strict_base64.hpp"

namespace orvek::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kVersionField = "version:";
// Hash input is fed in pieces of 1 MiB each.
constexpr std::size_t kHashPiece = 1 << 20;

// The lines of `text`, each ended by a line feed (the last one may lack it).
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // A final line feed adds no empty line: "a\n" gives one line, while "a\n\nb" gives "a", "" and
  // "b".
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& to, std::string_view from) {
  // Copies exactly N bytes, so `from` must hold at least N; every caller has already checked the
  // decoded size.
  std::memcpy(to.data(), from.data(), N);
}

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct MdFree {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};

// Any failure to build the key or the context, or to initialise verification, counts as not
// verified.
bool ed25519_verifies(const PublicKey& key, const Ed25519Signature& signature, const std::uint8_t* message,
                      std::size_t length) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
  if (!pkey || !context) return false;
  // No digest is named, because Ed25519 hashes internally and takes none.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Ed25519 is one-shot: the whole message in a single call.
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message, length) == 1;
}

std::optional<std::array<std::uint8_t, 64>> blake2b_512(std::span<const std::uint8_t> data) {
  std::unique_ptr<EVP_MD, MdFree> md(EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
  if (!md || !context || EVP_DigestInit_ex(context.get(), md.get(), nullptr) != 1) return std::nullopt;
  // For a 2.5 MiB package this makes three updates of 1 MiB, 1 MiB and 0.5 MiB.
  for (std::size_t at = 0; at < data.size(); at += kHashPiece) {
    const std::size_t piece = std::min(kHashPiece, data.size() - at);
    if (EVP_DigestUpdate(context.get(), data.data() + at, piece) != 1) return std::nullopt;
  }
  std::array<std::uint8_t, 64> digest{};
  unsigned int length = 0;
  // A digest of any length other than 64 bytes is treated as a failure.
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) return std::nullopt;
  return digest;
}

// True when the comment's tab-separated fields hold exactly one version field, naming `version`.
bool names_exactly_version(std::string_view comment, std::string_view version) {
  int fields = 0;
  bool equal = false;
  for (;;) {
    const auto tab = comment.find('\t');
    const std::string_view field = comment.substr(0, tab);
    if (field.starts_with(kVersionField)) {
      ++fields;
      equal = field.substr(kVersionField.size()) == version;
    }
    if (tab == std::string_view::npos) break;
    comment.remove_prefix(tab + 1);
  }
  return fields == 1 && equal;
}

}  // namespace

std::expected<PublicKey, std::string> decode_public_key(std::string_view base64_key_file) {
  const auto file = decode_strict_base64(base64_key_file);
  if (!file) return std::unexpected(std::string("the update key is not Base64"));
  const auto lines = lines_of(*file);
  // Exactly two lines are required, and a single trailing line feed still counts as two.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return std::unexpected(std::string("the update key is not a minisign public key file"));
  }
  const auto key = decode_strict_base64(lines[1]);
  // 42 bytes = 2 for "Ed" + 8 for the key id + 32 for the key; the offsets below follow that
  // layout.
  if (!key || key->size() != 42 || !key->starts_with("Ed")) {
    return std::unexpected(std::string("the update key's key line is not an Ed25519 public key"));
  }
  PublicKey decoded;
  copy_bytes(decoded.key_id, std::string_view(*key).substr(2, 8));
  copy_bytes(decoded.key, std::string_view(*key).substr(10, 32));
  return decoded;
}

std::expected<Signature, std::string> decode_signature(std::string_view base64_minisig) {
  const auto file = decode_strict_base64(base64_minisig);
  if (!file) return std::unexpected(std::string("the update signature is not Base64"));
  const auto lines = lines_of(*file);
  // Exactly four lines: the untrusted comment, the signature, the trusted comment and the global
  // signature.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected(std::string("the update signature is not a minisign signature file"));
  }
  const auto signature = decode_strict_base64(lines[1]);
  // 74 bytes = 2 for the algorithm + 8 for the key id + 64 for the signature; only "ED" and "Ed"
  // are accepted.
  if (!signature || signature->size() != 74 || !(signature->starts_with("ED") || signature->starts_with("Ed"))) {
    return std::unexpected(std::string("the update signature's signature line is not an Ed25519 signature"));
  }
  const auto global = decode_strict_base64(lines[3]);
  if (!global || global->size() != 64) {
    return std::unexpected(std::string("the update signature's global signature is not an Ed25519 signature"));
  }
  Signature decoded;
  decoded.algorithm = signature->starts_with("ED") ? SignatureAlgorithm::hashed : SignatureAlgorithm::legacy;
  copy_bytes(decoded.key_id, std::string_view(*signature).substr(2, 8));
  copy_bytes(decoded.signature, std::string_view(*signature).substr(10, 64));
  // The trusted comment is kept as text, without the prefix and without the line feed, because the
  // global signature covers exactly that text.
  decoded.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_bytes(decoded.global_signature, *global);
  return decoded;
}

// The version is checked only after the global signature has verified, so the trusted comment it
// reads is the one the key signed.
std::expected<void, std::string> verify_package(std::span<const std::uint8_t> package, const PublicKey& key,
                                                const Signature& signature, std::string_view version) {
  if (signature.key_id != key.key_id) return std::unexpected(std::string("the update was signed with another key"));

  // The global message is the 64 raw signature bytes followed by the trusted comment text.
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verifies(key, signature.global_signature, global_message.data(), global_message.size())) {
    return std::unexpected(std::string("the update signature's trusted comment does not verify"));
  }
  if (!names_exactly_version(signature.trusted_comment, version)) {
    return std::unexpected("the update signature is not for version " + std::string(version));
  }

  bool verified = false;
  // "ED" signatures cover the 64-byte BLAKE2b-512 digest of the package, and legacy ones cover the
  // package bytes.
  if (signature.algorithm == SignatureAlgorithm::hashed) {
    const auto digest = blake2b_512(package);
    if (!digest) return std::unexpected(std::string("the update package could not be hashed"));
    verified = ed25519_verifies(key, signature.signature, digest->data(), digest->size());
  } else {
    verified = ed25519_verifies(key, signature.signature, package.data(), package.size());
  }
  if (!verified) return std::unexpected(std::string("the update package does not match its signature"));
  return {};
}

std::expected<void, std::string> verify_package_file(int fd, const PublicKey& key, const Signature& signature,
                                                     std::string_view version) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::unexpected(std::string("the update package cannot be read"));
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  // An empty file is verified as an empty span without mapping it, since mmap refuses a length of
  // zero.
  if (size == 0) return verify_package({}, key, signature, version);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) return std::unexpected(std::string("the update package cannot be read"));
  // The mapping is unmapped only after verify_package has returned, since the span points into it.
  auto verified = verify_package({static_cast<const std::uint8_t*>(mapped), size}, key, signature, version);
  ::munmap(mapped, size);
  return verified;
}

}  // namespace orvek::updater
