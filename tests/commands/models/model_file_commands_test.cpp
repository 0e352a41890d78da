// download_model, import_model and delete_model as the page calls them: through the
// command table, with a real database for the settings and a channel that records the
// envelopes the page would get.
#include "commands/models/model_file_commands.hpp"

#include <filesystem>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "app/invoke_handler.hpp"
#include "db/open_database.hpp"
#include "db/repo/settings_repository.hpp"
#include "models/downloads/download_rig.hpp"
#include "support/answer_recorder.hpp"
#include "support/eventually.hpp"

namespace orvek {
namespace {

namespace fs = std::filesystem;
using test::FixtureReply;
using test::model_bytes;
using test::read_file;
using test::write_file;

// Records every envelope a command streams. The mutex lets all() read while deliveries arrive
// during a running download. Every envelope must target callback 7, the id given in
// "__CHANNEL__:7".
class Envelopes : public shell::ChannelSink {
 public:
  bool deliver(std::uint64_t callback_id, nlohmann::ordered_json envelope) override {
    std::lock_guard hold(mutex_);
    EXPECT_EQ(callback_id, 7u);
    envelopes_.push_back(std::move(envelope));
    return true;
  }
  std::vector<nlohmann::json> all() {
    std::lock_guard hold(mutex_);
    return envelopes_;
  }

 private:
  std::mutex mutex_;
  std::vector<nlohmann::json> envelopes_;
};

class ModelFileCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp stops if the plaintext database cannot be opened; otherwise the connection goes into
    // the state's database slot.
    auto connection = db::open_plaintext_database(dir_.path() / "orvekchat.db", ORVEK_BUILD_DIR);
    ASSERT_TRUE(connection) << error_debug(connection.error());
    *state_->database.lock() = db::SlotContents{std::move(*connection), false};
    state_->paths.models_dir = dir_.path() / "models";
    fs::create_directories(state_->paths.models_dir);
    state_->http_client = std::make_shared<net::HttpClient>();
    fs::create_directories(dir_.path() / "logs");
    state_->engine = std::make_shared<models::EngineSupervisor>(dir_.path() / "logs", state_->http_client,
                                                                std::nullopt);

    // One catalogue model, tiny-chat, with a single Q4_K_M file served by the fixture. Its
    // declared size equals the 200000-byte body, and no sha256 is set.
    models::CatalogModel model;
    model.id = "tiny-chat";
    model.name = "Tiny";
    model.files.push_back(models::ModelFile{.quant = "Q4_K_M", .url = server_.url("/tiny.gguf"),
                                            .size_bytes = body_.size(), .sha256 = std::nullopt, .min_ram_gb = 1});
    state_->catalog.write()->models.push_back(std::move(model));
    server_.route("/tiny.gguf", FixtureReply{.body = body_, .ranges = true});
  }

  // Calls `command` and returns its answer.
  std::pair<bool, nlohmann::json> call(const std::string& command, nlohmann::json arguments) {
    // Unlike the answer recorder's own order, this returns whether it resolved first, then the
    // value.
    auto recorder = std::make_shared<test::AnswerRecorder>();
    shell::Invocation invocation{command, std::move(arguments), recorder, sink_};
    EXPECT_TRUE(handler_(invocation));
    auto [value, resolved] = recorder->one();
    return {resolved, value};
  }

  // Reads a setting through the locked database. A cleared setting compares equal to "".
  std::string setting(std::string_view key) { return db::read_setting_locked(state_->database, key); }

  test::TempDir dir_;
  test::HttpFixture server_;
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  std::shared_ptr<Envelopes> sink_ = std::make_shared<Envelopes>();
  // The lambda captures `this`, so state_ is read at call time, not when the handler is built.
  std::function<bool(shell::Invocation&)> handler_ = invoke_handler([this] { return state_; });
  const std::string body_ = model_bytes(200000);
};

TEST_F(ModelFileCommands, ADownloadAnswersTheKeyAfterItsEventsAndStoresTheActiveModel) {
  // "__CHANNEL__:7" routes the download's events to the sink as callback 7.
  auto [resolved, result] = call("download_model", {{"modelId", "tiny-chat"}, {"quant", "Q4_K_M"},
                                                    {"onEvent", "__CHANNEL__:7"}});
  ASSERT_TRUE(resolved) << result;
  EXPECT_EQ(result, "tiny-chat@Q4_K_M");

  // Progress while the body streams, the end of the body, done, and the channel's end,
  // all before the answer went out.
  const auto envelopes = sink_->all();
  // At least five envelopes. With exactly five, last = 4: [0] is progress at 0, [1] and [2] are
  // progress, [2] reports the full 200000, [3] is done and [4] is the end.
  ASSERT_GE(envelopes.size(), 5u);
  const std::size_t last = envelopes.size() - 1;
  for (std::size_t i = 0; i < envelopes.size(); ++i) EXPECT_EQ(envelopes[i]["index"], i);
  EXPECT_EQ(envelopes[0]["message"],
            nlohmann::json({{"type", "progress"}, {"downloaded", 0}, {"total", 200000}, {"bytesPerSec", 0.0}}));
  for (std::size_t i = 1; i < last - 1; ++i) EXPECT_EQ(envelopes[i]["message"]["type"], "progress");
  EXPECT_EQ(envelopes[last - 2]["message"],
            nlohmann::json({{"type", "progress"}, {"downloaded", 200000}, {"total", 200000}, {"bytesPerSec", 0.0}}));
  EXPECT_EQ(envelopes[last - 1]["message"], nlohmann::json({{"type", "done"}, {"key", "tiny-chat@Q4_K_M"}}));
  EXPECT_EQ(envelopes[last], nlohmann::json({{"index", last}, {"end", true}}));

  EXPECT_EQ(read_file(state_->paths.models_dir / "tiny-chat@Q4_K_M.gguf"), body_);
  EXPECT_EQ(setting("activeModel"), "tiny-chat@Q4_K_M");
}

TEST_F(ModelFileCommands, CancelDownloadStopsARunningDownloadWhichAnswersCancelled) {
  // The body goes out in 4096-byte pieces with a 50 ms pause between them: about 49 pieces, or
  // roughly 2.45 s, so the cancel arrives mid-stream.
  server_.route("/tiny.gguf", FixtureReply{.body = body_, .piece_bytes = 4096,
                                           .piece_pause = std::chrono::milliseconds(50)});
  auto answer = std::make_shared<test::AnswerRecorder>();
  shell::Invocation download{"download_model",
                             {{"modelId", "tiny-chat"}, {"quant", "Q4_K_M"}, {"onEvent", "__CHANNEL__:7"}},
                             answer,
                             sink_};
  ASSERT_TRUE(handler_(download));
  // The first envelope shows the download has begun.
  ASSERT_TRUE(test::eventually([&] { return !sink_->all().empty(); }));

  // cancel_download answers true when a download with that key was running.
  auto [cancel_resolved, found] = call("cancel_download", {{"key", "tiny-chat@Q4_K_M"}});
  EXPECT_TRUE(cancel_resolved);
  EXPECT_EQ(found, true);
  // The download itself rejects with the cancelled code. The envelope before the channel's end is
  // the cancelled message, and the partial .part file stays on disk.
  auto [error, resolved] = answer->one();
  EXPECT_FALSE(resolved);
  EXPECT_EQ(error, nlohmann::json({{"code", "cancelled"}, {"message", "cancelled: download cancelled"}}));
  const auto envelopes = sink_->all();
  ASSERT_GE(envelopes.size(), 2u);
  EXPECT_EQ(envelopes[envelopes.size() - 2]["message"], nlohmann::json({{"type", "cancelled"}}));
  EXPECT_TRUE(fs::exists(state_->paths.models_dir / "tiny-chat@Q4_K_M.gguf.part"));

  // A second cancel finds nothing running and answers false.
  auto [again, nothing] = call("cancel_download", {{"key", "tiny-chat@Q4_K_M"}});
  EXPECT_EQ(nothing, false);
}

TEST_F(ModelFileCommands, AnImportedModelIsListedAndItsDeletionClearsTheSettingNamingIt) {
  write_file(dir_.path() / "Mine.gguf", "weights");
  // The key is derived from the file name: "Mine.gguf" becomes "custom-mine".
  auto [imported, record] = call("import_model", {{"path", (dir_.path() / "Mine.gguf").string()}});
  ASSERT_TRUE(imported) << record;
  EXPECT_EQ(record["key"], "custom-mine");
  EXPECT_EQ(record["custom"], true);

  // With activeModel naming the import, deleting the model answers null, clears the setting to ""
  // and removes the copied file.
  ASSERT_TRUE(db::store_setting(state_->database, "activeModel", "custom-mine"));
  auto [deleted, null] = call("delete_model", {{"key", "custom-mine"}});
  ASSERT_TRUE(deleted) << null;
  EXPECT_TRUE(null.is_null());
  EXPECT_EQ(setting("activeModel"), "");
  EXPECT_FALSE(fs::exists(state_->paths.models_dir / "custom-mine.gguf"));

  // The path's file is never written; the refusal is the unsupported_file error naming the .gguf
  // rule.
  auto [refused, error] = call("import_model", {{"path", (dir_.path() / "notes.txt").string()}});
  EXPECT_FALSE(refused);
  EXPECT_EQ(error, nlohmann::json({{"code", "unsupported_file"},
                                   {"message", "unsupported_file: only .gguf files can be imported"}}));
}

}  // namespace
}  // namespace orvek
