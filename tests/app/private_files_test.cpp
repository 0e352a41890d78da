// Under the usual umask 022, what the program keeps of the user is theirs alone: a fresh
// test profile after start-up, an engine launch and a backup.
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/invoke_handler.hpp"
#include "app/profile_startup.hpp"
#include "app/setup_rig.hpp"
#include "app/setup_app.hpp"
#include "core/environment.hpp"
#include "models/engine/lifecycle.hpp"
#include "models/engine/supervisor_rig.hpp"
#include "shell/application.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/invocation.hpp"
#include "support/answer_recorder.hpp"
#include "support/temp_dir.hpp"

namespace orvek {
namespace {

namespace fs = std::filesystem;

// Reads the permission bits, including setuid, setgid and sticky, of the path itself through
// lstat, so a link reports its own mode; the result is 0 when lstat fails.
unsigned mode_of(const fs::path& path) {
  struct stat info{};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// "path mode" for each entry below `top` (and `top` itself) whose mode is not the wanted one.
std::vector<std::string> not_private(const fs::path& top, const fs::path& skip) {
  std::vector<std::string> found;
  auto check = [&](const fs::path& path) {
    // symlink_status keeps a link to a directory from counting as a directory, so links are held
    // to 0600.
    const bool directory = fs::is_directory(fs::symlink_status(path));
    const unsigned wanted = directory ? 0700 : 0600;
    if (mode_of(path) != wanted) found.push_back(fmt::format("{} {:o}", fs::relative(path, top).string(), mode_of(path)));
  };
  check(top);
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path() == skip) {
      it.disable_recursion_pending();  // model files keep their modes; their directory is checked
      check(it->path());
      continue;
    }
    check(it->path());
  }
  return found;
}

TEST(PrivateFiles, AProfileAfterStartUpAnEngineLaunchAndABackupIsItsUsersAlone) {
  ::umask(022);
  test::TempDir temp;
  const fs::path root = temp.path() / "profile";
  // The root is created ahead of start-up with the umask's usual mode, so the profile code must
  // accept an existing root.
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  Environment env = Environment::from_process();
  env.set("ORVEK_PROFILE", "test");
  env.set("ORVEK_DATA_DIR", root.string());
  auto started = prepare_profile(kBundleIdentifier, env);
  ASSERT_TRUE(started) << error_display(started.error());
  // Logging starts here so orvek.log exists and its mode is checked at the end.
  start_logging(*started);

  auto app = shell::ApplicationBuilder(shell::generate_app_context(shell::embedded_assets()), started->directories)
                 .build();
  ASSERT_TRUE(app) << error_display(app.error());
  ASSERT_TRUE(setup_app(**app)) << "setup failed";
  auto state = app_state((*app)->states());
  // The engine is located on a thread of its own: its finding would replace the stand-in's.
  test::wait_for_start_tasks(state);

  // A fake engine stands in for llama-server. Replacing the location and publishing located lets
  // ensure_engine_running use it at once.
  const fs::path engine = test::place_fake_engine(temp.path() / "engine", "healthy");
  state->engine->replace_location(
      models::EngineLocation{.executable = engine, .cpu_fallback = std::nullopt, .backend = models::EngineBackend::cpu});
  state->engine->located().publish(true);
  // The test writes this file itself, and its directory is the one not_private does not descend
  // into.
  const fs::path model = state->paths.models_dir / "m@Q4.gguf";
  test::write_file(model, "not read by the stand-in");
  auto launched = models::ensure_engine_running(
      *state->engine, models::EngineRole::chat,
      models::LaunchOptions{.model_key = "m@Q4", .model_path = model, .context_size = 512, .threads = 1});
  ASSERT_TRUE(launched) << error_display(launched.error());

  const fs::path archive = temp.path() / "backups" / "nested" / "mine.obak";
  auto recorder = std::make_shared<test::AnswerRecorder>();
  // The archive goes below directories that do not exist yet, so the backup must create
  // backups/nested with private modes too.
  shell::Invocation backup{"create_local_backup", {{"path", archive.string()}, {"passphrase", "pw"}}, recorder, nullptr};
  ASSERT_TRUE(invoke_handler([state] { return state; })(backup));
  ASSERT_TRUE(recorder->one().second) << recorder->one().first.dump();
  // Stopped before the checks so no engine is running while the modes are read.
  models::stop_engine(*state->engine);

  for (const char* file : {"orvekchat.db", "logs/orvek.log", "logs/diagnostic.txt", "logs/llama-chat.log",
                           "config/db-key.dpapi", "profile.json"}) {
    EXPECT_TRUE(fs::exists(root / file)) << file << " was not written, so its mode says nothing";
  }
  EXPECT_EQ(not_private(root, state->paths.models_dir), std::vector<std::string>{". 755"})
      << "only the root, which the user made, keeps its mode";
  // The backup tree, from backups down to the archive, must have no exception at all.
  EXPECT_EQ(not_private(temp.path() / "backups", {}), std::vector<std::string>{});
}

}  // namespace
}  // namespace orvek
