/*
 * Encrypts and decrypts the backup archive described in archive.hpp. Writing builds the payload
 * (M, manifest JSON, D, database), derives a key with Argon2id from a fresh salt and seals the
 * payload with AES-256-GCM, using the 51-byte header as associated data. Reading pulls bytes
 * through an ArchiveSource (an in-memory view or a file read in pieces): decode_archive checks the
 * header, derives the key from the header's costs, and open_seal decrypts into a head part and a
 * database part before it verifies the tag. Only after the tag matches are the manifest parsed and
 * the lengths cross-checked. The three public readers differ only in their source and in whether
 * the database copy is kept whole or only its prefix.
 */
#include "db/backup/archive.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/regular_file.hpp"
#include "core/strict_json.hpp"
#include "core/text.hpp"
#include "db/backup/backup_texts.hpp"

namespace orvek::db::backup {

namespace {

using Json = nlohmann::ordered_json;
using Failure = std::unexpected<std::string>;

// Wraps a fixed text as the failure value that every function here returns.
Failure fail(std::string_view text) { return Failure(std::string(text)); }

// Appends the value's bytes least significant first; for example, a uint16 of 0x0102 appends 0x02
// and then 0x01.
template <typename T>
void put_le(std::string& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out.push_back(static_cast<char>(static_cast<unsigned char>(value >> (8 * i))));
  }
}

// Reads sizeof(T) bytes from `at` with no bounds check, so the caller must know that they exist.
// Each byte goes through unsigned char before widening, so a high byte is not sign-extended into
// the upper bits.
template <typename T>
T get_le(std::string_view bytes, std::size_t at) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    value |= static_cast<T>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

// Wipes the derived key on every path out of the scope that holds it.
struct KeyWipe {
  // A reference: the key must outlive the guard, and the wipe happens when the guard's scope ends.
  BackupKey& key;
  ~KeyWipe() { OPENSSL_cleanse(key.data(), key.size()); }
};

// Deleter that lets unique_ptr free the OpenSSL context on each early return of seal and
// open_seal.
struct CipherContext {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContextPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherContext>;

// OpenSSL takes unsigned char pointers; these view a string's storage without copying it.
const auto* as_bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
auto* as_bytes(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

// Callers pass only small lengths (the 12-byte nonce, the 51-byte header, and pieces of at most 64
// MiB or 1 MiB), so the narrowing does not truncate.
int as_int_length(std::size_t length) { return static_cast<int>(length); }

// Sealed payload: ciphertext followed by the tag. OpenSSL takes int lengths, so the
// writer, which has no size limit of its own, feeds the payload in pieces.
std::optional<std::string> seal(const BackupKey& key, std::string_view nonce, std::string_view associated,
                                std::string_view plaintext) {
  // The nonce length must be set after the cipher is chosen and before the key and nonce are
  // loaded, because GCM fixes the IV length before it takes the IV. Any failing step gives
  // nullopt.
  CipherContextPtr context(EVP_CIPHER_CTX_new());
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, as_int_length(nonce.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), as_bytes(nonce)) != 1) {
    return std::nullopt;
  }
  int written = 0;
  // With a null output buffer, the update only feeds associated data: the header is authenticated
  // but not encrypted.
  if (EVP_EncryptUpdate(context.get(), nullptr, &written, as_bytes(associated), as_int_length(associated.size())) !=
      1) {
    return std::nullopt;
  }
  // GCM ciphertext is as long as the plaintext, so the 16 extra bytes at the end hold the tag.
  std::string sealed(plaintext.size() + kTagSize, '\0');
  std::size_t done = 0;
  // 64 MiB pieces keep each length within int; a 100 MiB payload goes through as 64 MiB and then
  // 36 MiB.
  constexpr std::size_t kPiece = 1 << 26;
  while (done < plaintext.size()) {
    const std::size_t piece = std::min(kPiece, plaintext.size() - done);
    if (EVP_EncryptUpdate(context.get(), as_bytes(sealed) + done, &written, as_bytes(plaintext) + done,
                          as_int_length(piece)) != 1) {
      return std::nullopt;
    }
    // For GCM, `written` equals the piece length, so `done` indexes both buffers alike.
    done += static_cast<std::size_t>(written);
  }
  // The final call writes no bytes for GCM, and the tag then goes directly after the ciphertext,
  // at plaintext.size().
  if (EVP_EncryptFinal_ex(context.get(), as_bytes(sealed) + done, &written) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, as_bytes(sealed) + plaintext.size()) != 1) {
    return std::nullopt;
  }
  return sealed;
}

// The archive's bytes in order, from memory or read from the file piece by piece, so that
// a restore never holds the sealed archive and its opened payload at the same time.
class ArchiveSource {
 public:
  virtual ~ArchiveSource() = default;
  // The next `length` bytes (at most kSourcePiece), valid until the next call; null when
  // the archive ends early or cannot be read.
  virtual const unsigned char* next(std::size_t length) = 0;
  // True when nothing follows the bytes taken so far.
  virtual bool at_end() = 0;
};

// 1 MiB is both FileSource's buffer size and the largest request that open_seal makes, so next()
// never reads past the buffer.
constexpr std::size_t kSourcePiece = std::size_t{1} << 20;

class MemorySource final : public ArchiveSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  const unsigned char* next(std::size_t length) override {
    // Comparing against the remaining count avoids the overflow that taken_ + length could cause.
    if (length > bytes_.size() - taken_) {
      return nullptr;
    }
    // The pointer is into the caller's archive, which must outlive the source.
    const auto* at = as_bytes(bytes_) + taken_;
    taken_ += length;
    return at;
  }
  bool at_end() override { return taken_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  std::size_t taken_ = 0;
};

class FileSource final : public ArchiveSource {
 public:
  // One buffer is reused, so each next() invalidates the pointer that the previous call returned.
  explicit FileSource(int fd) : fd_(fd), buffer_(kSourcePiece) {}
  const unsigned char* next(std::size_t length) override {
    std::size_t done = 0;
    while (done < length) {
      // Short reads are looped until `length` bytes arrive, and EINTR is retried. End of file or
      // an error gives null, which open_seal reports as kUnreadable.
      const ssize_t got = ::read(fd_, buffer_.data() + done, length - done);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        return nullptr;
      }
      done += static_cast<std::size_t>(got);
    }
    return buffer_.data();
  }
  // A file that grew while it was read: one more byte tells.
  bool at_end() override {
    unsigned char extra = 0;
    ssize_t got = 0;
    do {
      // A byte that is read is consumed, but the archive is rejected in that case anyway. A read
      // error also counts as not at the end.
      got = ::read(fd_, &extra, 1);
    } while (got < 0 && errno == EINTR);
    return got == 0;
  }

 private:
  // Borrowed: the caller's file object closes it, not FileSource.
  int fd_;
  std::vector<unsigned char> buffer_;
};

// Whether the opened payload keeps the database copy, or only its first bytes (enough to
// see the SQLite header) and its length.
enum class DatabaseCopy { kKept, kPrefixOnly };
// The SQLite file header begins with a 16-byte string, so this prefix is enough to recognise it.
constexpr std::size_t kDatabasePrefix = 16;

// The opened payload in two parts: everything before the database copy (M, the manifest
// and D) and the database copy itself, decrypted straight into its own buffer. The split
// follows the M that the first four bytes give before the tag is checked; a wrong M only
// moves the split, and no part is used unless the tag matches.
struct OpenedPayload {
  std::string head;
  std::string database;  // all of it, or its first kDatabasePrefix bytes
  std::uint64_t database_size = 0;
};

// kUnreadable covers a source that ended early, had trailing bytes or failed to read. kTagMismatch
// covers any cipher failure, including a wrong key.
enum class OpenFailure { kUnreadable, kTagMismatch };

// Decrypts in stages: up to 4 bytes to learn M, the rest of the head, then the database region
// (kept or dropped), and then it reads the tag. It checks that nothing follows the tag before it
// verifies the tag. For example, with L 1000 and M 200, the ciphertext is 984 bytes, the head 212
// and the database 772.
std::expected<OpenedPayload, OpenFailure> open_seal(const BackupKey& key, std::string_view nonce,
                                                    std::string_view associated, std::uint64_t sealed_length,
                                                    ArchiveSource& source, DatabaseCopy copy) {
  // Keeps the subtraction below from wrapping.
  if (sealed_length < kTagSize) {
    return std::unexpected(OpenFailure::kTagMismatch);
  }
  const std::uint64_t ciphertext_length = sealed_length - kTagSize;
  CipherContextPtr context(EVP_CIPHER_CTX_new());
  if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, as_int_length(nonce.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), as_bytes(nonce)) != 1) {
    return std::unexpected(OpenFailure::kTagMismatch);
  }
  int written = 0;
  if (EVP_DecryptUpdate(context.get(), nullptr, &written, as_bytes(associated), as_int_length(associated.size())) !=
      1) {
    return std::unexpected(OpenFailure::kTagMismatch);
  }
  // The first failure, shared by both lambdas; it stops further decryption.
  std::optional<OpenFailure> failure;
  // Scratch space for dropped plaintext, never more than kSourcePiece bytes.
  std::vector<unsigned char> discarded;
  // Decrypts the next `length` sealed bytes to `out`, or drops them when `out` is null.
  const auto decrypt = [&](unsigned char* out, std::uint64_t length) {
    for (std::uint64_t done = 0; done < length && !failure;) {
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kSourcePiece, length - done));
      const unsigned char* in = source.next(piece);
      if (in == nullptr) {
        failure = OpenFailure::kUnreadable;
        break;
      }
      if (out == nullptr) {
        discarded.resize(piece);
      }
      // Dropped bytes still go through the cipher, because the tag covers every ciphertext byte
      // and its check needs all of them.
      if (EVP_DecryptUpdate(context.get(), out != nullptr ? out + done : discarded.data(), &written, in,
                            as_int_length(piece)) != 1) {
        failure = OpenFailure::kTagMismatch;
      }
      done += piece;
    }
    return !failure;
  };
  // Appends the next `length` decrypted bytes to `text`, written in place (not zero-filled).
  // The size given to the operation may be the new capacity (g++ 12), so the new length is
  // returned as computed here.
  const auto decrypt_onto = [&](std::string& text, std::uint64_t length) {
    const std::size_t start = text.size();
    const std::size_t end = start + static_cast<std::size_t>(length);
    // On failure the new size is `start`, so half-decrypted bytes are not counted in the string's
    // length.
    text.resize_and_overwrite(end, [&](char* data, std::size_t) {
      return decrypt(reinterpret_cast<unsigned char*>(data) + start, length) ? end : start;
    });
    return !failure;
  };

  OpenedPayload payload;
  // A ciphertext under 4 bytes has no full M; in that case the whole ciphertext becomes the head.
  const std::uint64_t length_field = std::min<std::uint64_t>(4, ciphertext_length);
  if (!decrypt_onto(payload.head, length_field)) {
    return std::unexpected(*failure);
  }
  std::uint64_t head_size = ciphertext_length;
  if (length_field == 4) {
    // The head is 4 + M + 8 bytes, capped at the ciphertext. The widening before the addition
    // stops a 32-bit M near its maximum from wrapping.
    head_size = std::min<std::uint64_t>(ciphertext_length, 12 + std::uint64_t{get_le<std::uint32_t>(payload.head, 0)});
  }
  if (!decrypt_onto(payload.head, head_size - length_field)) {
    return std::unexpected(*failure);
  }
  // Whatever follows the head; it is compared with D only in decode_archive.
  payload.database_size = ciphertext_length - head_size;
  const std::uint64_t kept = copy == DatabaseCopy::kKept
                                 ? payload.database_size
                                 : std::min<std::uint64_t>(kDatabasePrefix, payload.database_size);
  // With kPrefixOnly and a 772-byte database, 16 bytes are kept and 756 are decrypted and dropped.
  if (!decrypt_onto(payload.database, kept) || !decrypt(nullptr, payload.database_size - kept)) {
    return std::unexpected(*failure);
  }
  const unsigned char* tag_bytes = source.next(kTagSize);
  if (tag_bytes == nullptr) {
    return std::unexpected(OpenFailure::kUnreadable);
  }
  std::array<unsigned char, kTagSize> tag{};
  std::copy(tag_bytes, tag_bytes + kTagSize, tag.begin());
  // Trailing bytes are rejected as unreadable before the tag is tested.
  if (!source.at_end()) {
    return std::unexpected(OpenFailure::kUnreadable);
  }
  // GCM's final call writes no plaintext, so one block is room enough. It returns 1 only when the
  // computed tag equals the stored one.
  unsigned char final_block[16];
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(context.get(), final_block, &written) != 1) {
    return std::unexpected(OpenFailure::kTagMismatch);
  }
  return payload;
}

// Accepts a JSON integer of either storage kind in 0 to largest. A float, a negative number or a
// non-number gives nothing; 70000 against a largest of 65535 does too.
std::optional<std::uint64_t> unsigned_value(const Json& value, std::uint64_t largest) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    return number <= largest ? std::optional(number) : std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number >= 0 && static_cast<std::uint64_t>(number) <= largest) {
      return static_cast<std::uint64_t>(number);
    }
  }
  return std::nullopt;
}

// Any int64 is accepted, negative counts included. An unsigned value above INT64_MAX is rejected.
std::optional<std::int64_t> signed_value(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  return std::nullopt;
}

}  // namespace

std::expected<BackupKey, std::string> derive_backup_key(std::string_view passphrase,
                                                        const std::array<unsigned char, kSaltSize>& salt,
                                                        std::uint32_t m_cost, std::uint32_t t_cost,
                                                        std::uint32_t p_cost) {
  // Checks the Argon2 minimums before the call. 8ULL widens the product, so a large p_cost cannot
  // overflow; for example, p_cost 4 needs an m_cost of at least 32.
  if (t_cost == 0 || m_cost < 8 || p_cost == 0 || static_cast<std::uint64_t>(m_cost) < 8ULL * p_cost) {
    return fail("the key derivation's costs are out of its limits");
  }
  BackupKey key{};
  const int rc = argon2id_hash_raw(t_cost, m_cost, p_cost, passphrase.data(), passphrase.size(), salt.data(),
                                   salt.size(), key.data(), key.size());
  if (rc != ARGON2_OK) {
    // The buffer is wiped even on failure, since the call may have written part of it.
    OPENSSL_cleanse(key.data(), key.size());
    return fail(argon2_error_message(rc));
  }
  return key;
}

// ordered_json keeps insertion order, so keys come out in the order written here. The indent -1
// makes the output compact, and the replace handler turns invalid UTF-8 in `app` into U+FFFD
// instead of throwing.
std::string serialize_manifest(const Manifest& manifest) {
  Json json = Json::object();
  json["format"] = manifest.format;
  json["app"] = manifest.app;
  json["schema_version"] = manifest.schema_version;
  json["created_unix_ms"] = manifest.created_unix_ms;
  json["conversations"] = manifest.conversations;
  json["messages"] = manifest.messages;
  json["documents"] = manifest.documents;
  json["chunks"] = manifest.chunks;
  json["includes_original_files"] = manifest.includes_original_files;
  json["includes_model_weights"] = manifest.includes_model_weights;
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::expected<Manifest, std::string> parse_manifest(std::string_view bytes) {
  // Invalid UTF-8 is rejected before any parsing.
  if (!is_valid_utf8(bytes)) {
    return fail(kCorruptBackup);
  }
  auto parsed = parse_strict_json(bytes);
  if (!parsed || !parsed->is_object()) {
    return fail(kCorruptBackup);
  }
  const Json& json = *parsed;
  const auto field = [&](const char* key) -> const Json* {
    const auto found = json.find(key);
    return found == json.end() ? nullptr : &*found;
  };
  const Json* format = field("format");
  const Json* app = field("app");
  const Json* schema = field("schema_version");
  const Json* created = field("created_unix_ms");
  const Json* conversations = field("conversations");
  const Json* messages = field("messages");
  const Json* documents = field("documents");
  const Json* chunks = field("chunks");
  const Json* files = field("includes_original_files");
  const Json* weights = field("includes_model_weights");
  // All ten keys are required, and `app` and the two flags are checked for type here. The numbers
  // are checked below.
  if (!format || !app || !schema || !created || !conversations || !messages || !documents || !chunks || !files ||
      !weights || !app->is_string() || !files->is_boolean() || !weights->is_boolean()) {
    return fail(kCorruptBackup);
  }
  // format must fit in uint16 and schema_version in uint32. The four counts only need to fit in
  // int64.
  const auto format_value = unsigned_value(*format, std::numeric_limits<std::uint16_t>::max());
  const auto schema_value = unsigned_value(*schema, std::numeric_limits<std::uint32_t>::max());
  const auto created_value = unsigned_value(*created, std::numeric_limits<std::uint64_t>::max());
  const auto conversations_value = signed_value(*conversations);
  const auto messages_value = signed_value(*messages);
  const auto documents_value = signed_value(*documents);
  const auto chunks_value = signed_value(*chunks);
  if (!format_value || !schema_value || !created_value || !conversations_value || !messages_value ||
      !documents_value || !chunks_value) {
    return fail(kCorruptBackup);
  }
  return Manifest{
      .format = static_cast<std::uint16_t>(*format_value),
      .app = app->get<std::string>(),
      .schema_version = static_cast<std::uint32_t>(*schema_value),
      .created_unix_ms = *created_value,
      .conversations = *conversations_value,
      .messages = *messages_value,
      .documents = *documents_value,
      .chunks = *chunks_value,
      .includes_original_files = files->get<bool>(),
      .includes_model_weights = weights->get<bool>(),
  };
}

// 59 header bytes, 16 tag bytes and 12 bytes for M and D, plus both bodies. For example, a
// 200-byte manifest and a 1000-byte database give 1287.
std::uint64_t archive_size_for(std::size_t manifest_bytes, std::uint64_t database_bytes) {
  return kPayloadOffset + kTagSize + 12 + manifest_bytes + database_bytes;
}

std::expected<std::string, std::string> encode_backup_archive(const Manifest& manifest, std::string_view database,
                                                              std::string_view passphrase) {
  const std::string manifest_text = serialize_manifest(manifest);
  // M is stored as a u32.
  if (manifest_text.size() > std::numeric_limits<std::uint32_t>::max()) {
    return fail(kBackupFailed);
  }
  std::string payload;
  // One reservation keeps the whole plaintext in the single buffer that is cleansed after sealing.
  payload.reserve(12 + manifest_text.size() + database.size());
  put_le(payload, static_cast<std::uint32_t>(manifest_text.size()));
  payload += manifest_text;
  put_le(payload, static_cast<std::uint64_t>(database.size()));
  payload += database;

  std::array<unsigned char, kSaltSize> salt{};
  std::array<unsigned char, kNonceSize> nonce{};
  if (RAND_bytes(salt.data(), salt.size()) != 1 || RAND_bytes(nonce.data(), nonce.size()) != 1) {
    return fail(kBackupFailed);
  }
  // 9 magic + 2 version + 3 × 4 costs + 16 salt + 12 nonce = 51 bytes, the associated data. The
  // writer constants are uint32, so each takes 4 bytes.
  std::string header(kArchiveMagic);
  put_le(header, kArchiveVersion);
  put_le(header, kWriterMemoryCost);
  put_le(header, kWriterTimeCost);
  put_le(header, kWriterLanes);
  header.append(reinterpret_cast<const char*>(salt.data()), salt.size());
  header.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());

  auto key = derive_backup_key(passphrase, salt, kWriterMemoryCost, kWriterTimeCost, kWriterLanes);
  if (!key) {
    return fail(kBackupFailed);
  }
  KeyWipe wipe{*key};
  const std::string_view nonce_text(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  // L is appended only after sealing, so it is not authenticated; readers check it against the
  // file size instead.
  auto sealed = seal(*key, nonce_text, header, payload);
  // The plaintext is wiped whether or not sealing succeeded.
  OPENSSL_cleanse(payload.data(), payload.size());
  if (!sealed) {
    return fail(kBackupFailed);
  }
  std::string archive = std::move(header);
  archive.reserve(kPayloadOffset + sealed->size());
  // L is the payload length plus the 16-byte tag.
  put_le(archive, static_cast<std::uint64_t>(sealed->size()));
  archive += *sealed;
  return archive;
}

namespace {

// Reading steps 3 to 13 on an archive of `size` bytes whose bytes come from `source`.
std::expected<OpenedPayload, std::string> decode_archive(std::uint64_t size, ArchiveSource& source,
                                                        std::string_view passphrase, DatabaseCopy copy,
                                                        Manifest& manifest_out) {
  // Size bounds are checked before any byte is read or the key derived.
  if (size < kSmallestArchive || size > kLargestArchive) {
    return fail(kCorruptBackup);
  }
  const unsigned char* header_bytes = source.next(kPayloadOffset);
  if (header_bytes == nullptr) {
    return fail(kCorruptBackup);
  }
  const std::string header(reinterpret_cast<const char*>(header_bytes), kPayloadOffset);
  if (std::string_view(header).substr(0, kArchiveMagic.size()) != kArchiveMagic) {
    return fail(kCorruptBackup);
  }
  // The version field at offset 9; a different version is reported as unsupported rather than
  // corrupt.
  if (get_le<std::uint16_t>(header, 9) != kArchiveVersion) {
    return fail(kUnsupportedBackup);
  }
  const auto m_cost = get_le<std::uint32_t>(header, 11);
  const auto t_cost = get_le<std::uint32_t>(header, 15);
  const auto p_cost = get_le<std::uint32_t>(header, 19);
  const auto sealed_length = get_le<std::uint64_t>(header, 51);
  // L must equal the bytes after the header, so open_seal reads up to exactly the end. The cost
  // caps keep a header from asking for more than 256 MiB, 10 passes or 4 lanes; the other minimums
  // are left to derive_backup_key.
  if (sealed_length != size - kPayloadOffset || m_cost > kMaxMemoryCost || t_cost > kMaxTimeCost || p_cost < 1 ||
      p_cost > kMaxLanes) {
    return fail(kCorruptBackup);
  }
  std::array<unsigned char, kSaltSize> salt{};
  for (std::size_t i = 0; i < kSaltSize; ++i) {
    salt[i] = static_cast<unsigned char>(header[23 + i]);
  }
  auto key = derive_backup_key(passphrase, salt, m_cost, t_cost, p_cost);
  // A derivation failure is reported as a failed backup, not as corruption.
  if (!key) {
    return fail(kBackupFailed);
  }
  std::expected<OpenedPayload, OpenFailure> payload;
  {
    // The key is wiped when this block ends, before any parsing of the result.
    KeyWipe wipe{*key};
    // The nonce at offset 39, and the same 51 header bytes that seal authenticated.
    payload = open_seal(*key, std::string_view(header).substr(39, kNonceSize),
                        std::string_view(header).substr(0, kHeaderSize), sealed_length, source, copy);
  }
  if (!payload) {
    // Unreadable data means corruption; any cipher or tag failure is reported as a wrong password.
    return fail(payload.error() == OpenFailure::kUnreadable ? kCorruptBackup : kInvalidPassword);
  }
  const std::string_view head(payload->head);
  const std::uint64_t payload_size = head.size() + payload->database_size;
  // Fewer than 12 bytes cannot hold M and D.
  if (payload_size < 12) {
    return fail(kCorruptBackup);
  }
  const std::uint64_t manifest_length = get_le<std::uint32_t>(head, 0);
  // When the payload holds 12 + M bytes, open_seal split the head at exactly 12 + M, so the
  // manifest and D lie inside it.
  if (payload_size < manifest_length + 12) {
    return fail(kCorruptBackup);
  }
  // From here the head holds exactly M, the manifest and D.
  auto manifest = parse_manifest(head.substr(4, manifest_length));
  if (!manifest) {
    return fail(kCorruptBackup);
  }
  // Archives from another app, or any that claim original files or model weights, are rejected.
  if (manifest->app != kManifestApp || manifest->includes_original_files || manifest->includes_model_weights) {
    return fail(kCorruptBackup);
  }
  // D at offset 4 + M must match the bytes that actually followed the head.
  if (payload->database_size != get_le<std::uint64_t>(head, 4 + manifest_length)) {
    return fail(kCorruptBackup);
  }
  // format is checked last, so only an otherwise well-formed archive is reported as unsupported.
  if (manifest->format != 1) {
    return fail(kUnsupportedBackup);
  }
  // The output manifest is written only on success.
  manifest_out = std::move(*manifest);
  return std::move(*payload);
}

// Reading steps 1 to 13 on the file at `path`.
std::expected<OpenedPayload, std::string> read_archive_file(const std::filesystem::path& path,
                                                           std::string_view passphrase, DatabaseCopy copy,
                                                           Manifest& manifest) {
  // A passphrase of only whitespace is refused before the file is touched.
  if (trim_unicode_whitespace(passphrase).empty()) {
    return fail(kPasswordRequired);
  }
  // Only a regular file is opened: a FIFO at the chosen path would hang the command, and a
  // device may act on being opened.
  auto file = open_regular_file(path);
  if (!file) {
    return fail(kCorruptBackup);
  }
  struct stat st {};
  // The size from the metadata first, so an oversized file is never read.
  if (::fstat(file->get(), &st) != 0 || st.st_size < static_cast<off_t>(kSmallestArchive) ||
      st.st_size > static_cast<off_t>(kLargestArchive)) {
    return fail(kCorruptBackup);
  }
  // `file` outlives `source`, which keeps the descriptor open throughout decoding.
  FileSource source(file->get());
  return decode_archive(static_cast<std::uint64_t>(st.st_size), source, passphrase, copy, manifest);
}

}  // namespace

std::expected<DecodedBackup, std::string> decode_backup_archive(std::string_view archive,
                                                                std::string_view passphrase) {
  // The same passphrase check as the file path, so both paths give the same text.
  if (trim_unicode_whitespace(passphrase).empty()) {
    return fail(kPasswordRequired);
  }
  MemorySource source(archive);
  Manifest manifest;
  auto decoded = decode_archive(archive.size(), source, passphrase, DatabaseCopy::kKept, manifest);
  if (!decoded) {
    return std::unexpected(std::move(decoded.error()));
  }
  return DecodedBackup{std::move(manifest), std::move(decoded->database)};
}

std::expected<DecodedBackup, std::string> read_backup_archive(const std::filesystem::path& path,
                                                              std::string_view passphrase) {
  Manifest manifest;
  auto decoded = read_archive_file(path, passphrase, DatabaseCopy::kKept, manifest);
  if (!decoded) {
    return std::unexpected(std::move(decoded.error()));
  }
  return DecodedBackup{std::move(manifest), std::move(decoded->database)};
}

std::expected<CheckedBackup, std::string> check_backup_archive(const std::filesystem::path& path,
                                                               std::string_view passphrase) {
  Manifest manifest;
  auto decoded = read_archive_file(path, passphrase, DatabaseCopy::kPrefixOnly, manifest);
  if (!decoded) {
    return std::unexpected(std::move(decoded.error()));
  }
  // `database` holds only the prefix here, while database_size is the full length.
  return CheckedBackup{std::move(manifest), decoded->database_size, std::move(decoded->database)};
}

}  // namespace orvek::db::backup
