// Fuzz target for the backup archive reader.
//
// The first input byte picks what the rest is:
//   even: a whole archive file, read as found (only cheap key-derivation costs are taken,
//         since a larger cost runs the same reader code, just slower);
//   odd:  a payload (M, manifest, D, database) that the target seals itself under a fixed
//         header, so the fuzzer reaches the manifest and length checks behind the tag.
// Whatever the input, the reader must fail with one of its bare codes or return a backup
// whose parts agree with what was sealed.
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "db/backup/archive.hpp"
#include "db/backup/backup_texts.hpp"

namespace {

using namespace orvek::db::backup;

constexpr std::string_view kPassphrase = "fuzz passphrase";
constexpr std::uint32_t kCheapMemoryCost = 256;
constexpr std::uint32_t kCheapTimeCost = 2;

void require(bool holds) {
  if (!holds) {
    std::abort();
  }
}

template <typename T>
void put_le(std::string& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out.push_back(static_cast<char>(static_cast<unsigned char>(value >> (8 * i))));
  }
}

std::uint32_t u32_at(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

// The fixed header: costs 8 KiB, one pass, one lane; salt and nonce all zero.
std::string fixed_header() {
  std::string header(kArchiveMagic);
  put_le(header, kArchiveVersion);
  put_le(header, std::uint32_t{8});
  put_le(header, std::uint32_t{1});
  put_le(header, std::uint32_t{1});
  header.append(kSaltSize + kNonceSize, '\0');
  return header;
}

const BackupKey& fixed_key() {
  static const BackupKey key = [] {
    auto derived = derive_backup_key(kPassphrase, {}, 8, 1, 1);
    require(derived.has_value());
    return *derived;
  }();
  return key;
}

std::string sealed_archive(std::string_view payload) {
  const std::string header = fixed_header();
  const auto* nonce = reinterpret_cast<const unsigned char*>(header.data() + 39);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                           EVP_CIPHER_CTX_free);
  std::string sealed(payload.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  int written = 0;
  require(context && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1);
  require(EVP_EncryptInit_ex(context.get(), nullptr, nullptr, fixed_key().data(), nonce) == 1);
  require(EVP_EncryptUpdate(context.get(), nullptr, &written, reinterpret_cast<const unsigned char*>(header.data()),
                            static_cast<int>(header.size())) == 1);
  require(EVP_EncryptUpdate(context.get(), out, &written, reinterpret_cast<const unsigned char*>(payload.data()),
                            static_cast<int>(payload.size())) == 1);
  require(EVP_EncryptFinal_ex(context.get(), out + written, &written) == 1);
  require(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + payload.size()) == 1);
  std::string archive = header;
  put_le(archive, static_cast<std::uint64_t>(sealed.size()));
  return archive + sealed;
}

bool is_reader_code(std::string_view text) {
  constexpr std::array kCodes{kPasswordRequired, kCorruptBackup, kUnsupportedBackup, kInvalidPassword, kBackupFailed};
  return std::ranges::find(kCodes, text) != kCodes.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool seal_it = (data[0] & 1) != 0;
  if (!seal_it && rest.size() >= 23 && (u32_at(rest, 11) > kCheapMemoryCost || u32_at(rest, 15) > kCheapTimeCost)) {
    return -1;
  }
  const std::string archive = seal_it ? sealed_archive(rest) : std::string(rest);
  const auto decoded = decode_backup_archive(archive, kPassphrase);
  if (!decoded) {
    require(is_reader_code(decoded.error()));
    return 0;
  }
  require(decoded->manifest.app == kManifestApp && decoded->manifest.format == 1);
  require(parse_manifest(serialize_manifest(decoded->manifest)) == decoded->manifest);
  if (seal_it) {
    require(rest.ends_with(decoded->database));
    require(archive_size_for(rest.size() - 12 - decoded->database.size(), decoded->database.size()) ==
            archive.size());
  }
  return 0;
}
