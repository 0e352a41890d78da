// Engines an earlier run left behind, told apart from every other process by their records,
// with real processes standing in for them.
#include "models/engine/leftover_engines.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/child_process.hpp"
#include "core/process_facts.hpp"
#include "models/engine/engine_record.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/program_process.hpp"
#include "support/temp_dir.hpp"

namespace orvek::models {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::still_runs;

// A key file counts only if it lies in this directory and is named like kKeyFile; two cases below
// move the file elsewhere or give it another name.
const fs::path kKeysDir = "/profile/logs/keys";
const fs::path kKeyFile = kKeysDir / "llama-chat-0123456789abcdef0123456789abcdef.key";

// Agrees with matching_facts on start time and executable, and its key file and port appear on
// that command line; pid and owner have no counterpart in ProcessFacts, which describe whatever
// process holds the pid.
EngineRecord matching_record() {
  return EngineRecord{.pid = 4242,
                      .start_time = 987654,
                      .executable = "/opt/orvekchat/llama/llama-server",
                      .key_file = kKeyFile,
                      .port = 41234,
                      .owner_pid = 4200,
                      .owner_start_time = 987000};
}

// Argument 5 is --port with the port at 6, and argument 7 is --api-key-file with the key file at
// 8; the cases below edit these by index.
ProcessFacts matching_facts() {
  return ProcessFacts{.start_time = 987654,
                      .executable = "/opt/orvekchat/llama/llama-server",
                      .arguments = {"/opt/orvekchat/llama/llama-server", "-m", "/profile/models/m.gguf", "--host",
                                    "127.0.0.1", "--port", "41234", "--api-key-file", kKeyFile.native(),
                                    "--cors-origins", "http://127.0.0.1"}};
}

// Starts from a pair that is recognised, then changes one fact per case. Only a " (deleted)"
// suffix on the executable leaves the record recognised; a changed start time, another path, a
// missing executable, a moved key file or port, or a command line holding just the program's name
// all reject it.
TEST(RecordedEngine, EveryRecordedFactMustStillHold) {
  EXPECT_TRUE(is_recorded_engine(matching_record(), matching_facts(), kKeysDir));

  // what names the case in failure output, and recognised is the verdict expected after change has
  // run.
  const struct {
    const char* what;
    std::function<void(EngineRecord&, ProcessFacts&)> change;
    bool recognised;
  } cases[] = {
      {"the executable was replaced on disk since",
       [](EngineRecord&, ProcessFacts& p) { p.executable = "/opt/orvekchat/llama/llama-server (deleted)"; }, true},
      {"no process has the pid", [](EngineRecord&, ProcessFacts& p) { p = ProcessFacts{}; }, false},
      {"the pid names a later process", [](EngineRecord&, ProcessFacts& p) { p.start_time = 987655; }, false},
      {"another program of the same name",
       [](EngineRecord&, ProcessFacts& p) { p.executable = "/home/u/bin/llama-server"; }, false},
      {"an unreadable executable", [](EngineRecord&, ProcessFacts& p) { p.executable.reset(); }, false},
      {"another key file on its command line",
       [](EngineRecord&, ProcessFacts& p) { p.arguments[8] = (kKeysDir / "llama-chat-other.key").native(); }, false},
      {"its key file not after --api-key-file",
       [](EngineRecord&, ProcessFacts& p) { p.arguments[7] = "--api-key"; }, false},
      {"another port", [](EngineRecord&, ProcessFacts& p) { p.arguments[6] = "41235"; }, false},
      {"the port after another flag", [](EngineRecord&, ProcessFacts& p) { p.arguments[5] = "-c"; }, false},
      {"a key file outside the profile's keys directory",
       [](EngineRecord& r, ProcessFacts& p) {
         // Record and command line change together, so only the directory is wrong while the two
         // still agree.
         r.key_file = "/elsewhere/keys/llama-chat-0123456789abcdef0123456789abcdef.key";
         p.arguments[8] = r.key_file.native();
       },
       false},
      {"a file in the keys directory that is no key file",
       [](EngineRecord& r, ProcessFacts& p) {
         // Lies in the keys directory but is not named like a key file, so the directory check
         // alone does not suffice.
         r.key_file = kKeysDir / "notes.txt";
         p.arguments[8] = r.key_file.native();
       },
       false},
      {"only the program's name", [](EngineRecord&, ProcessFacts& p) { p.arguments.resize(1); }, false},
  };
  // Each case edits fresh copies, so no change carries into the next case and each is tested
  // against an otherwise matching pair.
  for (const auto& c : cases) {
    EngineRecord record = matching_record();
    ProcessFacts facts = matching_facts();
    c.change(record, facts);
    EXPECT_EQ(is_recorded_engine(record, facts, kKeysDir), c.recognised) << c.what;
  }
}

// The round trip must give back an equal record, so every field survives engine_record_text and
// parse_engine_record.
TEST(EngineRecordText, ReadsBackWhatWasWrittenAndNothingElse) {
  const EngineRecord record = matching_record();
  EXPECT_EQ(parse_engine_record(engine_record_text(record)), record);
  // Each of these must give no record: empty text, JSON that is not an object, a negative pid,
  // port 65536 (one past the 16-bit range), a missing ownerStartTime, and a start time given as a
  // string.
  for (const std::string text :
       {"", "{}", "[1]", "not json", R"({"pid":-1,"startTime":1,"executable":"e","keyFile":"k","port":1,"ownerPid":2,"ownerStartTime":3})",
        R"({"pid":1,"startTime":1,"executable":"e","keyFile":"k","port":65536,"ownerPid":2,"ownerStartTime":3})",
        R"({"pid":1,"startTime":1,"executable":"e","keyFile":"k","port":1,"ownerPid":2})",
        R"({"pid":1,"startTime":"1","executable":"e","keyFile":"k","port":1,"ownerPid":2,"ownerStartTime":3})"}) {
    EXPECT_FALSE(parse_engine_record(text).has_value()) << text;
  }
}

// A stand-in engine: a copy of the shell named llama-server that waits for its input and
// carries the profile's key file and a port on its command line.
class LeftoverEngines : public ::testing::Test {
 protected:
  LeftoverEngines() {
    fs::create_directories(keys_dir_);
    fs::create_directories(bin_);
    fs::create_directories(unrelated_);
    fs::copy_file("/bin/sh", bin_ / "llama-server");
    fs::copy_file("/bin/sleep", unrelated_ / "llama-server");
  }

  // sh -c runs "read line" on input_[0], so the shell waits while the write end stays open;
  // "llama-server" becomes $0, and the later words only put --port and --api-key-file on its
  // command line.
  ChildProcess start_stand_in(const fs::path& key_file, std::uint16_t port) {
    auto child = ChildProcess::spawn(SpawnRequest{
        .program = bin_ / "llama-server",
        .arguments = {"-c", "read line", "llama-server", "--port", std::to_string(port), "--api-key-file",
                      key_file.native()},
        .input_fd = input_[0]});
    EXPECT_TRUE(child.has_value());
    // The spawn returns once the new program replaced this one, a moment before the kernel
    // shows its command line.
    EXPECT_TRUE(test::eventually([&] { return process_arguments(child->pid()).size() > 1; }));
    return std::move(*child);
  }

  // The record a crashed run leaves: everything as the process shows it, and an owner that
  // is gone.
  EngineRecord record_of(pid_t pid, const fs::path& key_file, std::uint16_t port) {
    // Key file and port come from the caller, not the process, so a test can record values its
    // command line does not carry; value_or covers a process that can no longer be read.
    return EngineRecord{.pid = pid,
                        .start_time = process_start_time(pid).value_or(0),
                        .executable = process_executable(pid).value_or(""),
                        .key_file = key_file,
                        .port = port,
                        .owner_pid = gone_owner_.first,
                        .owner_start_time = gone_owner_.second};
  }

  // Writes to the path end_leftover_engines(log_dir_) reads for that role, in the text
  // parse_engine_record accepts.
  void leave_record(EngineRole role, const EngineRecord& record) {
    test::write_file(engine_record_path(log_dir_, role), engine_record_text(record));
  }

  // Waits up to 30 s; if the wait yields nothing or no exit status, the text is "still running",
  // otherwise the status text, such as "signal: 9 (SIGKILL)", that the tests compare.
  static std::string ending(ChildProcess& child) {
    auto state = child.wait_for(30s);
    return state && state->has_value() ? exit_status_text(**state) : "still running";
  }

  struct Pipe {
    Pipe() { EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0); }
    ~Pipe() {
      ::close(ends[0]);
      ::close(ends[1]);
    }
    int ends[2];
    int operator[](int i) const { return ends[i]; }
  };

  test::TempDir dir_;
  fs::path log_dir_ = dir_.path() / "logs";
  fs::path keys_dir_ = log_dir_ / "keys";
  fs::path bin_ = dir_.path() / "llama";
  fs::path unrelated_ = dir_.path() / "elsewhere";
  fs::path key_file_ = keys_dir_ / "llama-chat-0123456789abcdef0123456789abcdef.key";
  Pipe input_;
  // Pid and start time of a process that has already ended, so a record naming it as owner
  // describes an engine whose program is gone.
  std::pair<pid_t, std::uint64_t> gone_owner_ = test::ended_process_identity();
};

// With the owner gone, the recorded engine is killed with SIGKILL and its record deleted.
TEST_F(LeftoverEngines, AnEngineWhoseProgramIsGoneIsEndedAndItsRecordRemoved) {
  ChildProcess engine = start_stand_in(key_file_, 41234);
  leave_record(EngineRole::chat, record_of(engine.pid(), key_file_, 41234));

  end_leftover_engines(log_dir_);

  EXPECT_EQ(ending(engine), "signal: 9 (SIGKILL)");
  EXPECT_FALSE(fs::exists(engine_record_path(log_dir_, EngineRole::chat)));
}

// The owner is this test process with its real start time, so it still runs and neither the
// embedding engine nor its record is touched.
TEST_F(LeftoverEngines, AnEngineWhoseProgramStillRunsIsLeftWithItsRecord) {
  ChildProcess engine = start_stand_in(key_file_, 41234);
  EngineRecord record = record_of(engine.pid(), key_file_, 41234);
  record.owner_pid = ::getpid();
  record.owner_start_time = process_start_time(::getpid()).value_or(0);
  leave_record(EngineRole::embedding, record);

  end_leftover_engines(log_dir_);

  EXPECT_TRUE(still_runs(engine));
  EXPECT_TRUE(fs::exists(engine_record_path(log_dir_, EngineRole::embedding)));
}

TEST_F(LeftoverEngines, AnEngineWhoseExecutableWasReplacedIsStillRecognised) {
  ChildProcess engine = start_stand_in(key_file_, 41234);
  // Recorded before the removal, so the record keeps the plain path the process had at start.
  const EngineRecord record = record_of(engine.pid(), key_file_, 41234);
  // Once the file is gone, the process's executable reads with the " (deleted)" suffix, which is
  // still taken as the recorded engine.
  fs::remove(bin_ / "llama-server");  // an update put another build there since

  leave_record(EngineRole::chat, record);
  end_leftover_engines(log_dir_);

  EXPECT_EQ(ending(engine), "signal: 9 (SIGKILL)");
}

TEST_F(LeftoverEngines, ProcessesThatAreNotTheRecordedEngineAreLeftAlone) {
  // A harmless program named llama-server whose pid, start time and executable a record
  // names, but which carries no key file of the profile.
  auto unrelated = ChildProcess::spawn(SpawnRequest{.program = unrelated_ / "llama-server", .arguments = {"600"}});
  ASSERT_TRUE(unrelated.has_value());
  // Pid, start time and executable match the sleep process, but its command line holds only "600",
  // with no key file or port.
  leave_record(EngineRole::chat, record_of(unrelated->pid(), key_file_, 41234));
  // The profile's own engine by its command line, but started after the recorded one: its
  // pid was given again.
  ChildProcess later = start_stand_in(key_file_, 41235);
  EngineRecord reused = record_of(later.pid(), key_file_, 41235);
  // One tick earlier than the running process, so the process holding the pid started after the
  // recorded one.
  reused.start_time -= 1;
  leave_record(EngineRole::embedding, reused);

  end_leftover_engines(log_dir_);

  // Neither process is ended, yet both records are removed.
  EXPECT_TRUE(still_runs(*unrelated));
  EXPECT_TRUE(still_runs(later));
  // Records that no longer name their engine are done with.
  EXPECT_FALSE(fs::exists(engine_record_path(log_dir_, EngineRole::chat)));
  EXPECT_FALSE(fs::exists(engine_record_path(log_dir_, EngineRole::embedding)));
}

// The record text stops after the pid and does not parse; it is deleted, and the engine it names
// keeps running.
TEST_F(LeftoverEngines, AnUnreadableRecordIsRemovedAndEndsNothing) {
  ChildProcess engine = start_stand_in(key_file_, 41234);
  test::write_file(engine_record_path(log_dir_, EngineRole::chat), "{\"pid\": " + std::to_string(engine.pid()));

  end_leftover_engines(log_dir_);

  EXPECT_TRUE(still_runs(engine));
  EXPECT_FALSE(fs::exists(engine_record_path(log_dir_, EngineRole::chat)));
}

TEST_F(LeftoverEngines, ARecordThatIsALinkIsNotFollowed) {
  ChildProcess engine = start_stand_in(key_file_, 41234);
  const fs::path elsewhere = dir_.path() / "record-elsewhere";
  test::write_file(elsewhere, engine_record_text(record_of(engine.pid(), key_file_, 41234)));
  // The record path is a symlink to a valid record naming a live engine; the engine survives and
  // the link's target is not deleted.
  fs::create_symlink(elsewhere, engine_record_path(log_dir_, EngineRole::chat));

  end_leftover_engines(log_dir_);

  EXPECT_TRUE(still_runs(engine));
  EXPECT_TRUE(fs::exists(elsewhere));
}

}  // namespace
}  // namespace orvek::models
