#include "db/backup/archive.hpp"

#include <argon2.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/strict_json.hpp"
#include "core/text.hpp"
#include "db/backup/backup_texts.hpp"

namespace orvek::db::backup {

namespace {

using Json = nlohmann::ordered_json;
using Failure = std::unexpected<std::string>;

Failure fail(std::string_view text) { return Failure(std::string(text)); }

template <typename T>
void put_le(std::string& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out.push_back(static_cast<char>(static_cast<unsigned char>(value >> (8 * i))));
  }
}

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
  BackupKey& key;
  ~KeyWipe() { OPENSSL_cleanse(key.data(), key.size()); }
};

struct CipherContext {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContextPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherContext>;

const auto* as_bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
auto* as_bytes(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

int as_int_length(std::size_t length) { return static_cast<int>(length); }

// Sealed payload: ciphertext followed by the tag. OpenSSL takes int lengths, so the
// writer, which has no size limit of its own, feeds the payload in pieces.
std::optional<std::string> seal(const BackupKey& key, std::string_view nonce, std::string_view associated,
                                std::string_view plaintext) {
  CipherContextPtr context(EVP_CIPHER_CTX_new());
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, as_int_length(nonce.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), as_bytes(nonce)) != 1) {
    return std::nullopt;
  }
  int written = 0;
  if (EVP_EncryptUpdate(context.get(), nullptr, &written, as_bytes(associated), as_int_length(associated.size())) !=
      1) {
    return std::nullopt;
  }
  std::string sealed(plaintext.size() + kTagSize, '\0');
  std::size_t done = 0;
  constexpr std::size_t kPiece = 1 << 26;
  while (done < plaintext.size()) {
    const std::size_t piece = std::min(kPiece, plaintext.size() - done);
    if (EVP_EncryptUpdate(context.get(), as_bytes(sealed) + done, &written, as_bytes(plaintext) + done,
                          as_int_length(piece)) != 1) {
      return std::nullopt;
    }
    done += static_cast<std::size_t>(written);
  }
  if (EVP_EncryptFinal_ex(context.get(), as_bytes(sealed) + done, &written) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, as_bytes(sealed) + plaintext.size()) != 1) {
    return std::nullopt;
  }
  return sealed;
}

// The opened payload, or nothing when the tag does not match.
std::optional<std::string> open_seal(const BackupKey& key, std::string_view nonce, std::string_view associated,
                                     std::string_view sealed) {
  if (sealed.size() < kTagSize) {
    return std::nullopt;
  }
  const std::string_view ciphertext = sealed.substr(0, sealed.size() - kTagSize);
  std::string tag(sealed.substr(ciphertext.size()));
  CipherContextPtr context(EVP_CIPHER_CTX_new());
  if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, as_int_length(nonce.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), as_bytes(nonce)) != 1) {
    return std::nullopt;
  }
  int written = 0;
  if (EVP_DecryptUpdate(context.get(), nullptr, &written, as_bytes(associated), as_int_length(associated.size())) !=
      1) {
    return std::nullopt;
  }
  std::string payload(ciphertext.size(), '\0');
  if (!ciphertext.empty() && EVP_DecryptUpdate(context.get(), as_bytes(payload), &written, as_bytes(ciphertext),
                                               as_int_length(ciphertext.size())) != 1) {
    return std::nullopt;
  }
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, as_bytes(tag)) != 1 ||
      EVP_DecryptFinal_ex(context.get(), as_bytes(payload) + written, &written) != 1) {
    return std::nullopt;
  }
  return payload;
}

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
  if (t_cost == 0 || m_cost < 8 || p_cost == 0 || static_cast<std::uint64_t>(m_cost) < 8ULL * p_cost) {
    return fail("the key derivation's costs are out of its limits");
  }
  BackupKey key{};
  const int rc = argon2id_hash_raw(t_cost, m_cost, p_cost, passphrase.data(), passphrase.size(), salt.data(),
                                   salt.size(), key.data(), key.size());
  if (rc != ARGON2_OK) {
    OPENSSL_cleanse(key.data(), key.size());
    return fail(argon2_error_message(rc));
  }
  return key;
}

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
  if (!format || !app || !schema || !created || !conversations || !messages || !documents || !chunks || !files ||
      !weights || !app->is_string() || !files->is_boolean() || !weights->is_boolean()) {
    return fail(kCorruptBackup);
  }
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

std::uint64_t archive_size_for(std::size_t manifest_bytes, std::uint64_t database_bytes) {
  return kPayloadOffset + kTagSize + 12 + manifest_bytes + database_bytes;
}

std::expected<std::string, std::string> encode_backup_archive(const Manifest& manifest, std::string_view database,
                                                              std::string_view passphrase) {
  const std::string manifest_text = serialize_manifest(manifest);
  if (manifest_text.size() > std::numeric_limits<std::uint32_t>::max()) {
    return fail(kBackupFailed);
  }
  std::string payload;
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
  auto sealed = seal(*key, nonce_text, header, payload);
  OPENSSL_cleanse(payload.data(), payload.size());
  if (!sealed) {
    return fail(kBackupFailed);
  }
  std::string archive = std::move(header);
  archive.reserve(kPayloadOffset + sealed->size());
  put_le(archive, static_cast<std::uint64_t>(sealed->size()));
  archive += *sealed;
  return archive;
}

std::expected<DecodedBackup, std::string> decode_backup_archive(std::string_view archive,
                                                                std::string_view passphrase) {
  if (trim_unicode_whitespace(passphrase).empty()) {
    return fail(kPasswordRequired);
  }
  const std::uint64_t size = archive.size();
  if (size < kSmallestArchive || size > kLargestArchive) {
    return fail(kCorruptBackup);
  }
  if (archive.substr(0, kArchiveMagic.size()) != kArchiveMagic) {
    return fail(kCorruptBackup);
  }
  if (get_le<std::uint16_t>(archive, 9) != kArchiveVersion) {
    return fail(kUnsupportedBackup);
  }
  const auto m_cost = get_le<std::uint32_t>(archive, 11);
  const auto t_cost = get_le<std::uint32_t>(archive, 15);
  const auto p_cost = get_le<std::uint32_t>(archive, 19);
  const auto sealed_length = get_le<std::uint64_t>(archive, 51);
  if (sealed_length != size - kPayloadOffset || m_cost > kMaxMemoryCost || t_cost > kMaxTimeCost || p_cost < 1 ||
      p_cost > kMaxLanes) {
    return fail(kCorruptBackup);
  }
  std::array<unsigned char, kSaltSize> salt{};
  for (std::size_t i = 0; i < kSaltSize; ++i) {
    salt[i] = static_cast<unsigned char>(archive[23 + i]);
  }
  auto key = derive_backup_key(passphrase, salt, m_cost, t_cost, p_cost);
  if (!key) {
    return fail(kBackupFailed);
  }
  std::optional<std::string> payload;
  {
    KeyWipe wipe{*key};
    payload = open_seal(*key, archive.substr(39, kNonceSize), archive.substr(0, kHeaderSize),
                        archive.substr(kPayloadOffset));
  }
  if (!payload) {
    return fail(kInvalidPassword);
  }
  const std::string_view plain(*payload);
  if (plain.size() < 12) {
    return fail(kCorruptBackup);
  }
  const std::uint64_t manifest_length = get_le<std::uint32_t>(plain, 0);
  if (plain.size() < manifest_length + 12) {
    return fail(kCorruptBackup);
  }
  auto manifest = parse_manifest(plain.substr(4, manifest_length));
  if (!manifest) {
    return fail(kCorruptBackup);
  }
  if (manifest->app != kManifestApp || manifest->includes_original_files || manifest->includes_model_weights) {
    return fail(kCorruptBackup);
  }
  const auto database_length = get_le<std::uint64_t>(plain, 4 + manifest_length);
  const std::string_view database = plain.substr(12 + manifest_length);
  if (database.size() != database_length) {
    return fail(kCorruptBackup);
  }
  if (manifest->format != 1) {
    return fail(kUnsupportedBackup);
  }
  return DecodedBackup{std::move(*manifest), std::string(database)};
}

std::expected<DecodedBackup, std::string> read_backup_archive(const std::filesystem::path& path,
                                                              std::string_view passphrase) {
  if (trim_unicode_whitespace(passphrase).empty()) {
    return fail(kPasswordRequired);
  }
  // Without blocking: a FIFO at the chosen path must not hang the command; only a regular
  // file is read, and O_NONBLOCK does not change how a regular file reads.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return fail(kCorruptBackup);
  }
  struct stat st {};
  // The size from the metadata first, so an oversized file is never read into memory.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(kSmallestArchive) ||
      st.st_size > static_cast<off_t>(kLargestArchive)) {
    ::close(fd);
    return fail(kCorruptBackup);
  }
  std::string archive(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < archive.size()) {
    const ssize_t got = ::read(fd, archive.data() + done, archive.size() - done);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  // A file that grew meanwhile: reading one more byte tells.
  char extra = 0;
  const bool grew = done == archive.size() && ::read(fd, &extra, 1) > 0;
  ::close(fd);
  if (done != archive.size() || grew) {
    return fail(kCorruptBackup);
  }
  return decode_backup_archive(archive, passphrase);
}

}  // namespace orvek::db::backup
