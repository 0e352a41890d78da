// The inline command bodies through the command table, on a state built by the real setup
// (run under scripts/run-tests for the display and the keyring).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/setup_rig.hpp"
#include "commands/settings/settings_commands.hpp"
#include "core/job_registry.hpp"
#include "db/repo/chat_repository.hpp"
#include "db/repo/settings_repository.hpp"
#include "models/catalog/model_keys.hpp"
#include "models/catalog/recommendation.hpp"
#include "models/device/device.hpp"
#include "support/machine_memory.hpp"

namespace orvek {
namespace {

namespace fs = std::filesystem;
using test::MachineMemory;

class InlineCommands : public test::SetUpProfile {
 protected:
  // Each call takes the slot's lock again and holds it only as long as the returned DatabaseLock
  // lives.
  db::DatabaseLock database() { return *db::lock_database_slot(state->database); }
  void set_restoring(bool restoring) { database().contents().restoring = restoring; }
  // The read result is dereferenced without a check, and nullopt means no row is stored for the
  // key.
  std::optional<std::string> stored(std::string_view key) { return *db::read_setting(database().connection(), key); }
  models::EngineConfig engine_config() {
    // The config is read under the engine_settings lock.
    return state->local_provider->engine().engine_settings.lock()->config;
  }
  // The key of the file the catalogue recommends for the machine as assess_device sees it.
  std::string recommended_key() {
    // The recommendation depends on the machine memory a MachineMemory in the test has set.
    auto recommendation = models::recommend_model_file(*state->catalog.read(), models::assess_device());
    return models::make_model_key(recommendation->model_id, recommendation->quant);
  }
  // A one-byte file at the model's file name is enough for the model to count as installed.
  void install_model_file(const std::string& key) { std::ofstream(*models::model_file_name(state->paths.models_dir, key)) << "x"; }
};

// With no stored rows and no recommended file installed, the answer is just the nine defaults,
// with no selectableDefaultModel.
TEST_F(InlineCommands, GetSettingsAnswersTheNineDefaultsOnAnEmptyTable) {
  MachineMemory memory(16, 10);
  EXPECT_EQ(rig.call("get_settings"), (nlohmann::json{{"ok",
                                                        {{"language", "ar"},
                                                         {"theme", "system"},
                                                         {"activeModel", ""},
                                                         {"embeddingModel", ""},
                                                         {"contextSize", "4096"},
                                                         {"threads", "0"},
                                                         {"catalogUrl", ""},
                                                         {"onboarded", "false"},
                                                         {"ragTopK", "4"}}}}));
}

TEST_F(InlineCommands, StoredPairsReplaceDefaultsAndOthersAreAnsweredToo) {
  ASSERT_TRUE(db::upsert_setting(database().connection(), "theme", "dark").has_value());
  ASSERT_TRUE(db::upsert_setting(database().connection(), "lastBackupAt", "1700000000000").has_value());
  const auto answer = rig.call("get_settings")["ok"];
  EXPECT_EQ(answer["theme"], "dark");
  EXPECT_EQ(answer["lastBackupAt"], "1700000000000");
  EXPECT_EQ(answer["language"], "ar");
  // Nine defaults plus the one extra key make ten.
  EXPECT_EQ(answer.size(), 10u);
}

TEST_F(InlineCommands, BuiltInCatalogueAddressIsAnsweredAndStoredAsEmpty) {
  // The built-in address padded with spaces is answered as empty, and the stored value is
  // rewritten as empty too.
  const std::string padded = "  " + std::string(db::builtin_catalog_url()) + " ";
  ASSERT_TRUE(db::upsert_setting(database().connection(), "catalogUrl", padded).has_value());
  EXPECT_EQ(rig.call("get_settings")["ok"]["catalogUrl"], "");
  EXPECT_EQ(stored("catalogUrl"), "");

  // Any other address has its space and tab trimmed, both in the answer and in the stored row.
  ASSERT_TRUE(db::upsert_setting(database().connection(), "catalogUrl", " http://127.0.0.1:9/c.json\t").has_value());
  EXPECT_EQ(rig.call("get_settings")["ok"]["catalogUrl"], "http://127.0.0.1:9/c.json");
  EXPECT_EQ(stored("catalogUrl"), "http://127.0.0.1:9/c.json");
}

TEST_F(InlineCommands, SelectableDefaultModelOnlyWhenTheRecommendedFileIsInstalledAndRamSuffices) {
  {
    MachineMemory memory(16, 10);  // no warning
    const std::string key = recommended_key();
    EXPECT_FALSE(rig.call("get_settings")["ok"].contains("selectableDefaultModel"));
    install_model_file(key);
    // The stored "stale" is replaced in the answer by the recommended key once that file is
    // installed.
    ASSERT_TRUE(db::upsert_setting(database().connection(), "selectableDefaultModel", "stale").has_value());
    EXPECT_EQ(rig.call("get_settings")["ok"]["selectableDefaultModel"], key);
  }
  {
    MachineMemory memory(8, 6);  // "low_memory" still qualifies
    install_model_file(recommended_key());
    EXPECT_EQ(rig.call("get_settings")["ok"]["selectableDefaultModel"], recommended_key());
  }
  {
    MachineMemory memory(4, 3);  // "low_ram" never does, installed or not
    install_model_file(recommended_key());
    // Under "low_ram" the stored value is answered unchanged, even with the file installed.
    EXPECT_EQ(rig.call("get_settings")["ok"]["selectableDefaultModel"], "stale");
  }
}

TEST_F(InlineCommands, GetSettingsDoesNotWaitWhileTheCatalogueIsBeingReplaced) {
  MachineMemory memory(16, 10);
  install_model_file(recommended_key());
  std::promise<void> holding;
  std::promise<void> release;
  // The writer holds the catalogue's write guard until released; the holding promise makes sure
  // the guard is taken before get_settings runs.
  std::thread writer([&] {
    auto guard = state->catalog.write();
    holding.set_value();
    release.get_future().wait();
  });
  holding.get_future().wait();
  const auto answer = rig.call("get_settings");
  // Release comes only after the call, so a get_settings that waited on the catalogue would hang
  // the test instead of failing it.
  release.set_value();
  writer.join();
  EXPECT_FALSE(answer["ok"].contains("selectableDefaultModel")) << answer;
  EXPECT_EQ(answer["ok"]["language"], "ar");
}

TEST_F(InlineCommands, SetSettingAppliesOnlyTheExactEngineKeys) {
  // threads goes straight to the engine config.
  EXPECT_EQ(rig.call("set_setting", {{"key", "threads"}, {"value", "3"}}), (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(engine_config().threads, 3u);
  // 999999 is clamped to 131072.
  EXPECT_EQ(rig.call("set_setting", {{"key", "contextSize"}, {"value", "999999"}}), (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(engine_config().context_size, 131072u);

  // "Threads" with a capital T is stored as a key of its own but never reaches the engine, and the
  // threads setting still answers "3".
  EXPECT_EQ(rig.call("set_setting", {{"key", "Threads"}, {"value", "7"}}), (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(stored("Threads"), "7");
  EXPECT_EQ(engine_config().threads, 3u);
  EXPECT_EQ(rig.call("get_settings")["ok"]["threads"], "3");
}

TEST_F(InlineCommands, DuringARestoreCommandsAnswerDatabaseBusyAndChangeNothing) {
  const models::EngineConfig before = engine_config();
  set_restoring(true);
  const nlohmann::json busy = {{"err", {{"code", "database_busy"}, {"message", "database_busy: the database is being restored"}}}};
  // The refused write changes neither the engine config nor the stored rows.
  EXPECT_EQ(rig.call("set_setting", {{"key", "threads"}, {"value", "5"}}), busy);
  EXPECT_EQ(engine_config().threads, before.threads);
  EXPECT_EQ(rig.call("get_settings"), busy);
  EXPECT_EQ(rig.call("get_messages", {{"conversationId", "c"}}), busy);
  EXPECT_EQ(rig.call("delete_message", {{"id", "m"}}), busy);
  set_restoring(false);
  // Checked after the restore ends, since reading the setting is only possible then.
  EXPECT_FALSE(stored("threads").has_value());
}

TEST_F(InlineCommands, APoisonedDatabaseLockIsReportedAsSuch) {
  // The poisoned lock answers code "error", not "database_busy".
  state->database.poison();
  const nlohmann::json poisoned = {{"err", {{"code", "error"}, {"message", "database lock poisoned"}}}};
  EXPECT_EQ(rig.call("get_settings"), poisoned);
  EXPECT_EQ(rig.call("get_messages", {{"conversationId", "c"}}), poisoned);
  EXPECT_EQ(rig.call("delete_message", {{"id", "m"}}), poisoned);
}

TEST_F(InlineCommands, MessagesAreListedOldestFirstAndDeletedById) {
  // An unknown conversation answers an empty list, not an error.
  EXPECT_EQ(rig.call("get_messages", {{"conversationId", "no-such-conversation"}}),
            (nlohmann::json{{"ok", nlohmann::json::array()}}));
  std::string conversation_id;
  {
    // The lock is held only inside this block and released before the commands take it themselves.
    auto lock = database();
    ASSERT_TRUE(db::execute_with_id(lock.connection(),
                                    "INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?1, '', 1, 1)",
                                    "conv")
                    .has_value());
    conversation_id = "conv";
    for (const char* text : {"first", "second"}) {
      ASSERT_TRUE(db::save_message(lock.connection(), db::NewMessage{.conversation_id = "conv", .role = "user", .content = text})
                      .has_value());
    }
  }
  const auto listed = rig.call("get_messages", {{"conversationId", conversation_id}})["ok"];
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["content"], "first");
  EXPECT_EQ(listed[1]["content"], "second");
  EXPECT_EQ(listed[0]["conversationId"], "conv");
  // Plain saved messages are served with a null reasoning and an empty citations list.
  EXPECT_TRUE(listed[0]["reasoning"].is_null());
  EXPECT_EQ(listed[0]["citations"], nlohmann::json::array());

  // Deleting an unknown id answers null and removes nothing.
  EXPECT_EQ(rig.call("delete_message", {{"id", "no-such-message"}}), (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(rig.call("delete_message", {{"id", listed[0]["id"]}}), (nlohmann::json{{"ok", nullptr}}));
  const auto left = rig.call("get_messages", {{"conversationId", conversation_id}})["ok"];
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["content"], "second");
}

TEST_F(InlineCommands, CancelDownloadCancelsOnlyARunningDownload) {
  EXPECT_EQ(rig.call("cancel_download", {{"key", "model@Q4_K_M"}}), (nlohmann::json{{"ok", false}}));
  auto job = register_job(state->downloads, "model@Q4_K_M");
  ASSERT_TRUE(job.has_value());
  // Keys match exactly: the lowercase quant finds no job and cancels nothing.
  EXPECT_EQ(rig.call("cancel_download", {{"key", "model@q4_k_m"}}), (nlohmann::json{{"ok", false}}));
  EXPECT_FALSE(job->cancelled());
  EXPECT_EQ(rig.call("cancel_download", {{"key", "model@Q4_K_M"}}), (nlohmann::json{{"ok", true}}));
  EXPECT_TRUE(job->cancelled());
  // The conversation registry is another registry.
  EXPECT_TRUE(register_job(state->generations, "model@Q4_K_M").has_value());
}

TEST_F(InlineCommands, MissingArgumentsAreRefusedBeforeTheBodyRuns) {
  // The value is a number where a string is needed, so the shell refuses it and nothing is stored.
  const auto refused = rig.call("set_setting", {{"key", "theme"}, {"value", 3}});
  EXPECT_TRUE(refused["err"].is_string()) << refused;
  EXPECT_FALSE(stored("theme").has_value());
}


// get_catalog lives beside the inline commands' table rows; without an address set, a
// refresh keeps the built-in catalogue and both forms answer it.
TEST_F(InlineCommands, GetCatalogAnswersTheInstalledCatalogueWithOrWithoutRefresh) {
  // With no address set, both calls answer the built-in catalogue of five models at its installed
  // version.
  for (bool refresh : {false, true}) {
    SCOPED_TRACE(refresh);
    const auto answer = rig.call("get_catalog", {{"refresh", refresh}});
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(answer["ok"]["models"].size(), 5u);
    EXPECT_EQ(answer["ok"]["version"], state->catalog.read()->version);
  }
  // Leaving out refresh is refused with a plain string error.
  EXPECT_TRUE(rig.call("get_catalog")["err"].is_string());  // refresh is required
}
}  // namespace
}  // namespace orvek
