// Fuzz target for the update manifest reader and the minisign key and signature decoding.
//
// The input is four parts separated by NUL bytes: a manifest text, the Base64 of a public
// key file, the Base64 of a .minisig text, and the package bytes. Whatever they are, every
// reader answers without crashing; and when verification says a package is good, checks
// written here independently of it must agree: the key ids match, both Ed25519 signatures
// verify (over the BLAKE2b-512 hash for "ED", over the bytes for "Ed"), and the trusted
// comment holds exactly one version field naming the version asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>

#include "updater/manifest.hpp"
#include "updater/minisign.hpp"

namespace {

using namespace orvek::updater;

void require(bool holds) {
  if (!holds) std::abort();
}

std::vector<std::string_view> split(std::string_view input) {
  std::vector<std::string_view> parts;
  while (parts.size() < 3) {
    const auto nul = input.find('\0');
    if (nul == std::string_view::npos) break;
    parts.push_back(input.substr(0, nul));
    input.remove_prefix(nul + 1);
  }
  parts.push_back(input);
  while (parts.size() < 4) parts.emplace_back();
  return parts;
}

bool ed25519(const PublicKey& key, const Ed25519Signature& signature, const unsigned char* message, std::size_t size) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size());
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  const bool good = pkey != nullptr && context != nullptr &&
                    EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, pkey) == 1 &&
                    EVP_DigestVerify(context, signature.data(), signature.size(), message, size) == 1;
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(pkey);
  return good;
}

bool independently_good(std::string_view package, const PublicKey& key, const Signature& signature,
                        std::string_view version) {
  if (key.key_id != signature.key_id) return false;
  std::string global(signature.signature.begin(), signature.signature.end());
  global += signature.trusted_comment;
  if (!ed25519(key, signature.global_signature, reinterpret_cast<const unsigned char*>(global.data()), global.size())) {
    return false;
  }
  int versions = 0;
  bool named = false;
  std::size_t from = 0;
  const std::string& comment = signature.trusted_comment;
  for (;;) {
    const auto tab = comment.find('\t', from);
    const std::string field = comment.substr(from, tab == std::string::npos ? std::string::npos : tab - from);
    if (field.rfind("version:", 0) == 0) {
      ++versions;
      named = field.substr(8) == version;
    }
    if (tab == std::string::npos) break;
    from = tab + 1;
  }
  if (versions != 1 || !named) return false;
  if (signature.algorithm == SignatureAlgorithm::legacy) {
    return ed25519(key, signature.signature, reinterpret_cast<const unsigned char*>(package.data()), package.size());
  }
  unsigned char digest[64];
  unsigned int length = 0;
  if (EVP_Digest(package.data(), package.size(), digest, &length, EVP_blake2b512(), nullptr) != 1) return false;
  return ed25519(key, signature.signature, digest, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = split(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto manifest = read_manifest(parts[0]);
  if (manifest) {
    require(!manifest->version.empty() && manifest->url.starts_with("https://") && !manifest->signature.empty());
    require(manifest->raw.is_object());
  }
  const auto key = decode_public_key(parts[1]);
  const auto signature = decode_signature(parts[2]);
  if (!key || !signature) return 0;
  const std::string_view version = manifest ? std::string_view(manifest->version) : parts[0];
  const std::span<const std::uint8_t> package(reinterpret_cast<const std::uint8_t*>(parts[3].data()), parts[3].size());
  if (verify_package(package, *key, *signature, version)) {
    require(independently_good(parts[3], *key, *signature, version));
  }
  return 0;
}
