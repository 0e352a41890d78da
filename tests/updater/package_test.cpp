// Downloading, verifying and installing a package into a temporary install directory,
// against a loopback HTTPS server; and the hand-over after the restart.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/unique_fd.hpp"
#include "support/files.hpp"
#include "support/http_fixture.hpp"
#include "support/minisign_keys.hpp"
#include "support/temp_dir.hpp"
#include "updater/minisign.hpp"
#include "updater/package_download.hpp"
#include "updater/package_install.hpp"
#include "updater/restart_watch.hpp"
#include "updater/staged_file.hpp"

// `environ` is handed unchanged to posix_spawn, so the spawned shell inherits the test process's
// environment.
extern char** environ;

namespace orvek::updater {
namespace {

namespace fs = std::filesystem;
using test::FixtureReply;
using test::FixtureTls;
using test::HttpFixture;
using test::read_file;
using namespace std::chrono_literals;

// The executable's contents before any update: a runnable script that exits 0, compared against
// after refusals and rollbacks.
const std::string kOldProgram = "#!/bin/sh\nexit 0\n";

// Collects the names directly inside `directory` that begin with kStagedPrefix, so tests can
// assert that no staged download file was left behind; subdirectories are not searched.
std::vector<std::string> staged_files(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const auto name = entry.path().filename().string();
    if (name.starts_with(kStagedPrefix)) names.push_back(name);
  }
  return names;
}

// Each test gets a fresh install directory holding an "orvekchat" executable, a separate directory
// for keys and signed copies, a loopback TLS server whose CA the updater config trusts, and the
// decoded public key.
class PackageInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    executable_ = install_dir_.path() / "orvekchat";
    test::write_file(executable_, kOldProgram);
    // An uncommon mode, so the check after an install shows that the permissions were carried over
    // from the old file rather than set to a default.
    fs::permissions(executable_, fs::perms(0751));
    config_.ca_file = server_.ca_file().string();
    keys_ = test::make_minisign_keys(keys_dir_.path(), "release");
    key_ = *decode_public_key(keys_.pubkey_base64());
  }

  // Serves `program`'s bytes at /package, signed for `signed_version`.
  Signature serve(const fs::path& program, const std::string& signed_version, FixtureReply reply = {}) {
    // A fixed copy in keys_dir_ is overwritten on each call, so one fixture can sign and serve
    // several packages in turn.
    const fs::path copy = keys_dir_.path() / "package";
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    // The version field of the trusted comment is what verify_package_file compares with the
    // offered version; signing for 0.1.1 and offering 0.1.2 is one of the refusal cases.
    const auto minisig = test::minisign_sign(keys_, copy, "timestamp:1\tversion:" + signed_version);
    reply.body = read_file(copy);
    server_.route("/package", reply);
    // The signature is decoded from the base64 of the .minisig text, the same form a manifest
    // carries.
    return *decode_signature(test::base64_encode(minisig));
  }

  // Downloads /package into the install directory; each progress event is appended to `events`
  // when it is given and dropped otherwise.
  std::expected<StagedFile, std::string> download(std::vector<nlohmann::ordered_json>* events = nullptr) {
    return download_package(client_, config_, server_.url("/package"), install_dir_.path(),
                            [events](nlohmann::ordered_json event) {
                              if (events != nullptr) events->push_back(std::move(event));
                            });
  }

  // Download, verify for `version` and install; the first failure's text, or "installed".
  std::string update_to(const std::string& version) {
    // Each stage returns on its first error, so the returned text names the stage that refused:
    // download, then the signature and version check, then install.
    auto staged = download();
    if (!staged) return staged.error();
    // Verification reads the staged file through its open descriptor, the same StagedFile that
    // install_package then installs.
    if (auto verified = verify_package_file(staged->fd(), key_, signature_, version); !verified) {
      return verified.error();
    }
    auto installed = install_package(*staged, executable_);
    return installed ? "installed" : installed.error();
  }

  // A refused update must leave the executable's bytes as they were, no staged files and no
  // previous copy.
  void expect_untouched(const std::string& why) {
    EXPECT_EQ(read_file(executable_), kOldProgram) << why;
    EXPECT_TRUE(staged_files(install_dir_.path()).empty()) << why;
    EXPECT_FALSE(fs::exists(previous_copy_path(executable_))) << why;
  }

  test::TempDir install_dir_;
  test::TempDir keys_dir_;
  fs::path executable_;
  HttpFixture server_{FixtureTls{}};
  net::HttpClient client_;
  UpdaterConfig config_;
  test::MinisignKeys keys_;
  PublicKey key_;
  // Set from serve() by each test before update_to uses it.
  Signature signature_;
};

TEST_F(PackageInstall, ASignedProgramReplacesTheExecutableAndTheOldOneIsKept) {
  signature_ = serve(ORVEK_UPDATE_MARKER, "0.1.2");
  // The old file's inode, to show afterwards that the previous copy is that same file.
  struct stat old_file {};
  ASSERT_EQ(::stat(executable_.c_str(), &old_file), 0);
  ASSERT_EQ(update_to("0.1.2"), "installed");

  EXPECT_EQ(read_file(executable_), read_file(ORVEK_UPDATE_MARKER));
  EXPECT_EQ(fs::status(executable_).permissions(), fs::perms(0751));
  struct stat kept {};
  ASSERT_EQ(::stat(previous_copy_path(executable_).c_str(), &kept), 0);
  EXPECT_EQ(kept.st_ino, old_file.st_ino);  // a hard link of the old file, not a copy
  EXPECT_TRUE(staged_files(install_dir_.path()).empty());

  // A second update replaces the stale previous copy.
  ASSERT_EQ(update_to("0.1.2"), "installed");
  // After the second install the previous copy holds the first update, because that was the
  // executable at the time.
  EXPECT_EQ(read_file(previous_copy_path(executable_)), read_file(ORVEK_UPDATE_MARKER));
}

TEST_F(PackageInstall, EventsReportTheLengthWhenDeclaredAndEveryPiece) {
  // Runs once with a Content-Length header and once without, with the body sent in 65536-byte
  // pieces.
  for (const bool declared : {true, false}) {
    signature_ = serve(ORVEK_UPDATE_MARKER, "0.1.2",
                       FixtureReply{.omit_content_length = !declared, .piece_bytes = 65536});
    std::vector<nlohmann::ordered_json> events;
    auto staged = download(&events);
    ASSERT_TRUE(staged) << staged.error();
    const auto size = fs::file_size(ORVEK_UPDATE_MARKER);
    // At least Started, one Progress and Finished.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front()["event"], "Started");
    EXPECT_EQ(events.front()["data"].contains("contentLength"), declared);
    if (declared) {
      EXPECT_EQ(events.front()["data"]["contentLength"], size);
    }
    EXPECT_EQ(events.back(), (nlohmann::ordered_json{{"event", "Finished"}}));
    std::uint64_t total = 0;
    // Every event between the first and the last must be Progress, and their chunkLength values
    // must sum to the file size however the pieces were split.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i]["event"], "Progress");
      total += events[i]["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(total, size);
    EXPECT_TRUE(verify_package_file(staged->fd(), key_, signature_, "0.1.2"));
    // The staged file stays readable and writable by its owner only (0600) until it is installed.
    EXPECT_EQ(fs::status(staged->path()).permissions(), fs::perms(0600));
  }
  EXPECT_TRUE(staged_files(install_dir_.path()).empty());  // dropped handles delete their files
}

TEST_F(PackageInstall, EveryRefusalLeavesTheProgramAsItWasAndNothingStaged) {
  // A plain HTTP server that also serves the package; its request count at the end shows that the
  // redirect case never reached it.
  HttpFixture plain;
  plain.route("/package", FixtureReply{.body = read_file(ORVEK_UPDATE_MARKER)});
  const auto size = fs::file_size(ORVEK_UPDATE_MARKER);
  struct Case {
    const char* name;
    FixtureReply reply;
    const char* signed_for;
    const char* offered;
    // The default limit is 512 << 20 = 536870912 bytes, far above the package; the two limit cases
    // use size - 1, one byte short, so the refusal is checked both when the length is declared and
    // when it is only counted while reading.
    std::uint64_t limit = std::uint64_t{512} << 20;
  };
  const std::vector<Case> cases = {
      {"signed for another version", {}, "0.1.1", "0.1.2"},
      {"early close", FixtureReply{.close_after = 1000}, "0.1.2", "0.1.2"},
      {"status 404", FixtureReply{.status = 404}, "0.1.2", "0.1.2"},
      {"redirect to http", FixtureReply{.status = 302, .headers = {{"Location", plain.url("/package")}}}, "0.1.2",
       "0.1.2"},
      {"declared over the limit", {}, "0.1.2", "0.1.2", size - 1},
      {"undeclared over the limit", FixtureReply{.omit_content_length = true}, "0.1.2", "0.1.2", size - 1},
  };
  for (const auto& c : cases) {
    // serve() re-routes /package with this case's reply and signature; the limit is set again for
    // each case because config_ persists across iterations.
    signature_ = serve(ORVEK_UPDATE_MARKER, c.signed_for, c.reply);
    config_.package_limit = c.limit;
    EXPECT_NE(update_to(c.offered), "installed") << c.name;
    expect_untouched(c.name);
  }
  EXPECT_EQ(plain.request_count("/package"), 0u);
}

TEST_F(PackageInstall, AProgramThatCannotStartIsNotInstalled) {
  // A validly signed program that needs a library the tests leave out must be refused, and the
  // refusal text must mention that it cannot start.
  signature_ = serve(ORVEK_UPDATE_NEEDS_GONE, "0.1.2");
  const std::string refused = update_to("0.1.2");
  EXPECT_NE(refused.find("cannot start on this system"), std::string::npos) << refused;
  expect_untouched("a missing library");

  const fs::path text = keys_dir_.path() / "notes.txt";
  // A validly signed 4096-byte text file is still refused, because the package must also be an
  // x86-64 ELF executable.
  test::write_file(text, std::string(4096, 'x'));
  signature_ = serve(text, "0.1.2");
  EXPECT_EQ(update_to("0.1.2"), "the update package is not an x86-64 ELF executable");
  expect_untouched("not an ELF file");
}

TEST_F(PackageInstall, AnUnwritableDirectoryFailsBeforeAnyRequest) {
  signature_ = serve(ORVEK_UPDATE_MARKER, "0.1.2");
  // Not even root may create files in /proc.
  const auto staged = download_package(client_, config_, server_.url("/package"), "/proc", [](auto) {});
  ASSERT_FALSE(staged);
  EXPECT_TRUE(staged.error().starts_with("cannot create the update file in /proc")) << staged.error();
  // The staging file is created before the request is made, so failing to create it sends nothing
  // to the server.
  EXPECT_EQ(server_.request_count("/package"), 0u);
}

TEST_F(PackageInstall, StartUpDeletesOnlyTheStagedFilesNoProgramHolds) {
  // A leftover with the staged prefix that no live handle holds; the cleanup must delete it.
  const fs::path stale = install_dir_.path() / (std::string(kStagedPrefix) + "stale1");
  test::write_file(stale, "half");
  // Held by a live StagedFile, so the cleanup must leave it in place.
  auto held = StagedFile::create(install_dir_.path());
  ASSERT_TRUE(held);
  // A name that does not begin with the staged prefix; it must survive the cleanup.
  const fs::path unrelated = install_dir_.path() / "notes.orvekchat.update-x";
  test::write_file(unrelated, "mine");
  // Another open description of the held file, as a second program would have: the lock
  // belongs to the first.
  remove_stale_staged_files(install_dir_.path());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(held->path()));
  EXPECT_TRUE(fs::exists(unrelated));
  const fs::path path = held->path();
  // Replacing the held value destroys the StagedFile, which deletes its file, as the next check
  // shows.
  held = std::unexpected(std::string("dropped"));
  EXPECT_FALSE(fs::exists(path));
}

// Starts `/bin/sh -c script` without waiting for it; the caller must kill and reap the child.
pid_t spawn_shell(const std::string& script) {
  pid_t pid = -1;
  std::vector<std::string> args{"/bin/sh", "-c", script};
  std::vector<char*> argv;
  // argv points into the strings of `args`, so `args` must outlive the posix_spawn call; the array
  // ends with the null pointer that exec requires.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  EXPECT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

TEST_F(PackageInstall, TheOldProgramRollsBackWhenTheUpdateEndsBeforeShowingItsWindow) {
  // Deleting the previous copy is how a new program reports that its window showed, as
  // update_marker does; a script that exits while the copy still exists counts as a failed start.
  const fs::path previous = previous_copy_path(executable_);
  struct Case {
    const char* name;
    std::string script;
    HandOver expected;
  };
  // "exit 3" leaves the copy and exits, so it is rolled back; the two cases that delete the copy
  // are confirmed whether or not they keep running; "sleep 5" outlasts the 1500 ms wait with the
  // copy intact, so the result is undecided.
  const std::vector<Case> cases = {
      {"exits 3", "exit 3", HandOver::rolled_back},
      {"shows its window", "rm -f '" + previous.string() + "'; sleep 0.3", HandOver::confirmed},
      {"shows its window and ends", "rm -f '" + previous.string() + "'; exit 0", HandOver::confirmed},
      {"still starting", "sleep 5", HandOver::undecided},
  };
  for (const auto& c : cases) {
    // Each case starts from a "new" executable and a previous copy holding the old program; the
    // child is killed and reaped after the checks, whatever state it is in.
    test::write_file(executable_, "new");
    test::write_file(previous, kOldProgram);
    int started_again = 0;
    const pid_t child = spawn_shell(c.script);
    EXPECT_EQ(await_new_program(child, executable_, 1500ms, [&] { ++started_again; }), c.expected) << c.name;
    // The restart callback runs exactly once, and only on rollback, which also restores the old
    // program's bytes from the previous copy.
    EXPECT_EQ(started_again, c.expected == HandOver::rolled_back ? 1 : 0) << c.name;
    EXPECT_EQ(read_file(executable_), c.expected == HandOver::rolled_back ? kOldProgram : "new") << c.name;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
}

}  // namespace
}  // namespace orvek::updater
