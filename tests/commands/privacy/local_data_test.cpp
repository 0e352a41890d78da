// The privacy page's status and the deletion of local data, on a real profile.
#include "commands/privacy/local_data.hpp"

#include "backup/backup_fixture.hpp"
#include "db/repo/settings_repository.hpp"

namespace orvek::commands {
namespace {

namespace fs = std::filesystem;
using db::backup::testing::exists_no_follow;
using db::backup::testing::names_in;

// Builds a LocalDataScope from the Profile fixture's slot, encryption flag, root, caches and logs.
// The profile name defaults to "test".
class LocalData : public db::backup::testing::Profile {
 protected:
  LocalDataScope scope(std::string_view profile_name = "test") {
    return LocalDataScope{slot, encrypted, profile_name, root, caches, logs};
  }
};

TEST_F(LocalData, StatusReportsLabelAndLastBackup) {
  open_encrypted();
  // The key order is checked exactly. The storage label follows the profile name: production gives
  // windows-app-data, development gives development-profile and test gives test-profile.
  auto status = privacy_status(scope("production"));
  ASSERT_TRUE(status.has_value()) << error_debug(status.error());
  std::vector<std::string> keys;
  for (const auto& [key, value] : status->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"databaseEncrypted", "profileId", "storageLabel", "appDataBytes",
                                            "lastBackupAt"}));
  EXPECT_EQ((*status)["databaseEncrypted"], true);
  EXPECT_EQ((*status)["profileId"], "production");
  EXPECT_EQ((*status)["storageLabel"], "windows-app-data");
  EXPECT_EQ((*status)["lastBackupAt"], "");
  EXPECT_GT((*status)["appDataBytes"].get<std::uint64_t>(), 0u);

  // lastBackupAt stays "" until a backup exists, then equals the stamp create_local_backup
  // returned.
  const std::string stamp = *create_local_backup(backup_context(), dir.path() / "b.obak", "pw");
  EXPECT_EQ((*privacy_status(scope("development")))["lastBackupAt"], stamp);
  EXPECT_EQ((*privacy_status(scope("development")))["storageLabel"], "development-profile");
  EXPECT_EQ((*privacy_status(scope("test")))["storageLabel"], "test-profile");
}

TEST_F(LocalData, SizesNeverFollowLinks) {
  fs::create_directories(root / "documents");
  std::ofstream(root / "documents" / "a.txt") << std::string(1000, 'a');
  std::ofstream(dir.path() / "big") << std::string(50000, 'b');
  fs::create_symlink(dir.path() / "big", root / "documents" / "link-to-big");
  fs::create_symlink(root, root / "documents" / "loop");
  // Only a.txt's 1000 bytes count. The link to the 50000-byte file and the link looping back to
  // root are not followed.
  EXPECT_EQ(directory_size(root), 1000u);
  fs::create_directory_symlink(root, dir.path() / "root-link");
  // A root given as a symlink, or a regular file instead of a directory, sizes to 0.
  EXPECT_EQ(directory_size(dir.path() / "root-link"), 0u);
  EXPECT_EQ(directory_size(root / "documents" / "a.txt"), 0u);
}

TEST_F(LocalData, DeleteNeedsTheExactToken) {
  open_encrypted();
  add_conversation("c1", "x");
  // The token must match exactly. A different case, a trailing space, other text, an empty string
  // and a prefix are all refused with delete_cancelled.
  for (const std::string_view wrong : {"DELETE-LOCAL-DATA", "delete-local-data ", "حذف", "", "delete-local-dat"}) {
    auto deleted = delete_local_data(scope(), wrong);
    ASSERT_FALSE(deleted.has_value()) << wrong;
    EXPECT_EQ(error_display(deleted.error()), "delete_cancelled: local data was not deleted");
  }
  EXPECT_EQ(count("conversations"), 1);
}

TEST_F(LocalData, DeleteEmptiesChatsKnowledgeCachesAndLogsOnly) {
  open_encrypted();
  add_conversation("c1", "x");
  add_document_with_chunk();
  exec("INSERT INTO settings VALUES ('theme', 'dark');");
  const auto assistants = count("assistants");
  // Nested cache files, plus a cache directory holding a link to a file outside the profile.
  fs::create_directories(caches / "deep" / "deeper");
  std::ofstream(caches / "deep" / "deeper" / "f") << "x";
  fs::create_directories(caches / "holds-link");
  std::ofstream(dir.path() / "outside") << "keep me";
  fs::create_symlink(dir.path() / "outside", caches / "holds-link" / "link");
  std::ofstream(logs / "orvek.log") << "log";

  // Conversations, messages, documents, chunks and the full-text table are emptied. Assistants and
  // settings are kept.
  ASSERT_TRUE(delete_local_data(scope(), kDeleteConfirmationToken).has_value());
  EXPECT_EQ(count("conversations"), 0);
  EXPECT_EQ(count("messages"), 0);
  EXPECT_EQ(count("documents"), 0);
  EXPECT_EQ(count("chunks"), 0);
  EXPECT_EQ(count("chunks_fts"), 0);
  EXPECT_EQ(count("assistants"), assistants);
  EXPECT_EQ(db::read_setting_locked(slot, "theme"), "dark");
  // The deep cache tree is gone, but holds-link remains with its link. The outside file it points
  // to is untouched.
  EXPECT_EQ(names_in(caches), std::vector<std::string>{"holds-link"});
  EXPECT_TRUE(exists_no_follow(caches / "holds-link" / "link"));
  EXPECT_TRUE(exists_no_follow(dir.path() / "outside"));
  // The logs directory is emptied but kept.
  EXPECT_TRUE(names_in(logs).empty());
  EXPECT_TRUE(fs::is_directory(logs));
}

TEST_F(LocalData, DuringARestoreBothAnswerBusyAndNothingIsRemoved) {
  open_encrypted();
  std::ofstream(logs / "orvek.log") << "log";
  // Marks the slot as mid-restore. Deletion then refuses with database_busy and leaves the log,
  // and status fails with the same code.
  slot.lock()->restoring = true;
  auto deleted = delete_local_data(scope(), kDeleteConfirmationToken);
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(error_display(deleted.error()), "database_busy: the database is being restored");
  EXPECT_TRUE(exists_no_follow(logs / "orvek.log"));
  EXPECT_EQ(error_code(privacy_status(scope()).error()), "database_busy");
}

}  // namespace
}  // namespace orvek::commands
