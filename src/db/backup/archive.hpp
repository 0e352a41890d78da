// The backup archive: a plaintext copy of the database and its manifest, sealed with
// AES-256-GCM under a key that Argon2id derives from the user's passphrase.
//
//   offset  size  field (integers little-endian)
//   0       9     "ORVEKBAK1"
//   9       2     archive version, 1
//   11      4     m_cost (KiB)       15  4  t_cost       19  4  p_cost
//   23      16    salt               39  12 nonce
//   51      8     L, the sealed payload's length including its 16-byte tag
//   59      L     sealed payload; the first 51 bytes are its associated data
//
// Payload: M (u32), the manifest's M bytes of compact JSON, D (u64), the D database bytes.
// Failures are the bare code texts of backup_texts.hpp and carry no detail.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvek::db::backup {

inline constexpr std::string_view kArchiveMagic = "ORVEKBAK1";
inline constexpr std::uint16_t kArchiveVersion = 1;
inline constexpr std::size_t kHeaderSize = 51;  // magic to nonce: the associated data
inline constexpr std::size_t kPayloadOffset = 59;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::uint64_t kSmallestArchive = 80;
inline constexpr std::uint64_t kLargestArchive = 536870912;  // 512 MiB

inline constexpr std::uint32_t kWriterMemoryCost = 19456;
inline constexpr std::uint32_t kWriterTimeCost = 2;
inline constexpr std::uint32_t kWriterLanes = 1;
// The most a header may ask of the key derivation.
inline constexpr std::uint32_t kMaxMemoryCost = 262144;
inline constexpr std::uint32_t kMaxTimeCost = 10;
inline constexpr std::uint32_t kMaxLanes = 4;

inline constexpr std::string_view kManifestApp = "orvekchat";

struct Manifest {
  std::uint16_t format = 1;
  std::string app{kManifestApp};
  std::uint32_t schema_version = 0;
  std::uint64_t created_unix_ms = 0;
  std::int64_t conversations = 0;
  std::int64_t messages = 0;
  std::int64_t documents = 0;
  std::int64_t chunks = 0;
  bool includes_original_files = false;
  bool includes_model_weights = false;

  bool operator==(const Manifest&) const = default;
};

struct DecodedBackup {
  Manifest manifest;
  std::string database;  // the D bytes of the plaintext database copy
};

using BackupKey = std::array<unsigned char, 32>;

// Argon2id v0x13, 32-byte output, no secret and no associated data. Fails for t_cost 0,
// m_cost below 8 or below 8 × p_cost, and whatever else the derivation itself refuses.
std::expected<BackupKey, std::string> derive_backup_key(std::string_view passphrase,
                                                        const std::array<unsigned char, kSaltSize>& salt,
                                                        std::uint32_t m_cost, std::uint32_t t_cost,
                                                        std::uint32_t p_cost);

// The manifest as the writer stores it: compact, keys in declaration order.
std::string serialize_manifest(const Manifest& manifest);

// The manifest read back, or nothing when a key is missing, doubled, of the wrong kind or
// out of its field's range. Keys of no field are ignored.
std::expected<Manifest, std::string> parse_manifest(std::string_view bytes);

// The size of the archive that encode_backup_archive would make.
std::uint64_t archive_size_for(std::size_t manifest_bytes, std::uint64_t database_bytes);

// A fresh salt and nonce every call; the passphrase is used exactly as given.
std::expected<std::string, std::string> encode_backup_archive(const Manifest& manifest, std::string_view database,
                                                              std::string_view passphrase);

// Reads and checks an archive file in the documented order; never changes a file. The
// file is read piece by piece as it is opened, so only the database copy is held whole.
std::expected<DecodedBackup, std::string> read_backup_archive(const std::filesystem::path& path,
                                                              std::string_view passphrase);

// What a restore needs to know before it takes the database offline: every check of
// read_backup_archive, in the same order with the same texts, without keeping the
// database copy; only its length and its first 16 bytes (or fewer, if it is shorter).
struct CheckedBackup {
  Manifest manifest;
  std::uint64_t database_size = 0;
  std::string database_prefix;
};
std::expected<CheckedBackup, std::string> check_backup_archive(const std::filesystem::path& path,
                                                               std::string_view passphrase);

// The checks after the file is read, on the archive's bytes: what read_backup_archive does
// once it holds them (steps from the size check on).
std::expected<DecodedBackup, std::string> decode_backup_archive(std::string_view archive,
                                                                std::string_view passphrase);

}  // namespace orvek::db::backup
