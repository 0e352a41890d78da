// The four privacy commands through the program's command table: argument keys, answers
// and the {code, message} of failures, against a real encrypted profile.
#include "commands/privacy/privacy_commands.hpp"

#include <optional>

#include "app/invoke_handler.hpp"
#include "backup/backup_fixture.hpp"
#include "commands/privacy/local_data.hpp"
#include "models/engine/local_engine.hpp"
#include "models/resources/activity.hpp"
#include "providers/local_provider.hpp"

namespace orvek {
namespace {

namespace fs = std::filesystem;

// Keeps the resolved or rejected value. If neither is set, no answer came.
class Capture : public shell::Responder {
 public:
  void resolve(nlohmann::ordered_json result) override { resolved = std::move(result); }
  void reject(nlohmann::ordered_json error) override { rejected = std::move(error); }
  std::optional<nlohmann::json> resolved;
  std::optional<nlohmann::json> rejected;
};

class PrivacyCommands : public db::backup::testing::Profile {
 protected:
  void SetUp() override {
    Profile::SetUp();
    open_encrypted();
    state->paths.profile_name = "test";
    state->paths.root_dir = root;
    state->paths.database_file = database;
    state->paths.cache_dir = caches;
    state->paths.log_dir = logs;
    state->paths.config_dir = config;
    // Moves the fixture's encrypted connection into the app state, so the commands work on the
    // same profile. The fixture's slot is left without a connection.
    state->database.lock()->connection = std::move(slot.lock()->connection);
    state->database_encrypted = true;
    handler = invoke_handler([this] { return state; });
  }

  // Calls with no channel sink and returns the capture for the test to inspect.
  std::shared_ptr<Capture> call(const std::string& name, nlohmann::json arguments) {
    auto responder = std::make_shared<Capture>();
    shell::Invocation invocation{name, std::move(arguments), responder, nullptr};
    EXPECT_TRUE(handler(invocation)) << name;
    return responder;
  }

  std::int64_t conversations() {
    auto lock = db::lock_database(state->database);
    // -1 when the database cannot be locked or the count query fails.
    return lock ? db::query_integer(lock->connection(), "SELECT count(*) FROM conversations").value_or(-1) : -1;
  }

  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::function<bool(shell::Invocation&)> handler;
};

TEST_F(PrivacyCommands, BackupDeleteAndRestoreRoundTrip) {
  {
    // The block drops the lock before any command runs.
    auto lock = db::lock_database(state->database);
    ASSERT_TRUE(db::execute_batch(lock->connection(),
                                  "INSERT INTO conversations (id, title, created_at, updated_at) "
                                  "VALUES ('c1', 'kept', 1, 1);")
                    .has_value());
  }
  const fs::path archive = dir.path() / "backups" / "mine.obak";
  // The backup answers its stamp, which get_privacy_status then reports as lastBackupAt.
  auto made = call("create_local_backup", {{"path", archive.string()}, {"passphrase", "كلمة سر"}});
  ASSERT_TRUE(made->resolved.has_value()) << made->rejected.value_or(nullptr).dump();
  auto status = call("get_privacy_status", nlohmann::json::object());
  ASSERT_TRUE(status->resolved.has_value());
  EXPECT_EQ((*status->resolved)["lastBackupAt"], *made->resolved);
  EXPECT_EQ((*status->resolved)["storageLabel"], "test-profile");
  EXPECT_EQ((*status->resolved)["databaseEncrypted"], true);

  auto wrong = call("delete_local_user_data", {{"confirmation", "yes"}});
  ASSERT_TRUE(wrong->rejected.has_value());
  EXPECT_EQ(*wrong->rejected, (nlohmann::json{{"code", "delete_cancelled"},
                                               {"message", "delete_cancelled: local data was not deleted"}}));
  // Only the exact confirmation token deletes. It answers null and empties conversations.
  auto deleted = call("delete_local_user_data",
                      {{"confirmation", std::string(commands::kDeleteConfirmationToken)}});
  ASSERT_TRUE(deleted->resolved.has_value());
  EXPECT_TRUE(deleted->resolved->is_null());
  EXPECT_EQ(conversations(), 0);

  // confirmReplace false is refused with existing_data, while leaving the key out is refused by
  // the shell itself. Only true restores the one conversation.
  auto unconfirmed =
      call("restore_local_backup", {{"path", archive.string()}, {"passphrase", "كلمة سر"}, {"confirmReplace", false}});
  ASSERT_TRUE(unconfirmed->rejected.has_value());
  EXPECT_EQ((*unconfirmed->rejected)["code"], "existing_data");

  auto missing = call("restore_local_backup", {{"path", archive.string()}, {"passphrase", "كلمة سر"}});
  ASSERT_TRUE(missing->rejected.has_value());
  EXPECT_TRUE(missing->rejected->is_string());  // the shell's own refusal, before the body

  auto restored =
      call("restore_local_backup", {{"path", archive.string()}, {"passphrase", "كلمة سر"}, {"confirmReplace", true}});
  ASSERT_TRUE(restored->resolved.has_value()) << restored->rejected.value_or(nullptr).dump();
  EXPECT_EQ(conversations(), 1);
}

TEST_F(PrivacyCommands, ARunningReplyMakesTheRestoreBusy) {
  // A registered conversation job makes the restore busy. x.obak never exists, so the busy check
  // comes before the archive is read.
  auto job = register_job(state->generations, "conversation");
  ASSERT_TRUE(job.has_value());
  auto restored = call("restore_local_backup",
                       {{"path", (dir.path() / "x.obak").string()}, {"passphrase", "pw"}, {"confirmReplace", true}});
  ASSERT_TRUE(restored->rejected.has_value());
  EXPECT_EQ((*restored->rejected)["code"], "restore_busy");
}

TEST_F(PrivacyCommands, ACountedIndexingJobMakesTheRestoreBusy) {
  // The restore's busy check reaches this engine's activity through the local provider.
  auto engine = std::make_shared<models::LocalEngine>(nullptr, dir.path() / "models", std::nullopt);
  state->local_provider = std::make_shared<providers::LocalProvider>(engine, nullptr);
  const auto restore = [&] {
    return call("restore_local_backup",
                {{"path", (dir.path() / "x.obak").string()}, {"passphrase", "pw"}, {"confirmReplace", true}});
  };
  {
    // The embedding job keeps the restore busy only while it is held in this block.
    auto indexing = models::try_begin_embedding_job(engine->activity, true);
    ASSERT_TRUE(indexing.has_value());
    auto busy = restore();
    ASSERT_TRUE(busy->rejected.has_value());
    EXPECT_EQ((*busy->rejected)["code"], "restore_busy");
  }
  models::saturating_increment(engine->activity->lock()->chat_jobs);  // a reply's admission counts it so
  // The counted chat job, held by the guard, keeps the restore busy until release. After that, the
  // missing archive gives corrupt_backup.
  models::ActivityGuard reply(engine->activity, models::ActivityKind::chat);
  EXPECT_EQ((*restore()->rejected)["code"], "restore_busy");
  reply.release();
  EXPECT_EQ((*restore()->rejected)["code"], "corrupt_backup");  // past the busy test
}

}  // namespace
}  // namespace orvek
