// The backup archive against crafted files: every check of the reader in its order, the
// writer's round trip, the key derivation's known answer, and a decode by an independent
// implementation (Python's argon2-cffi and cryptography).
#include "db/backup/archive.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/unique_fd.hpp"
#include "db/backup/backup_texts.hpp"
#include "support/pseudo_terminals.hpp"
#include "support/temp_dir.hpp"

namespace orvek::db::backup {
namespace {

namespace fs = std::filesystem;

// Appends sizeof(T) bytes of value, lowest first; every integer field of a crafted archive is
// written this way.
template <typename T>
void put_le(std::string& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out.push_back(static_cast<char>(static_cast<unsigned char>(value >> (8 * i))));
  }
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A manifest with every key, in the order serialize_manifest writes them; cases change it by
// replacing text.
constexpr const char* kGoodManifest =
    R"({"format":1,"app":"orvekchat","schema_version":4,"created_unix_ms":1700000000000,"conversations":2,)"
    R"("messages":5,"documents":1,"chunks":3,"includes_original_files":false,"includes_model_weights":false})";
constexpr const char* kPassphrase = "correct horse";

// What goes into a crafted archive; each case changes one thing.
struct Craft {
  std::string manifest = kGoodManifest;
  // 15 bytes, the length that the two database-length cases miss by one in each direction.
  std::string database = "SQLite format 3";
  std::optional<std::uint64_t> declared_database_length;  // D as written, when it should lie
  std::uint16_t version = 1;
  std::uint32_t m_cost = 64;  // small costs keep the table fast; the reader takes the header's
  std::uint32_t t_cost = 1;
  std::uint32_t p_cost = 1;
  std::optional<std::string> raw_payload;  // replaces M, manifest, D, database
};

// Seals plain with AES-256-GCM under key and the 12-byte nonce, with aad authenticated but not
// encrypted. GCM adds no padding, so the ciphertext fills the first plain.size() bytes and the
// 16-byte tag is written after it.
std::string aes_gcm(const BackupKey& key, const std::string& nonce, const std::string& aad, const std::string& plain) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  int length = 0;
  std::string out(plain.size() + 16, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key.data(),
                     reinterpret_cast<const unsigned char*>(nonce.data()));
  EVP_EncryptUpdate(context, nullptr, &length, reinterpret_cast<const unsigned char*>(aad.data()),
                    static_cast<int>(aad.size()));
  EVP_EncryptUpdate(context, bytes, &length, reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(context, bytes + length, &length);
  EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, bytes + plain.size());
  EVP_CIPHER_CTX_free(context);
  return out;
}

// Builds a whole archive. The header holds the magic, the version in 2 bytes, the memory, time and
// lane costs in 4 bytes each, the salt and the nonce. The key comes from the fixed passphrase with
// the header's costs, and the payload is sealed with the header as associated data. The sealed
// length sits in 8 bytes between header and sealed bytes. Because the header is authenticated,
// changing any header byte after crafting fails the tag rather than the parse.
std::string craft(const Craft& c) {
  std::string payload;
  if (c.raw_payload) {
    payload = *c.raw_payload;
  } else {
    put_le(payload, static_cast<std::uint32_t>(c.manifest.size()));
    payload += c.manifest;
    put_le(payload, c.declared_database_length.value_or(c.database.size()));
    payload += c.database;
  }
  std::array<unsigned char, kSaltSize> salt{};
  // A fixed salt (0, 7, 14, …) and a fixed nonce make every crafted archive of the same Craft
  // identical.
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<unsigned char>(i * 7);
  const std::string nonce(12, '\x5a');
  std::string header(kArchiveMagic);
  put_le(header, c.version);
  put_le(header, c.m_cost);
  put_le(header, c.t_cost);
  put_le(header, c.p_cost);
  header.append(reinterpret_cast<const char*>(salt.data()), salt.size());
  header += nonce;
  BackupKey key{};
  // When the derivation refuses the costs, key stays value-initialised and the archive is still
  // written, so the reader's answer to those costs can be tested.
  if (auto derived = derive_backup_key(kPassphrase, salt, c.m_cost, c.t_cost, c.p_cost)) {
    key = *derived;
  }
  const std::string sealed = aes_gcm(key, nonce, header, payload);
  std::string archive = header;
  put_le(archive, static_cast<std::uint64_t>(sealed.size()));
  return archive + sealed;
}

// Overwrites the four bytes starting at offset at, lowest first.
void set_le32(std::string& archive, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) archive[at + i] = static_cast<char>(value >> (8 * i));
}

struct ReaderCase {
  const char* name;
  std::function<std::string()> archive;
  std::string_view expected;  // a failure text, or "" for success
};

// Each case writes its crafted file and reads it with the right passphrase, so the expected answer
// is the first check that the case fails.
class ArchiveReader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ArchiveReader, AnswersInItsOrder) {
  test::TempDir dir;
  const fs::path file = dir.path() / "case.obak";
  write_file(file, GetParam().archive());
  auto decoded = read_backup_archive(file, kPassphrase);
  if (GetParam().expected.empty()) {
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
  } else {
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), GetParam().expected);
  }
}

// A crafted archive whose only change is the manifest text.
std::string with_manifest(std::string manifest) {
  Craft c;
  c.manifest = std::move(manifest);
  return craft(c);
}

// Replaces the first occurrence of from with to.
std::string replace(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// The byte-flip cases hit the fields their names give: 15 the time cost, 30 the salt, 45 the
// nonce, 51 the sealed length, 70 the sealed bytes. TimeCost0 passes the reader's bounds, but the
// derivation refuses it, so it fails as backup_failed rather than corrupt. The version is checked
// before the length, unknown manifest keys are accepted, and the database-length cases declare 16
// and 14 for a 15-byte database.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveReader,
    ::testing::Values(
        ReaderCase{"Valid", [] { return craft({}); }, ""},
        ReaderCase{"Size79", [] { return craft({}).substr(0, 79); }, kCorruptBackup},
        ReaderCase{"BadMagic", [] { auto a = craft({}); a[0] = 'X'; return a; }, kCorruptBackup},
        ReaderCase{"VersionTwoEvenWithAWrongLength",
                   [] { Craft c; c.version = 2; auto a = craft(c); return a + "trailing"; }, kUnsupportedBackup},
        ReaderCase{"TimeCost11", [] { Craft c; c.t_cost = 11; return craft(c); }, kCorruptBackup},
        ReaderCase{"Lanes0", [] { Craft c; c.p_cost = 0; return craft(c); }, kCorruptBackup},
        ReaderCase{"Lanes5", [] { Craft c; c.p_cost = 5; return craft(c); }, kCorruptBackup},
        ReaderCase{"Memory262145", [] { Craft c; c.m_cost = 262145; return craft(c); }, kCorruptBackup},
        ReaderCase{"TimeCost0", [] { Craft c; c.t_cost = 0; return craft(c); }, kBackupFailed},
        ReaderCase{"LengthFieldChanged", [] { auto a = craft({}); a[51] ^= 1; return a; }, kCorruptBackup},
        ReaderCase{"SaltByteFlipped", [] { auto a = craft({}); a[30] ^= 1; return a; }, kInvalidPassword},
        ReaderCase{"NonceByteFlipped", [] { auto a = craft({}); a[45] ^= 1; return a; }, kInvalidPassword},
        ReaderCase{"CostChangedWithinBounds", [] { auto a = craft({}); set_le32(a, 15, 2); return a; },
                   kInvalidPassword},
        ReaderCase{"SealedByteFlipped", [] { auto a = craft({}); a[70] ^= 1; return a; }, kInvalidPassword},
        ReaderCase{"PayloadShorterThan12", [] { Craft c; c.raw_payload = std::string(21, 'x'); return craft(c); },
                   kCorruptBackup},
        ReaderCase{"ManifestLongerThanPayload",
                   [] { Craft c; c.raw_payload = std::string("\xff\0\0\0", 4) + std::string(30, ' '); return craft(c); },
                   kCorruptBackup},
        ReaderCase{"ManifestNotJson", [] { return with_manifest("{not json}"); }, kCorruptBackup},
        ReaderCase{"ManifestWithoutChunks", [] { return with_manifest(replace(kGoodManifest, R"("chunks":3,)", "")); },
                   kCorruptBackup},
        ReaderCase{"ChunksAsText", [] { return with_manifest(replace(kGoodManifest, R"("chunks":3)", R"("chunks":"3")")); },
                   kCorruptBackup},
        ReaderCase{"DuplicateKey",
                   [] { return with_manifest(replace(kGoodManifest, R"("chunks":3)", R"("chunks":3,"chunks":3)")); },
                   kCorruptBackup},
        ReaderCase{"SchemaVersionNegative",
                   [] { return with_manifest(replace(kGoodManifest, R"("schema_version":4)", R"("schema_version":-1)")); },
                   kCorruptBackup},
        ReaderCase{"FormatAsFloat",
                   [] { return with_manifest(replace(kGoodManifest, R"("format":1)", R"("format":1.0)")); },
                   kCorruptBackup},
        ReaderCase{"ExtraKeyAccepted", [] { return with_manifest(replace(kGoodManifest, "{", R"({"note":"x",)")); }, ""},
        ReaderCase{"OtherApp", [] { return with_manifest(replace(kGoodManifest, "orvekchat", "other")); },
                   kCorruptBackup},
        ReaderCase{"IncludesOriginalFiles",
                   [] { return with_manifest(replace(kGoodManifest, R"("includes_original_files":false)",
                                                     R"("includes_original_files":true)")); },
                   kCorruptBackup},
        ReaderCase{"Format2", [] { return with_manifest(replace(kGoodManifest, R"("format":1)", R"("format":2)")); },
                   kUnsupportedBackup},
        ReaderCase{"Format2OtherApp",
                   [] {
                     // Both changes at once: the other app is reported as corrupt ahead of the
                     // unsupported format.
                     return with_manifest(
                         replace(replace(kGoodManifest, R"("format":1)", R"("format":2)"), "orvekchat", "other"));
                   },
                   kCorruptBackup},
        ReaderCase{"DatabaseLengthPlusOne", [] { Craft c; c.declared_database_length = 16; return craft(c); },
                   kCorruptBackup},
        ReaderCase{"DatabaseLengthMinusOne", [] { Craft c; c.declared_database_length = 14; return craft(c); },
                   kCorruptBackup}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the size in the file's metadata exceeds kLargestArchive; the file is sparse, so the refusal
// must come from the size alone.
TEST(ArchiveReaderFile, SizeAboveTheLimitIsRefusedFromItsMetadata) {
  test::TempDir dir;
  const fs::path file = dir.path() / "huge.obak";
  write_file(file, craft({}));
  fs::resize_file(file, kLargestArchive + 1);  // sparse: nothing of it is read
  auto decoded = read_backup_archive(file, kPassphrase);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error(), kCorruptBackup);
}

TEST(ArchiveReaderFile, MissingFileAndBlankPassphrase) {
  test::TempDir dir;
  EXPECT_EQ(read_backup_archive(dir.path() / "none.obak", kPassphrase).error(), kCorruptBackup);
  // White space only: refused before the file is looked at, so a missing file does not matter.
  EXPECT_EQ(read_backup_archive(dir.path() / "none.obak", " \t\u00a0").error(), kPasswordRequired);
}

// Neither can be read as an archive; for the FIFO, getting an answer at all shows the reader did
// not wait for a writer to open it.
TEST(ArchiveReaderFile, ADirectoryOrAFifoIsCorruptWithoutWaiting) {
  test::TempDir dir;
  EXPECT_EQ(read_backup_archive(dir.path(), kPassphrase).error(), kCorruptBackup);
  const fs::path fifo = dir.path() / "pipe.obak";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_backup_archive(fifo, kPassphrase).error(), kCorruptBackup);
}

// /dev/ptmx would make a pseudo-terminal on being opened: it is refused unopened.
TEST(ArchiveReaderFile, ADeviceIsCorruptWithoutBeingOpened) {
  // The watch must first prove it notices a new terminal, or a count of zero below would show
  // nothing.
  test::PseudoTerminalWatch terminals;
  ASSERT_TRUE(terminals.sees_a_terminal_made());
  test::TempDir dir;
  fs::create_symlink("/dev/ptmx", dir.path() / "backup.obak");
  for (const fs::path& path : {fs::path("/dev/ptmx"), dir.path() / "backup.obak"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(read_backup_archive(path, kPassphrase).error(), kCorruptBackup);
    EXPECT_EQ(check_backup_archive(path, kPassphrase).error(), kCorruptBackup);
    EXPECT_EQ(terminals.made(), 0);
  }
}

// With salt bytes counting up from 0, 19456 KiB of memory, two passes and one lane, the key must
// match the stored hex exactly.
TEST(ArchiveKey, KnownAnswer) {
  std::array<unsigned char, kSaltSize> salt{};
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<unsigned char>(i);
  auto key = derive_backup_key("كلمة سر", salt, 19456, 2, 1);
  ASSERT_TRUE(key.has_value());
  std::string hex;
  for (unsigned char byte : *key) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  EXPECT_EQ(hex, "70315090aa2c55657eeeb04865d6de52fff168ced70c97e2067cfe803c820daf");
}

// The derivation needs at least one pass and at least 8 KiB of memory per lane: 7 with one lane
// and 31 with four lanes fall short, while 32 with four lanes is accepted.
TEST(ArchiveKey, RefusesCostsOutsideTheDerivationsLimits) {
  const std::array<unsigned char, kSaltSize> salt{};
  EXPECT_FALSE(derive_backup_key("p", salt, 64, 0, 1).has_value());
  EXPECT_FALSE(derive_backup_key("p", salt, 7, 1, 1).has_value());
  EXPECT_FALSE(derive_backup_key("p", salt, 31, 1, 4).has_value());
  EXPECT_TRUE(derive_backup_key("p", salt, 32, 1, 4).has_value());
}

Manifest sample_manifest() {
  Manifest manifest;
  manifest.schema_version = 4;
  manifest.created_unix_ms = 1765000000123;
  manifest.conversations = 3;
  manifest.messages = 10;
  manifest.documents = 1;
  manifest.chunks = 7;
  return manifest;
}

// The passphrase is used as typed, spaces included, so the trimmed form is refused. The archive's
// size matches archive_size_for, and bytes 23 to 50, holding the salt and nonce, differ between
// two encodings.
TEST(ArchiveWriter, RoundTripsAndTakesThePassphraseAsTyped) {
  test::TempDir dir;
  const std::string database = std::string("SQLite format 3\0", 16) + std::string(5000, '\x07');
  auto archive = encode_backup_archive(sample_manifest(), database, " secret ");
  ASSERT_TRUE(archive.has_value());
  EXPECT_EQ(archive->size(), archive_size_for(serialize_manifest(sample_manifest()).size(), database.size()));
  EXPECT_EQ(archive->substr(0, 9), "ORVEKBAK1");
  const fs::path file = dir.path() / "b.obak";
  write_file(file, *archive);

  auto decoded = read_backup_archive(file, " secret ");
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->manifest, sample_manifest());
  EXPECT_EQ(decoded->database, database);
  EXPECT_EQ(read_backup_archive(file, "secret").error(), kInvalidPassword);

  // A new salt and nonce every time.
  auto again = encode_backup_archive(sample_manifest(), database, " secret ");
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(archive->substr(23, 28), again->substr(23, 28));
}

TEST(ArchiveWriter, ManifestIsCompactWithKeysInOrder) {
  EXPECT_EQ(serialize_manifest(sample_manifest()),
            R"({"format":1,"app":"orvekchat","schema_version":4,"created_unix_ms":1765000000123,)"
            R"("conversations":3,"messages":10,"documents":1,"chunks":7,"includes_original_files":false,)"
            R"("includes_model_weights":false})");
}

// Runs the Python decoder with the archive path, the passphrase and an output path, then compares
// the database it wrote and the manifest it printed to standard output.
TEST(ArchiveWriter, AnIndependentImplementationDecodesIt) {
  test::TempDir dir;
  const std::string database = std::string("SQLite format 3\0", 16) + "independent bytes \xd9\x83";
  auto archive = encode_backup_archive(sample_manifest(), database, "كلمة سر");
  ASSERT_TRUE(archive.has_value());
  const fs::path file = dir.path() / "b.obak";
  const fs::path out = dir.path() / "out.db";
  const fs::path manifest = dir.path() / "manifest.json";
  write_file(file, *archive);
  const std::string command = std::string("/usr/bin/python3 ") + ORVEK_SOURCE_DIR +
                              "/tests/backup/decode_archive.py '" + file.string() + "' 'كلمة سر' '" + out.string() +
                              "' > '" + manifest.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(read_file(out), database);
  EXPECT_EQ(read_file(manifest), serialize_manifest(sample_manifest()));
}

// restore_error_code passes the known codes through and maps the restore_failed text with its
// detail to restore_failed. The two inside-profile texts map to backup_inside_profile. Anything
// else gives backup_failed, even a known code with a trailing space.
TEST(BackupTexts, RestoreErrorCodes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"restore_busy", "restore_busy"},
      {"existing_data", "existing_data"},
      {"corrupt_backup", "corrupt_backup"},
      {"invalid_password", "invalid_password"},
      {"password_required", "password_required"},
      {"unsupported_backup", "unsupported_backup"},
      {"restore_recovery_present", "restore_recovery_present"},
      {"restore_failed: content hashes differ after migration", "restore_failed"},
      {"corrupt_backup ", "backup_failed"},
      {kInsideProductionProfile, "backup_inside_profile"},
      {kSnapshotInsideProductionProfile, "backup_inside_profile"},
      {kProductionUnresolvedForBackup, "backup_failed"},
      {"No space left on device", "backup_failed"},
  };
  for (const auto& [text, code] : cases) {
    EXPECT_EQ(restore_error_code(text), code) << text;
  }
  // error_display shows the code, a colon and the text; here both are invalid_password.
  EXPECT_EQ(error_display(backup_error("invalid_password")), "invalid_password: invalid_password");
}

}  // namespace
}  // namespace orvek::db::backup
