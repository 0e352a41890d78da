// A backup to another file system, killed the way a crash would end it while it writes the
// archive there, through the real program (needs scripts/run-tests: WebKitWebDriver under
// Xvfb, the real keyring).
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backup/directory_elsewhere.hpp"
#include "core/unique_fd.hpp"
#include "db/backup/archive.hpp"
#include "db/backup/archive_placement.hpp"
#include "db/connection.hpp"
#include "db/startup_open.hpp"
#include "support/eventually.hpp"
#include "support/program_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_profile.hpp"
#include "support/webdriver_session.hpp"

namespace orvek::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kProgram = fs::path(ORVEK_BUILD_DIR) / "orvekchat";
const std::string kPassphrase = "عبارة المرور 7";
// Messages of 2 MiB each: enough that writing the archive takes a while, so the kill lands
// while it is being written.
constexpr int kLargeMessages = 16;

std::vector<std::string> profile_environment(const fs::path& root) {
  return {"ORVEK_PROFILE=test", "ORVEK_DATA_DIR=" + root.string()};
}

// The profile's encrypted database, made as the program makes it, holding one conversation
// of large messages.
void fill_database(const fs::path& root) {
  auto opened = db::open_startup_database(root / "config", root / "orvekchat.db", ORVEK_BUILD_DIR);
  ASSERT_TRUE(opened.has_value()) << error_debug(opened.error());
  const auto done = db::execute_batch(
      opened->connection.get(),
      "INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('c1', 'large', 1, 1);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kLargeMessages) +
          ") INSERT INTO messages (id, conversation_id, role, content, created_at)"
          " SELECT 'm' || i, 'c1', 'user', hex(randomblob(1048576)), i FROM n;");
  ASSERT_TRUE(done.has_value()) << error_debug(done.error());
}

// Kills `pid` with SIGKILL as soon as anything in `directory` is created or written to.
class KillOnPartialFile {
 public:
  KillOnPartialFile(const fs::path& directory, pid_t pid) : inotify_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (!inotify_.valid() || ::inotify_add_watch(inotify_.get(), directory.c_str(), IN_CREATE | IN_MODIFY) < 0) return;
    watcher_ = std::jthread([this, pid](std::stop_token stop) {
      alignas(inotify_event) char buffer[4096];
      while (!stop.stop_requested()) {
        pollfd ready{.fd = inotify_.get(), .events = POLLIN, .revents = 0};
        if (::poll(&ready, 1, 50) <= 0) continue;
        const ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
        for (ssize_t at = 0; at < got;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
          if (event->len > 0) {
            ::kill(pid, SIGKILL);
            killed_ = true;
            return;
          }
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
    });
  }

  bool watching() const { return watcher_.joinable(); }
  bool killed() const { return killed_; }

 private:
  UniqueFd inotify_;
  std::atomic<bool> killed_{false};
  std::jthread watcher_;  // last: stopped and joined before the descriptor closes
};

std::vector<std::string> partial_files_in(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (db::backup::is_beside_partial_name(name)) names.push_back(name);
  }
  return names;
}

std::string restore_check(const fs::path& archive) {
  auto decoded = db::backup::read_backup_archive(archive, kPassphrase);
  if (!decoded) return decoded.error();
  return decoded->manifest.messages == kLargeMessages ? "restores" : "wrong message count";
}

TEST(BackupToAnotherFileSystem, AKillWhileTheArchiveIsWrittenThereLeavesNoCutArchive) {
  TempDir dir;
  TempDir logs;
  const fs::path root = marked_test_profile(dir.path());
  const DirectoryElsewhere elsewhere(root);
  if (!elsewhere) GTEST_SKIP() << kNoSecondFileSystem;
  ASSERT_NO_FATAL_FAILURE(fill_database(root));
  const fs::path chosen = *elsewhere / "saved.obak";

  // A kill that comes only after the rename proves nothing about the cut; a busy machine may
  // need another try to land one inside the write.
  bool cut_while_writing = false;
  for (int attempt = 0; attempt < 3 && !cut_while_writing; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    const bool had_archive = fs::exists(chosen);
    WebDriverSession session(kProgram, profile_environment(root), logs.path());
    ASSERT_TRUE(session.open()) << session.failure();
    const auto pid = program_for_profile(kProgram, root);
    ASSERT_TRUE(pid);
    KillOnPartialFile killer(*elsewhere, *pid);
    ASSERT_TRUE(killer.watching());

    session.execute("window.__ORVEK__.invoke('create_local_backup', {path: " + nlohmann::json(chosen.string()).dump() +
                    ", passphrase: " + nlohmann::json(kPassphrase).dump() + "}); return null;");
    ASSERT_TRUE(eventually([&] { return killer.killed(); }, 5min)) << "the backup wrote nothing there";
    ASSERT_TRUE(process_gone(*pid));

    // Cut before its rename, the new archive is nowhere; after it, it is whole.
    cut_while_writing = !partial_files_in(*elsewhere).empty();
    if (fs::exists(chosen)) {
      EXPECT_EQ(restore_check(chosen), "restores");
    }
    if (cut_while_writing && !had_archive) {
      EXPECT_FALSE(fs::exists(chosen));
    }
  }
  ASSERT_TRUE(cut_while_writing) << "no kill landed while the archive was written";

  // The next backup to that directory takes the cut file away and leaves a whole archive.
  WebDriverSession session(kProgram, profile_environment(root), logs.path());
  ASSERT_TRUE(session.open()) << session.failure();
  const auto made =
      session.invoke("create_local_backup", {{"path", chosen.string()}, {"passphrase", kPassphrase}});
  ASSERT_TRUE(made.contains("ok")) << made;
  EXPECT_EQ(partial_files_in(*elsewhere), std::vector<std::string>{});
  EXPECT_EQ(restore_check(chosen), "restores");
}

}  // namespace
}  // namespace orvek::test
