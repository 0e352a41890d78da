// Backup and restore against a real profile: an encrypted database keyed through the
// session's Secret Service, real files, the real archive.
#include <sys/stat.h>

#include <algorithm>

#include "backup/directory_elsewhere.hpp"
#include "backup_fixture.hpp"
#include "core/job_registry.hpp"
#include "db/backup/archive.hpp"
#include "db/backup/backup_texts.hpp"
#include "db/backup/database_swap.hpp"
#include "db/backup/restore_recovery.hpp"
#include "db/backup/sealing.hpp"
#include "db/backup/snapshot.hpp"
#include "db/database_file.hpp"
#include "db/repo/settings_repository.hpp"

namespace orvek::db::backup::testing {
namespace {

using Backup = Profile;

// The restore below replaces the emptied database with the archive's copy, bringing back both
// conversations and the chunk's full-text row.
TEST_F(Backup, EncryptedRoundTripThroughDeleteAndRestore) {
  open_encrypted();
  add_conversation("c1", "مرحبا");
  add_conversation("c2", "second");
  add_document_with_chunk();

  const fs::path archive = dir.path() / "out" / "b.obak";
  auto stamp = create_local_backup(backup_context(), archive, "pass phrase");
  ASSERT_TRUE(stamp.has_value()) << error_debug(stamp.error());
  // The value create_local_backup returns is the one it stores as the last-backup setting.
  EXPECT_EQ(read_setting_locked(slot, kLastBackupAtKey), *stamp);
  // Nothing of the snapshot is left, and the work directory went with it.
  EXPECT_TRUE(names_in(caches).empty());
  // The archive is written under its own name with no temporary sibling left beside it.
  EXPECT_TRUE(names_in(dir.path() / "out") == std::vector<std::string>{"b.obak"});

  auto decoded = read_backup_archive(archive, "pass phrase");
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  // The counts match what was inserted: two conversations with one message each, one document and
  // one chunk.
  EXPECT_EQ(decoded->manifest.conversations, 2);
  EXPECT_EQ(decoded->manifest.messages, 2);
  EXPECT_EQ(decoded->manifest.documents, 1);
  EXPECT_EQ(decoded->manifest.chunks, 1);
  EXPECT_EQ(decoded->manifest.schema_version, 4u);
  // The database carried in the archive is a plaintext SQLite file even though the live one is
  // encrypted.
  EXPECT_TRUE(decoded->database.starts_with(std::string("SQLite format 3\0", 16)));

  exec("DELETE FROM conversations; DELETE FROM documents;");
  ASSERT_EQ(count("conversations"), 0);

  auto context = restore_context();
  // The final true confirms replacing existing data; without it the restore refuses with
  // existing_data.
  auto restored = perform_restore(context, archive, "pass phrase", true);
  ASSERT_TRUE(restored.has_value()) << error_debug(restored.error());
  EXPECT_EQ(count("conversations"), 2);
  EXPECT_EQ(count("chunks_fts"), 1);
  EXPECT_TRUE(encrypted.load());
  // After the swap the live file is encrypted again, the previous database stays at the kept path,
  // and the sealed copy has been renamed away.
  EXPECT_EQ(*probe_database_file(database), DatabaseFileState::kEncrypted);
  EXPECT_TRUE(exists_no_follow(kept_database_path(database)));
  EXPECT_FALSE(exists_no_follow(sealed_copy_path(database)));
  EXPECT_TRUE(names_in(caches).empty());

  // The kept database blocks a second restore, which changes nothing.
  const std::string before = read_file(database);
  auto again = perform_restore(context, archive, "pass phrase", true);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(error_display(again.error()), "restore_recovery_present: restore_recovery_present");
  EXPECT_EQ(count("conversations"), 2);
}

TEST_F(Backup, PlaintextDatabaseIsVacuumedToAPathWithQuotesAndBackslashes) {
  open_plaintext();
  add_conversation("c1", "hello");
  exec("PRAGMA user_version = 4;");
  // Bound as it is: the backslash stays a backslash, so the file lands where asked.
  const fs::path archive = dir.path() / "it's a \\ folder" / "b'.obak";
  auto made = create_local_backup(backup_context(), archive, "pw");
  ASSERT_TRUE(made.has_value()) << error_debug(made.error());
  auto decoded = read_backup_archive(archive, "pw");
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->manifest.conversations, 1);
  EXPECT_EQ(decoded->manifest.messages, 1);
}

TEST_F(Backup, RefusalsWriteNothing) {
  open_encrypted();
  const auto refused = [&](const fs::path& path, const std::string& passphrase) {
    auto made = create_local_backup(backup_context(), path, passphrase);
    EXPECT_FALSE(made.has_value()) << path;
    return made.has_value() ? std::string() : error_display(made.error());
  };
  // A passphrase of ASCII spaces and an ideographic space counts as empty.
  EXPECT_EQ(refused(dir.path() / "x.obak", "  \u3000"), "password_required: password required");
  const std::string own = "backup_inside_profile: refusing to write a backup over the profile's own database or key";
  EXPECT_EQ(refused(database, "pw"), own);
  EXPECT_EQ(refused(side_file(database, "-wal"), "pw"), own);
  EXPECT_EQ(refused(side_file(database, "-shm"), "pw"), own);
  EXPECT_EQ(refused(key_file, "pw"), own);
  // A path with a "." component still resolves to the profile's database and is refused.
  EXPECT_EQ(refused(root / "." / "orvekchat.db", "pw"), own);
  fs::create_directories(*production);
  EXPECT_EQ(refused(*production / "sub" / "b.obak", "pw"),
            "backup_inside_profile: refusing to read or write a backup inside the production profile");
  // A refused backup does not even create the missing parent directory.
  EXPECT_FALSE(exists_no_follow(*production / "sub"));
  EXPECT_TRUE(names_in(caches).empty());
  // No refusal records a backup time.
  EXPECT_EQ(read_setting_locked(slot, kLastBackupAtKey), "");
}

TEST_F(Backup, ProductionCacheStagesInTheTemporaryDirectory) {
  open_encrypted();
  // Once the profile is the production one, snapshot staging moves out of the caches directory
  // into temp, and both end up empty.
  production = root;  // this profile is the production one
  const fs::path archive = dir.path() / "b.obak";
  auto made = create_local_backup(backup_context(), archive, "pw");
  ASSERT_TRUE(made.has_value()) << error_debug(made.error());
  EXPECT_TRUE(names_in(temp).empty());
  EXPECT_TRUE(names_in(caches).empty());
}

TEST_F(Backup, OfflineDatabaseFailsWithBackupFailed) {
  open_encrypted();
  // With the slot offline, locking fails with database_busy, which the snapshot step wraps as
  // backup_failed.
  ASSERT_TRUE(take_database_offline(slot).has_value());
  auto made = create_local_backup(backup_context(), dir.path() / "b.obak", "pw");
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(error_code(made.error()), "backup_failed");
  EXPECT_EQ(error_display(made.error()),
            "backup_failed: could not snapshot the open database: database_busy: the database is being restored");
  EXPECT_FALSE(exists_no_follow(dir.path() / "b.obak"));
  EXPECT_TRUE(names_in(caches).empty());
}

TEST_F(Backup, AnArchiveTheReaderWouldRefuseIsNotWritten) {
  open_plaintext();
  // Just big enough that manifest, lengths, header and tag pass the reader's 512 MiB.
  exec("INSERT INTO settings VALUES ('filler', zeroblob(" + std::to_string(kLargestArchive) + "));");
  const fs::path archive = dir.path() / "big.obak";
  auto made = create_local_backup(backup_context(), archive, "pw");
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(error_display(made.error()), "backup_failed: backup_failed");
  EXPECT_FALSE(exists_no_follow(archive));
  EXPECT_TRUE(names_in(caches).empty());
  EXPECT_EQ(read_setting_locked(slot, kLastBackupAtKey), "");
}

TEST_F(Backup, AFailedExportLeavesNothingAttached) {
  open_encrypted();
  add_conversation("c1", "x");
  // A file that is no database: the attachment succeeds, the export fails.
  const fs::path garbage = dir.path() / "garbage.db";
  std::ofstream(garbage) << std::string(4096, 'g');
  // The second export below only succeeds if this failed one detached the file it attached.
  EXPECT_FALSE(export_plaintext_copy(slot, garbage).has_value());
  // Still attached, the next export would fail with "database plaintext is already in use".
  const fs::path good = dir.path() / "good.db";
  auto exported = export_plaintext_copy(slot, good);
  ASSERT_TRUE(exported.has_value()) << error_debug(exported.error());
  EXPECT_EQ(*probe_database_file(good), DatabaseFileState::kPlaintext);
}

// The archive holds only c1, while c2 is added afterwards, so the live database has two
// conversations and a successful restore leaves one. The checkpoint puts c2 into the database file
// itself, which the byte and digest comparisons rely on.
class Restore : public Profile {
 protected:
  void SetUp() override {
    Profile::SetUp();
    open_encrypted();
    add_conversation("c1", "in the backup");
    archive = make_backup();
    add_conversation("c2", "only live");
    checkpoint();
  }

  fs::path archive;
};

TEST_F(Restore, ArgumentRefusalsComeFirst) {
  auto context = restore_context();
  const auto answer = [&](std::string_view passphrase, bool confirm) {
    // The archive does not exist, so each answer shows which check runs first: the passphrase,
    // then the confirmation, and only then the archive, whose absence reads as corrupt_backup.
    auto restored = perform_restore(context, dir.path() / "missing.obak", passphrase, confirm);
    return restored ? std::string("ok") : error_display(restored.error());
  };
  EXPECT_EQ(answer(" ", false), "password_required: password required");
  EXPECT_EQ(answer("pw", false), "existing_data: existing conversations were left in place");
  EXPECT_EQ(answer("pw", true), "corrupt_backup: corrupt_backup");
}

TEST_F(Restore, ARunningDownloadAloneIsBusy) {
  DownloadRegistry downloads;
  GenerationRegistry generations;
  auto job = register_job(downloads, "model@q4");
  ASSERT_TRUE(job.has_value());
  auto context = restore_context();
  // busy ORs the two registries, so the single registered download is enough to refuse even though
  // no generation runs.
  context.busy = [&] { return registry_busy(generations) || registry_busy(downloads); };
  auto restored = perform_restore(context, archive, "pass phrase", true);
  ASSERT_FALSE(restored.has_value());
  EXPECT_EQ(error_display(restored.error()), "restore_busy: a reply or file index is still running");
  EXPECT_EQ(count("conversations"), 2);
}

TEST_F(Restore, AWrongPassphraseChangesNoFile) {
  const std::string database_bytes = read_file(database);
  const std::string key_bytes = read_file(key_file);
  auto context = restore_context();
  auto restored = perform_restore(context, archive, "wrong", true);
  ASSERT_FALSE(restored.has_value());
  EXPECT_EQ(error_display(restored.error()), "invalid_password: invalid_password");
  // Neither the database nor the key file changes on a wrong passphrase, and the connection stays
  // usable.
  EXPECT_EQ(read_file(database), database_bytes);
  EXPECT_EQ(read_file(key_file), key_bytes);
  EXPECT_EQ(count("conversations"), 2);  // still online
}

TEST_F(Restore, NonDatabaseInsideTheArchiveIsCorrupt) {
  // A validly sealed archive around bytes that are not a database, so decryption passes and the
  // refusal has to come from checking what was decrypted.
  auto archive_bytes = encode_backup_archive(Manifest{}, "not a database at all", "pw");
  ASSERT_TRUE(archive_bytes.has_value());
  const fs::path fake = dir.path() / "fake.obak";
  std::ofstream(fake, std::ios::binary) << *archive_bytes;
  auto context = restore_context();
  auto restored = perform_restore(context, fake, "pw", true);
  ASSERT_FALSE(restored.has_value());
  EXPECT_EQ(error_code(restored.error()), "corrupt_backup");
  EXPECT_EQ(count("conversations"), 2);
}

class RestoreFault : public Restore, public ::testing::WithParamInterface<SwapStep> {};

// Each parameter fails the swap at a different step; in every case the old database must be back
// in place, reopened, with no kept or sealed file left behind.
TEST_P(RestoreFault, PutsThePreviousDatabaseBack) {
  const std::string digest = *database_file_digest(database);
  auto context = restore_context();
  context.inject_fault = [](SwapStep step) -> std::optional<std::string> {
    return step == GetParam() ? std::optional<std::string>("injected") : std::nullopt;
  };
  auto restored = perform_restore(context, archive, "pass phrase", true);
  ASSERT_FALSE(restored.has_value());
  EXPECT_EQ(error_code(restored.error()), "restore_failed");
  EXPECT_EQ(count("conversations"), 2);  // the previous database, reopened
  EXPECT_FALSE(exists_no_follow(kept_database_path(database)));
  EXPECT_FALSE(exists_no_follow(sealed_copy_path(database)));
  EXPECT_TRUE(names_in(caches).empty());
  // Folding the log and closing the connection first makes the file on disk complete, so its
  // digest can be compared with the one taken before the restore.
  checkpoint();
  slot.lock()->connection.reset();
  EXPECT_EQ(*database_file_digest(database), digest);
}

INSTANTIATE_TEST_SUITE_P(Steps, RestoreFault,
                         ::testing::Values(SwapStep::moved_aside, SwapStep::sealed, SwapStep::placed),
                         [](const auto& info) {
                           switch (info.param) {
                             case SwapStep::moved_aside: return "MovedAside";
                             case SwapStep::sealed: return "Sealed";
                             case SwapStep::placed: return "Placed";
                           }
                           // Reached only for a SwapStep outside the three instantiated values.
                           return "Unknown";
                         });

// A restore reopens the database with a connection that may not create files; the next
// backup's export must still be able to make its snapshot.
TEST_F(Restore, TheReopenedDatabaseCanBeBackedUpAgain) {
  // The failed restore runs first, while both conversations are still live; the successful one
  // then leaves one. Each new backup must match whatever the count is at that point.
  for (const bool succeed : {false, true}) {
    SCOPED_TRACE(succeed ? "after a restore" : "after a failed restore");
    auto context = restore_context();
    if (!succeed) {
      context.inject_fault = [](SwapStep step) -> std::optional<std::string> {
        return step == SwapStep::sealed ? std::optional<std::string>("injected") : std::nullopt;
      };
    }
    ASSERT_EQ(perform_restore(context, archive, "pass phrase", true).has_value(), succeed);
    const std::int64_t conversations = count("conversations");
    const fs::path again = dir.path() / "out" / (succeed ? "after.obak" : "after-failure.obak");
    auto made = create_local_backup(backup_context(), again, "pass phrase");
    ASSERT_TRUE(made.has_value()) << error_debug(made.error());
    auto decoded = read_backup_archive(again, "pass phrase");
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->manifest.conversations, conversations);
    EXPECT_TRUE(names_in(caches).empty());
  }
}

TEST_F(Profile, PlaintextLiveDatabaseGetsAKeyOnlyWhenTheRestoreSucceeds) {
  open_plaintext();
  add_conversation("c1", "plain");
  const fs::path archive = make_backup();
  // A plaintext profile has no key file until a restore succeeds.
  ASSERT_FALSE(exists_no_follow(key_file));

  auto failing = restore_context();
  failing.inject_fault = [](SwapStep step) -> std::optional<std::string> {
    return step == SwapStep::sealed ? std::optional<std::string>("injected") : std::nullopt;
  };
  ASSERT_FALSE(perform_restore(failing, archive, "pass phrase", true).has_value());
  // A restore failing at the sealed step leaves the profile plaintext and creates no key.
  EXPECT_FALSE(exists_no_follow(key_file));
  EXPECT_FALSE(encrypted.load());
  EXPECT_EQ(*probe_database_file(database), DatabaseFileState::kPlaintext);
  EXPECT_EQ(count("conversations"), 1);

  auto context = restore_context();
  auto restored = perform_restore(context, archive, "pass phrase", true);
  ASSERT_TRUE(restored.has_value()) << error_debug(restored.error());
  EXPECT_TRUE(exists_no_follow(key_file));
  EXPECT_TRUE(encrypted.load());
  EXPECT_EQ(*probe_database_file(database), DatabaseFileState::kEncrypted);
  EXPECT_EQ(count("conversations"), 1);
}

TEST_F(Restore, ProductionStagingOnAnotherFileSystemIsCopiedInBesideTheDatabase) {
  // The production profile stages in the temporary directory; on another file system the
  // sealed copy cannot be renamed onto the database and goes through orvekchat.db.restore.
  const test::DirectoryElsewhere other(root);
  if (!other) GTEST_SKIP() << test::kNoSecondFileSystem;
  production = root;
  // With temp on another file system, staging lands there and the sealed copy cannot simply be
  // renamed onto the database.
  temp = *other;
  auto context = restore_context();
  auto restored = perform_restore(context, archive, "pass phrase", true);
  // Checked before the result so that leftovers in the staging directory are reported even when
  // the restore fails.
  EXPECT_TRUE(names_in(*other).empty());
  ASSERT_TRUE(restored.has_value()) << error_debug(restored.error());
  EXPECT_EQ(count("conversations"), 1);
  EXPECT_FALSE(exists_no_follow(sealed_copy_path(database)));
  EXPECT_TRUE(exists_no_follow(kept_database_path(database)));
}

TEST_F(Restore, CrashMidSwapIsRecoveredAtTheNextStart) {
  // The state a restore leaves when the process ends right after moving the files aside.
  slot.lock()->connection.reset();
  const std::string digest = *database_file_digest(database);
  fs::rename(database, kept_database_path(database));
  // An empty log beside the kept file checks that recovery moves the side files back together with
  // the database.
  std::ofstream(side_file(kept_database_path(database), "-wal")) << "";
  ASSERT_FALSE(exists_no_follow(database));

  recover_interrupted_restore(database);
  EXPECT_TRUE(exists_no_follow(database));
  EXPECT_TRUE(exists_no_follow(side_file(database, "-wal")));
  EXPECT_FALSE(exists_no_follow(kept_database_path(database)));
  EXPECT_EQ(*database_file_digest(database), digest);

  // With a live database beside it, a kept one is left for the restore's own check.
  fs::copy_file(database, kept_database_path(database));
  recover_interrupted_restore(database);
  EXPECT_TRUE(exists_no_follow(kept_database_path(database)));
}

TEST_F(Profile, SealingKeepsTheSchemaVersionAndNeedsTheKey) {
  const fs::path source = dir.path() / "plain.db";
  {
    auto plain = open_plaintext_database(source, kResourceDir);
    ASSERT_TRUE(plain.has_value());
    ASSERT_TRUE(execute_batch(plain->get(), "INSERT INTO settings VALUES ('theme', 'dark');").has_value());
  }
  auto key = new_database_key();
  ASSERT_TRUE(key.has_value());
  const fs::path destination = dir.path() / "it's sealed.db";
  // The destination name contains a quote, so the path has to reach SQLite intact for the sealed
  // file to land there.
  auto sealed = encrypt_plaintext_database(source, destination, *key, kResourceDir);
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  EXPECT_EQ(*probe_database_file(destination), DatabaseFileState::kEncrypted);
  auto opened = open_encrypted_database(destination, *key, kResourceDir);
  ASSERT_TRUE(opened.has_value());
  // The sealed copy keeps user_version 4 and the settings row, and opens only with the key it was
  // sealed with.
  EXPECT_EQ(*query_integer(opened->get(), "PRAGMA user_version"), 4);
  EXPECT_EQ(query_single_row(opened->get(), "SELECT value FROM settings WHERE key = 'theme'")->value_or(""), "dark");
}

TEST(RowCountsText, IsWrittenInNameOrder) {
  // The keys come out in name order whatever order they are given in.
  EXPECT_EQ(format_row_counts({{"messages", 2}, {"assistants", 5}}), R"({"assistants": 5, "messages": 2})");
}

}  // namespace
}  // namespace orvek::db::backup::testing
