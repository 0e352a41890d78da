/*
 * Exercises the Dispatcher with a made-up command table: inline commands answered on the calling
 * thread, task commands on their own thread, argument reading and its refusals, body results
 * turned into answers, channel streams and the life of the shared state. PageLog records every
 * answer and channel envelope in arrival order with the thread that sent it, and LogResponder
 * feeds answers into the same log, so one Call's log shows the whole order a page would see. The
 * fixture builds its table in commands(), whose bodies bump counters and note threads, and hands
 * the dispatcher a state getter that counts its reads.
 */
#include "app/dispatcher.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "shell/channel.hpp"
#include "shell/refusals.hpp"

namespace orvek {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// One ordered record of everything that reaches the page: answers and channel envelopes.
class PageLog : public shell::ChannelSink {
 public:
  struct Entry {
    std::string kind;  // "resolve", "reject" or "channel"
    nlohmann::ordered_json value;  // as it goes to the page, key order included
    std::thread::id thread;
  };

  // Records each channel message with its callback id and envelope, and returns true for every
  // one.
  bool deliver(std::uint64_t callback_id, nlohmann::ordered_json envelope) override {
    add({"channel", nlohmann::ordered_json{{"callback", callback_id}, {"envelope", std::move(envelope)}},
         std::this_thread::get_id()});
    return true;
  }
  // Notified after the lock is released, so a woken waiter does not block on it at once;
  // notify_all wakes every waiter.
  void add(Entry entry) {
    {
      std::lock_guard hold(mutex_);
      entries_.push_back(std::move(entry));
    }
    changed_.notify_all();
  }
  // Copied under the lock, so the caller reads a snapshot while task threads may still add.
  std::vector<Entry> entries() {
    std::lock_guard hold(mutex_);
    return entries_;
  }
  // Counts resolve and reject entries only, which lets a test prove a call got exactly one answer.
  int answers() {
    std::lock_guard hold(mutex_);
    int count = 0;
    for (const auto& entry : entries_) count += entry.kind != "channel";
    return count;
  }
  // The one answer, once it has come (generous limit: tasks run on loaded machines too).
  Entry wait_answer() {
    std::unique_lock hold(mutex_);
    auto answered = [&] {
      for (const auto& entry : entries_) {
        if (entry.kind != "channel") return true;
      }
      return false;
    };
    // The predicate is rechecked on every wakeup; after a timeout EXPECT records the failure and
    // the search below finds nothing.
    EXPECT_TRUE(changed_.wait_for(hold, 60s, answered)) << "no answer arrived";
    for (const auto& entry : entries_) {
      if (entry.kind != "channel") return entry;
    }
    // The none entry makes the caller's checks fail instead of leaving the test hanging.
    return {"none", nullptr, {}};
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> entries_;
};

class LogResponder : public shell::Responder {
 public:
  explicit LogResponder(std::shared_ptr<PageLog> log) : log_(std::move(log)) {}
  void resolve(nlohmann::ordered_json result) override { log_->add({"resolve", std::move(result), std::this_thread::get_id()}); }
  void reject(nlohmann::ordered_json error) override { log_->add({"reject", std::move(error), std::this_thread::get_id()}); }

 private:
  std::shared_ptr<PageLog> log_;
};

// Each call gets its own log, so entries from concurrent tasks never mix between calls.
struct Call {
  std::shared_ptr<PageLog> log = std::make_shared<PageLog>();
  shell::Invocation invocation;
};

Call make_call(std::string command, json arguments) {
  Call call;
  // The same log is both the responder's target and the channel sink, so messages and the answer
  // land in one ordered list.
  call.invocation = {std::move(command), std::move(arguments), std::make_shared<LogResponder>(call.log), call.log};
  return call;
}

// A strict reader of a small record, standing in for records such as `assistant`.
struct Thing {
  std::string name;
};
// The reason strings returned here become the refusal texts that the record cases expect.
RecordRead<Thing> read_thing(const json& value) {
  if (!value.is_object()) return std::unexpected("must be an object");
  auto name = value.find("name");
  if (name == value.end() || !name->is_string()) return std::unexpected("name must be text");
  return Thing{name->get<std::string>()};
}

class DispatcherTest : public ::testing::Test {
 protected:
  // dispatcher_ is the last member, so the state, counters and promise its lambdas touch are built
  // before it and destroyed after it.
  DispatcherTest() : dispatcher_(commands(), [this] { return read_state(); }) {}

  std::shared_ptr<AppState> read_state() {
    ++state_reads_;
    // order_ is a plain vector, used only by the stateful test, whose inline calls run one at a
    // time on the test thread.
    order_.push_back("state");
    return state_;
  }

  std::vector<Command> commands() {
    std::vector<Command> table;
    // Notes the thread the body ran on, so a test can tell inline bodies from task bodies.
    auto echo = [this](std::string value) {
      ++bodies_;
      body_thread_ = std::this_thread::get_id();
      return value;
    };
    // The same body serves both an inline and a task command, so only where it runs differs.
    table.push_back(inline_command("echo_text", echo, arg::text("value")));
    table.push_back(task_command("echo_task", echo, arg::text("value")));

    auto all_kinds = [this](std::string, std::optional<std::string>, bool, std::vector<std::string>, Thing) {
      ++bodies_;
    };
    table.push_back(inline_command("all_kinds", all_kinds, arg::text("id"), arg::optional_text("modelId"),
                                   arg::boolean("enabled"), arg::text_list("paths"), arg::record("thing", read_thing)));
    table.push_back(task_command("all_kinds_task", all_kinds, arg::text("id"), arg::optional_text("modelId"),
                                 arg::boolean("enabled"), arg::text_list("paths"),
                                 arg::record("thing", [this](const json& value) {
                                   // Notes the thread that read the record argument, which the
                                   // task test compares with the answering thread.
                                   reader_thread_ = std::this_thread::get_id();
                                   return read_thing(value);
                                 })));

    table.push_back(inline_command(
        "optional_echo",
        [this](std::optional<std::string> id) -> json {
          ++bodies_;
          return id ? json(*id) : json(nullptr);
        },
        arg::optional_text("assistantId")));
    table.push_back(inline_command(
        "stateful",
        [this](AppState& state, std::string) {
          ++bodies_;
          // arg::state hands the body the AppState the getter returned, not a copy.
          EXPECT_EQ(&state, state_.get());
        },
        arg::state, arg::record("key", [this](const json& value) -> RecordRead<std::string> {
          // Together with the getter's state entry, this shows which of the two was read first.
          order_.push_back("key");
          if (!value.is_string()) return std::unexpected("must be text");
          return value.get<std::string>();
        })));
    table.push_back(inline_command(
        "fails", [this]() -> Result<int> {
          ++bodies_;
          // A coded error is answered as code and message, the message prefixed with the code, as
          // the outcomes test expects.
          return Unexpected(coded_error("busy", "download already running"));
        }));
    table.push_back(inline_command("fails_plain", []() -> Status { return Unexpected(message_error("empty message")); }));
    table.push_back(inline_command("succeeds_void", []() -> Status { return {}; }));
    table.push_back(inline_command("lists", [](std::vector<std::string> paths) { return paths; }, arg::text_list("paths")));
    table.push_back(inline_command(
        "ordered", [] { return nlohmann::ordered_json{{"zeta", 1}, {"alpha", 2}}; }));

    table.push_back(task_command(
        "stream",
        [this](shell::Channel events) -> Result<std::string> {
          ++bodies_;
          events.send(nlohmann::ordered_json{{"type", "progress"}, {"done", 1}});
          events.send(nlohmann::ordered_json{{"type", "progress"}, {"done", 2}});
          return "finished";
        },
        arg::channel("onEvent")));
    table.push_back(task_command(
        "waits",
        [this](std::string name) {
          ++bodies_;
          // first waits on the promise that only second sets, so first can finish only if second
          // runs while first is still waiting.
          if (name == "first") first_may_finish_.get_future().wait();
          if (name == "second") first_may_finish_.set_value();
          return name;
        },
        arg::text("name")));
    return table;
  }

  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  std::atomic<int> state_reads_ = 0;
  std::vector<std::string> order_;
  std::atomic<int> bodies_ = 0;
  std::thread::id body_thread_;
  std::thread::id reader_thread_;
  // Set once only; the side-by-side test dispatches each name a single time.
  std::promise<void> first_may_finish_;
  Dispatcher dispatcher_;
};

TEST_F(DispatcherTest, AnInlineCommandIsAnsweredOnTheCallingThreadBeforeDispatchReturns) {
  // Non-ASCII text checks that the value passes through unchanged.
  Call call = make_call("echo_text", {{"value", "مرحبا"}});
  EXPECT_TRUE(dispatcher_.dispatch(call.invocation));
  auto entries = call.log->entries();
  // The answer is in the log by the time dispatch returns, with no waiting.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kind, "resolve");
  EXPECT_EQ(entries[0].value, "مرحبا");
  EXPECT_EQ(entries[0].thread, std::this_thread::get_id());
  EXPECT_EQ(body_thread_, std::this_thread::get_id());
  EXPECT_EQ(state_reads_, 0) << "a command without the shared state never reads it";
}

TEST_F(DispatcherTest, ATaskCommandRunsAndReadsItsArgumentsOnItsOwnThread) {
  Call call = make_call("all_kinds_task", {{"id", "c1"}, {"enabled", false}, {"paths", json::array()}, {"thing", {{"name", "n"}}}});
  EXPECT_TRUE(dispatcher_.dispatch(call.invocation));
  auto answer = call.log->wait_answer();
  EXPECT_EQ(answer.kind, "resolve");
  EXPECT_EQ(answer.value, nullptr) << "a body without a result answers null";
  EXPECT_NE(answer.thread, std::this_thread::get_id());
  EXPECT_NE(reader_thread_, std::this_thread::get_id()) << "the arguments were read inside the task";
  EXPECT_EQ(reader_thread_, answer.thread);
}

TEST_F(DispatcherTest, DispatchNeverWaitsForATaskAndTasksRunSideBySide) {
  // "first" can only end once "second" has run: were tasks run one after another, or
  // waited for by dispatch, this would never be answered.
  Call first = make_call("waits", {{"name", "first"}});
  Call second = make_call("waits", {{"name", "second"}});
  EXPECT_TRUE(dispatcher_.dispatch(first.invocation));
  EXPECT_TRUE(dispatcher_.dispatch(second.invocation));
  EXPECT_EQ(first.log->wait_answer().value, "first");
  EXPECT_EQ(second.log->wait_answer().value, "second");
}

TEST_F(DispatcherTest, NamesMatchExactBytesOnly) {
  // The last name holds a NUL after echo_text, so a name equal up to an embedded NUL still does
  // not match.
  for (const std::string& name : std::vector<std::string>{"Echo_text", "ECHO_TEXT", "echo_text ", " echo_text", "echo_tex", "echo_textx", "echo-text",
                           "plugin:echo_text", "", std::string("echo_text\0", 10)}) {
    SCOPED_TRACE(name);
    Call call = make_call(name, {{"value", "x"}});
    EXPECT_FALSE(dispatcher_.dispatch(call.invocation)) << "left to the shell's unknown-command answer";
    EXPECT_TRUE(call.log->entries().empty()) << "the dispatcher answers nothing itself";
    EXPECT_EQ(call.invocation.command, name) << "the call is left intact for the shell";
    EXPECT_NE(call.invocation.responder, nullptr);
  }
  // No body ran for any of the ten names.
  EXPECT_EQ(bodies_, 0);
}

// A refusal: the argument named, and the reason, or none for a missing argument.
struct Refusal {
  std::string case_name;
  json arguments;
  std::string key;
  std::optional<std::string> reason;
};

// A case with a reason expects the invalid-argument text; one without expects the missing-argument
// text.
std::string refusal_text(const std::string& command, const Refusal& refusal) {
  return refusal.reason ? shell::invalid_argument_text(command, refusal.key, *refusal.reason)
                        : shell::missing_argument_text(command, refusal.key);
}

TEST_F(DispatcherTest, BadArgumentsAreRefusedWithTheShellsPlainTextBeforeTheBodyRuns) {
  // The valid baseline: each case below changes or removes one key, so the refusal names that key.
  const json valid = {{"id", "c1"}, {"modelId", nullptr}, {"enabled", true}, {"paths", {"a.pdf", "b.txt"}}, {"thing", {{"name", "n"}}}};
  auto with = [&](const char* key, json value) {
    json arguments = valid;
    arguments[key] = std::move(value);
    return arguments;
  };
  auto without = [&](const char* key) {
    json arguments = valid;
    arguments.erase(key);
    return arguments;
  };
  // null reads as missing for text, boolean and record arguments, while an optional text of the
  // wrong type is invalid.
  const std::vector<Refusal> cases = {
      {"text missing", without("id"), "id", std::nullopt},
      {"text null", with("id", nullptr), "id", std::nullopt},
      {"text number", with("id", 5), "id", "expected a string"},
      {"text object", with("id", json::object()), "id", "expected a string"},
      {"optional text number", with("modelId", 3), "modelId", "expected a string"},
      {"optional text list", with("modelId", json::array()), "modelId", "expected a string"},
      {"boolean missing", without("enabled"), "enabled", std::nullopt},
      {"boolean text", with("enabled", "true"), "enabled", "expected a boolean"},
      {"boolean number", with("enabled", 1), "enabled", "expected a boolean"},
      {"boolean null", with("enabled", nullptr), "enabled", std::nullopt},
      {"list text", with("paths", "a.pdf"), "paths", "expected an array of strings"},
      {"list element", with("paths", {"a.pdf", 2}), "paths", "expected an array of strings"},
      {"record missing", without("thing"), "thing", std::nullopt},
      {"record null", with("thing", nullptr), "thing", std::nullopt},
      {"record reason", with("thing", {{"name", 1}}), "thing", "name must be text"},
      {"record of another kind", with("thing", "n"), "thing", "must be an object"},
      {"the first bad argument in order is named", [&] {
         // Both id and enabled are bad, and id is named because arguments are read in their
         // declared order.
         json arguments = with("enabled", 0);
         arguments.erase("id");
         return arguments;
       }(), "id", std::nullopt},
      {"arguments not an object", nullptr, "id", std::nullopt},
  };
  // Inline and task commands must refuse with the same text, the task's refusal arriving from its
  // own thread.
  for (const std::string command : {"all_kinds", "all_kinds_task"}) {
    for (const auto& refusal : cases) {
      SCOPED_TRACE(command + ": " + refusal.case_name);
      Call call = make_call(command, refusal.arguments);
      EXPECT_TRUE(dispatcher_.dispatch(call.invocation));
      auto answer = call.log->wait_answer();
      EXPECT_EQ(answer.kind, "reject");
      ASSERT_TRUE(answer.value.is_string()) << "a refusal is a plain text, not {code, message}";
      EXPECT_EQ(answer.value.get<std::string>(), refusal_text(command, refusal));
    }
  }
  // None of the 36 calls, 18 cases on each command, reached the body.
  EXPECT_EQ(bodies_, 0);
}

TEST_F(DispatcherTest, AnOptionalTextReadsNullAsAbsent) {
  struct Case {
    json arguments;
    json expected;
  };
  // An explicit null reads as absent, while an empty string stays an empty string.
  for (const auto& [arguments, expected] : std::vector<Case>{{json::object(), nullptr},
                                                             {{{"assistantId", nullptr}}, nullptr},
                                                             {{{"assistantId", "a1"}}, "a1"},
                                                             {{{"assistantId", ""}}, ""}}) {
    SCOPED_TRACE(arguments.dump());
    Call call = make_call("optional_echo", arguments);
    ASSERT_TRUE(dispatcher_.dispatch(call.invocation));
    auto answer = call.log->wait_answer();
    EXPECT_EQ(answer.kind, "resolve");
    EXPECT_EQ(answer.value, expected);
  }
  // All four cases reached the body: null and a missing key are not refusals here.
  EXPECT_EQ(bodies_, 4);
}

TEST_F(DispatcherTest, TheSharedStateIsReadBeforeTheArguments) {
  Call good = make_call("stateful", {{"key", "language"}});
  ASSERT_TRUE(dispatcher_.dispatch(good.invocation));
  EXPECT_EQ(good.log->wait_answer().kind, "resolve");
  // The getter ran before the key reader.
  EXPECT_EQ(order_, (std::vector<std::string>{"state", "key"}));

  Call bad = make_call("stateful", {{"key", 1}});
  ASSERT_TRUE(dispatcher_.dispatch(bad.invocation));
  // The bad key is refused after the state was already read.
  EXPECT_EQ(bad.log->wait_answer().value, shell::invalid_argument_text("stateful", "key", "must be text"));
  // Only the good call ran the body.
  EXPECT_EQ(bodies_, 1);
}

TEST_F(DispatcherTest, BodyOutcomesBecomeTheirAnswers) {
  struct Case {
    std::string command;
    json arguments;
    std::string kind;
    nlohmann::ordered_json value;
  };
  // A plain message error is answered with code error and the message alone; a void Status answers
  // null; ordered JSON keeps zeta before alpha.
  const std::vector<Case> cases = {
      {"fails", json::object(), "reject", {{"code", "busy"}, {"message", "busy: download already running"}}},
      {"fails_plain", json::object(), "reject", {{"code", "error"}, {"message", "empty message"}}},
      {"succeeds_void", json::object(), "resolve", nullptr},
      {"lists", {{"paths", {"a", "b"}}}, "resolve", {"a", "b"}},
      {"lists", {{"paths", json::array()}}, "resolve", json::array()},
      {"ordered", json::object(), "resolve", {{"zeta", 1}, {"alpha", 2}}},
  };
  for (const auto& expected : cases) {
    SCOPED_TRACE(expected.command);
    Call call = make_call(expected.command, expected.arguments);
    ASSERT_TRUE(dispatcher_.dispatch(call.invocation));
    auto answer = call.log->wait_answer();
    EXPECT_EQ(answer.kind, expected.kind);
    EXPECT_EQ(answer.value, expected.value);
    // Exactly one answer per call, whatever the outcome.
    EXPECT_EQ(call.log->answers(), 1);
  }
}

TEST_F(DispatcherTest, AChannelStreamsInOrderAndEndsBeforeTheAnswer) {
  // The value names channel callback 42, which every envelope below carries.
  Call call = make_call("stream", {{"onEvent", "__CHANNEL__:42"}});
  ASSERT_TRUE(dispatcher_.dispatch(call.invocation));
  EXPECT_EQ(call.log->wait_answer().value, "finished");
  auto entries = call.log->entries();
  // Two messages, one end marker and the answer: the end marker takes the next index, 2, and comes
  // before the answer.
  ASSERT_EQ(entries.size(), 4u);
  auto envelope = [&](std::size_t i) {
    EXPECT_EQ(entries[i].kind, "channel");
    EXPECT_EQ(entries[i].value["callback"], 42);
    return entries[i].value["envelope"];
  };
  using ordered = nlohmann::ordered_json;
  EXPECT_EQ(envelope(0), (ordered{{"index", 0}, {"message", {{"type", "progress"}, {"done", 1}}}}));
  EXPECT_EQ(envelope(1), (ordered{{"index", 1}, {"message", {{"type", "progress"}, {"done", 2}}}}));
  EXPECT_EQ(envelope(2), (ordered{{"index", 2}, {"end", true}}));
  EXPECT_EQ(entries[3].kind, "resolve");
}

TEST_F(DispatcherTest, AnInvalidChannelValueIsRefusedAndTheBodyNeverRuns) {
  const std::string invalid = shell::invalid_argument_text("stream", "onEvent", shell::kInvalidChannelValue);
  const std::string missing = shell::missing_argument_text("stream", "onEvent");
  struct Case {
    json arguments;
    std::string text;
  };
  // A missing or null value is reported missing; a number, text without the prefix, an empty,
  // non-numeric or negative id and a lower-case prefix are all invalid.
  const std::vector<Case> cases = {
      {json::object(), missing},
      {{{"onEvent", nullptr}}, missing},
      {{{"onEvent", 42}}, invalid},
      {{{"onEvent", "42"}}, invalid},
      {{{"onEvent", "__CHANNEL__:"}}, invalid},
      {{{"onEvent", "__CHANNEL__:abc"}}, invalid},
      {{{"onEvent", "__CHANNEL__:-1"}}, invalid},
      {{{"onEvent", "__channel__:1"}}, invalid},
  };
  for (const auto& [arguments, text] : cases) {
    SCOPED_TRACE(arguments.dump());
    Call call = make_call("stream", arguments);
    ASSERT_TRUE(dispatcher_.dispatch(call.invocation));
    auto answer = call.log->wait_answer();
    EXPECT_EQ(answer.kind, "reject");
    EXPECT_EQ(answer.value, text);
    // The reject is the only entry, so no message went out on any channel.
    EXPECT_EQ(call.log->entries().size(), 1u) << "nothing was sent on a channel";
  }
  EXPECT_EQ(bodies_, 0);
}

// Proves that a task body can keep using the shared state after the getter's owner has dropped it.
TEST(DispatcherState, ATaskKeepsTheSharedStateAliveWhileItsBodyRuns) {
  auto state = std::make_shared<AppState>();
  std::weak_ptr<AppState> watch = state;
  std::promise<void> go_on;
  std::shared_future<void> may_go_on = go_on.get_future().share();
  std::promise<void> started;
  auto body_started = started.get_future();
  std::vector<Command> table;
  table.push_back(task_command(
      "long_task",
      [&started, may_go_on](AppState& shared) {
        // Signals that the body has begun, then holds until the test has released its own pointer.
        started.set_value();
        may_go_on.wait();
        // Uses the shared state after the caller's reference is gone; the answer true shows the
        // job was registered.
        return register_job(shared.generations, "conversation").has_value();
      },
      arg::state));
  // The getter returns a shared_ptr, so the task can hold its own reference to the state.
  Dispatcher dispatcher(std::move(table), [&state] { return state; });
  Call call = make_call("long_task", json::object());
  ASSERT_TRUE(dispatcher.dispatch(call.invocation));
  body_started.wait();
  state.reset();  // the window closed and its state store let go
  // The task's reference still keeps the state alive after the test's own pointer is gone.
  EXPECT_FALSE(watch.expired());
  go_on.set_value();
  EXPECT_EQ(call.log->wait_answer().value, true);
}

}  // namespace
}  // namespace orvek
