// The supervisor against the real llama-server of the build and the tiny test models.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/loopback_port.hpp"
#include "models/engine/arguments.hpp"
#include "models/engine/launch.hpp"
#include "models/engine/lifecycle.hpp"
#include "models/engine/status.hpp"
#include "models/engine/supervisor_rig.hpp"
#include "support/engine_paths.hpp"
#include "support/http_client.hpp"
#include "support/loopback_port.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_model.hpp"

namespace orvek::models {
namespace {

namespace fs = std::filesystem;

// Snapshot of one slot's live process, copied out under the slot's mutex so later calls can be
// compared with it after the lock is released. The defaults, pid -1 and port 0, stand for a slot
// with no process.
struct Running {
  pid_t pid = -1;
  std::uint16_t port = 0;
  std::string key;
  fs::path key_file;
};

// Every test gets a fresh temporary directory, and the supervisor runs the real engine with its
// logs and key directory under dir_/logs. supervisor_ is declared after dir_, so it is destroyed
// first and stops its engines while the directory still exists.
class RealEngine : public ::testing::Test {
 protected:
  // make_supervisor creates the logs directory before it builds the supervisor, so the log
  // directory exists before the first launch.
  void SetUp() override {
    chat_model_ = test::tiny_model(test::TinyModel::chat);
    embedding_model_ = test::tiny_model(test::TinyModel::embedding);
    supervisor_ = test::make_supervisor(dir_.path() / "logs", test::engine_executable());
  }

  // Only the thread count can vary. The reuse test changes just that option, from 2 to 1, to force
  // a replacement.
  LaunchOptions chat_options(std::uint32_t threads = 2) const {
    return LaunchOptions{.model_key = "tiny-chat@F32", .model_path = chat_model_, .context_size = 512,
                         .threads = threads};
  }
  LaunchOptions embedding_options() const {
    return LaunchOptions{.model_key = "tiny-embedding@F32", .model_path = embedding_model_, .context_size = 512,
                         .threads = 2};
  }
  // Holds the slot's mutex while it reads the process fields, so the pid, port and key all come
  // from the same process. A role with no process yields the default Running.
  Running running(EngineRole role) {
    EngineSlot& slot = supervisor_->slot(role);
    std::lock_guard hold(slot.mutex);
    if (!slot.process) return {};
    return Running{slot.process->child.pid(), slot.process->port, slot.process->key, slot.process->key_file.path()};
  }
  // Sorted key-directory entries. The result is empty if the directory cannot be listed, because
  // directory_entries ignores the iterator's error.
  std::vector<fs::path> keys() const { return test::directory_entries(supervisor_->keys_dir()); }

  test::TempDir dir_;
  fs::path chat_model_;
  fs::path embedding_model_;
  std::unique_ptr<EngineSupervisor> supervisor_;
};

// Greedy, so the random-weight model gives the same short reply every time: sampled
// tokens can form text the engine's reply parser rejects with a 500.
const nlohmann::json kChatRequest = {
    {"messages", {{{"role", "user"}, {"content", "hello"}}}}, {"max_tokens", 2}, {"temperature", 0}};

// Both API key variables are set only around the launch, which shows that the child does not
// inherit them. They are unset right after the call, before any assertion can return, so later
// tests never see them.
TEST_F(RealEngine, AChatEngineRunsTheSpecifiedCommandLineWithItsKeyAndEnvironment) {
  setenv("LLAMA_API_KEY", "from-the-environment", 1);
  setenv("LLAMA_ARG_API_KEY", "from-the-environment", 1);
  auto connection = ensure_engine_running(*supervisor_, EngineRole::chat, chat_options());
  unsetenv("LLAMA_API_KEY");
  unsetenv("LLAMA_ARG_API_KEY");
  ASSERT_TRUE(connection) << error_display(connection.error());
  Running chat = running(EngineRole::chat);
  EXPECT_EQ(connection->base_url, "http://127.0.0.1:" + std::to_string(chat.port));
  EXPECT_EQ(connection->key, chat.key);

  // The expected argv is the executable followed by exactly what engine_arguments builds for the
  // same model, key, key file, context 512, 2 threads and port. This also checks the order of the
  // arguments.
  std::vector<std::string> expected = {test::engine_executable().string()};
  for (auto& argument : engine_arguments(chat_model_, "tiny-chat@F32", chat.key_file, 512, 2, chat.port,
                                         EngineRole::chat, false)) {
    expected.push_back(argument);
  }
  // proc_list splits /proc/<pid>/cmdline at its NUL separators, which gives the child's argv as
  // the kernel holds it.
  EXPECT_EQ(test::proc_list(chat.pid, "cmdline"), expected);

  // The key file must be readable by its owner alone, must hold the key plus a newline, and must
  // sit in logs/keys.
  struct stat info{};
  ASSERT_EQ(stat(chat.key_file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(test::read_file(chat.key_file), chat.key + "\n");
  EXPECT_EQ(chat.key_file.parent_path(), dir_.path() / "logs" / "keys");

  std::string library_path;
  // The second prefix has no '=', so any variable whose name begins with LLAMA_ARG_API_KEY also
  // fails. substr(16) drops the 16 characters of "LD_LIBRARY_PATH=".
  for (const auto& entry : test::proc_list(chat.pid, "environ")) {
    EXPECT_FALSE(entry.starts_with("LLAMA_API_KEY=") || entry.starts_with("LLAMA_ARG_API_KEY")) << entry;
    if (entry.starts_with("LD_LIBRARY_PATH=")) library_path = entry.substr(16);
  }
  std::string engine_dir = test::engine_executable().parent_path().string();
  // The engine's directory must be the whole library path or its first colon-separated element.
  EXPECT_TRUE(library_path == engine_dir || library_path.starts_with(engine_dir + ":")) << library_path;

  // /health is public in this engine; the completions endpoint shows the key is demanded.
  EXPECT_EQ(test::HttpClient("127.0.0.1", chat.port).post_json("/v1/chat/completions", kChatRequest).status, 401);
  // The same request with the slot's key must succeed, which proves that the key the supervisor
  // reported is the one the engine checks.
  auto answer = test::HttpClient("127.0.0.1", chat.port, chat.key).post_json("/v1/chat/completions", kChatRequest);
  EXPECT_EQ(answer.status, 200) << answer.body;

  // A resident size above zero shows that the RSS reading found the live child.
  auto rss = engine_process_rss(*supervisor_, EngineRole::chat);
  ASSERT_TRUE(rss.has_value());
  EXPECT_GT(*rss, 0u);
  // Each role logs to its own file; a "listening" line means the engine got as far as serving.
  std::string log = test::read_file(dir_.path() / "logs" / "llama-chat.log");
  EXPECT_NE(log.find("listening"), std::string::npos) << log;
}

// Equal options return the same pid, port and key without a relaunch. Changing only the threads
// starts a new process with a new key, removes the old process and its key file, and leaves
// exactly one key file.
TEST_F(RealEngine, TheSameOptionsReuseTheEngineAndChangedOnesReplaceIt) {
  ASSERT_TRUE(ensure_engine_running(*supervisor_, EngineRole::chat, chat_options(2)));
  Running first = running(EngineRole::chat);
  auto again = ensure_engine_running(*supervisor_, EngineRole::chat, chat_options(2));
  ASSERT_TRUE(again);
  Running reused = running(EngineRole::chat);
  EXPECT_EQ(reused.pid, first.pid);
  EXPECT_EQ(reused.port, first.port);
  EXPECT_EQ(again->key, first.key);

  auto replaced = ensure_engine_running(*supervisor_, EngineRole::chat, chat_options(1));
  ASSERT_TRUE(replaced) << error_display(replaced.error());
  Running second = running(EngineRole::chat);
  EXPECT_NE(second.pid, first.pid);
  EXPECT_NE(second.key, first.key);
  EXPECT_TRUE(test::process_gone(first.pid));
  EXPECT_FALSE(fs::exists(first.key_file));
  EXPECT_EQ(keys(), std::vector<fs::path>{second.key_file});
}

// By the time the chat engine is up, a regular file named like a chat key has been removed. A file
// with another name, a directory ending in .key and the embedding engine's live key all remain.
TEST_F(RealEngine, ChatAndEmbeddingEnginesCoexistAndStaleKeysGoButLiveOnesStay) {
  ASSERT_TRUE(ensure_engine_running(*supervisor_, EngineRole::embedding, embedding_options()));
  Running embedding = running(EngineRole::embedding);
  fs::path leftover = supervisor_->keys_dir() / "llama-chat-00000000000000000000000000000000.key";
  fs::path unrelated = supervisor_->keys_dir() / "notes.txt";
  fs::path directory = supervisor_->keys_dir() / "named-like-a.key";  // only files go
  test::write_file(leftover, "old key\n");
  test::write_file(unrelated, "kept");
  fs::create_directory(directory);

  auto chat_connection = ensure_engine_running(*supervisor_, EngineRole::chat, chat_options());
  ASSERT_TRUE(chat_connection) << error_display(chat_connection.error());
  Running chat = running(EngineRole::chat);
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(unrelated));
  EXPECT_TRUE(fs::is_directory(directory));
  EXPECT_TRUE(fs::exists(embedding.key_file));

  // The snapshot reports both roles at once, each with its own model key and port.
  auto status = engine_status_snapshot(*supervisor_);
  ASSERT_TRUE(status.chat && status.embedding);
  EXPECT_EQ(status.chat->model_key, "tiny-chat@F32");
  EXPECT_EQ(status.embedding->model_key, "tiny-embedding@F32");
  EXPECT_EQ(status.embedding->port, embedding.port);

  // A real embeddings call through the embedding engine's own port and key. The vector length must
  // match the tiny model's embedding length.
  nlohmann::json request = {{"input", {"hello"}}, {"model", "tiny-embedding@F32"}};
  auto vectors = test::HttpClient("127.0.0.1", embedding.port, embedding.key).post_json("/v1/embeddings", request);
  ASSERT_EQ(vectors.status, 200) << vectors.body;
  EXPECT_EQ(nlohmann::json::parse(vectors.body)["data"][0]["embedding"].size(),
            static_cast<std::size_t>(test::tiny_embedding_embedding_length));

  // stop_engine ends both engines and removes both key files. The two unrelated entries remain, in
  // sorted order, and there is no status or RSS afterwards.
  stop_engine(*supervisor_);
  EXPECT_TRUE(test::process_gone(chat.pid));
  EXPECT_TRUE(test::process_gone(embedding.pid));
  EXPECT_EQ(keys(), (std::vector<fs::path>{directory, unrelated}));
  status = engine_status_snapshot(*supervisor_);
  EXPECT_FALSE(status.chat || status.embedding);
  EXPECT_FALSE(engine_process_rss(*supervisor_, EngineRole::chat).has_value());
}

// A file that starts with the GGUF magic followed by filler, so the engine starts, fails on the
// model and exits with status 1.
TEST_F(RealEngine, ACorruptModelFailsWithAtMostEightLinesOfTheEngineLog) {
  fs::path corrupt = dir_.path() / "corrupt@Q4_0.gguf";
  test::write_file(corrupt, std::string("GGUF") + std::string(4096, '\x7f'));
  LaunchOptions options{.model_key = "corrupt@Q4_0", .model_path = corrupt, .context_size = 512, .threads = 2};
  auto connection = ensure_engine_running(*supervisor_, EngineRole::chat, options);
  ASSERT_FALSE(connection);
  std::string message = error_display(connection.error());
  // The error quotes the end of the engine log after a fixed prefix. At most eight lines means at
  // most seven newlines. A failed launch leaves neither a key file nor a status.
  const std::string prefix = "engine_failed: llama-server exited (exit status: 1): ";
  ASSERT_TRUE(message.starts_with(prefix)) << message;
  std::string quoted = message.substr(prefix.size());
  EXPECT_LE(std::count(quoted.begin(), quoted.end(), '\n'), 7) << quoted;
  EXPECT_FALSE(quoted.empty());
  EXPECT_TRUE(keys().empty());
  EXPECT_FALSE(engine_status_snapshot(*supervisor_).chat.has_value());
}

// The engine finds the first port it is given taken, as when another program binds the
// same number in the moment between the choice and the engine's own bind.
TEST_F(RealEngine, AnEngineWhosePortIsTakenFirstStartsOnAnother) {
  // The override returns the listening squatter's port on its first call and a fresh loopback port
  // after that. It is cleared before the assertions, so a failed launch cannot leave it in place
  // for later tests.
  test::HeldLoopbackPort squatter(test::HeldLoopbackPort::Mode::listening);
  int chosen = 0;
  override_engine_port([&] { return chosen++ == 0 ? squatter.port() : choose_loopback_port().value(); });
  auto connection = ensure_engine_running(*supervisor_, EngineRole::chat, chat_options());
  override_engine_port({});
  ASSERT_TRUE(connection) << error_display(connection.error());
  const Running chat = running(EngineRole::chat);
  EXPECT_NE(chat.port, squatter.port());
  // No connection reached the squatter. There is exactly one key file, so the abandoned attempt
  // left no key of its own behind.
  EXPECT_FALSE(squatter.was_reached());
  EXPECT_EQ(keys().size(), 1u);
  EXPECT_EQ(test::HttpClient("127.0.0.1", chat.port, chat.key).get("/health").status, 200);
}

// shutdown_engines must end both children and empty the key directory completely, with no leftover
// files.
TEST_F(RealEngine, TheShutDownLeavesNoEngineBehind) {
  ASSERT_TRUE(ensure_engine_running(*supervisor_, EngineRole::chat, chat_options()));
  ASSERT_TRUE(ensure_engine_running(*supervisor_, EngineRole::embedding, embedding_options()));
  Running chat = running(EngineRole::chat);
  Running embedding = running(EngineRole::embedding);
  shutdown_engines(*supervisor_);
  EXPECT_TRUE(test::process_gone(chat.pid));
  EXPECT_TRUE(test::process_gone(embedding.pid));
  EXPECT_TRUE(keys().empty());
}

}  // namespace
}  // namespace orvek::models
