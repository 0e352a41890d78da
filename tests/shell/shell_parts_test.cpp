// The GTK-free parts of the application: state store, resources, the main-thread queue,
// argument reading and the compiled-in context.
#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

#include "shell/app_context.hpp"
#include "shell/arguments.hpp"
#include "shell/bridge_message.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/main_queue.hpp"
#include "shell/refusals.hpp"
#include "shell/resource_table.hpp"
#include "shell/state_store.hpp"

namespace orvek::shell {
namespace {

struct Named {
  static constexpr std::string_view kStateName = "orvekchat_lib::state::AppState";
  int value = 0;
};

TEST(StateStore, FirstManagedValueWins) {
  StateStore store;
  EXPECT_EQ(store.try_state<Named>(), nullptr);
  EXPECT_TRUE(store.manage(std::make_shared<Named>(Named{.value = 1})));
  EXPECT_FALSE(store.manage(std::make_shared<Named>(Named{.value = 2})));
  EXPECT_EQ(store.state<Named>()->value, 1);
  EXPECT_TRUE(store.manage(std::make_shared<int>(5)));  // another type has its own slot
  EXPECT_EQ(*store.state<int>(), 5);
}

TEST(StateStoreDeathTest, MissingStateStopsWithTheMessage) {
  StateStore store;
  EXPECT_DEATH(store.state<Named>(), "state\\(\\) called before manage\\(\\) for orvekchat_lib::state::AppState");
}

TEST(ResourceTable, IdsAreFreshAndCloseReleasesOnce) {
  ResourceTable table;
  auto resource = std::make_shared<int>(7);
  const auto first = table.add(resource);
  const auto second = table.add(std::make_shared<int>(8));
  EXPECT_NE(first, second);
  EXPECT_EQ(table.get(first), resource);
  EXPECT_TRUE(table.close(first));
  EXPECT_FALSE(table.close(first));
  EXPECT_EQ(table.get(first), nullptr);
  EXPECT_EQ(resource.use_count(), 1);
  EXPECT_FALSE(table.close(999));
}

TEST(MainQueue, RunsTasksFromManyThreadsOnTheLoopThreadInPostingOrder) {
  auto queue = MainQueue::create();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  const auto loop_thread = std::this_thread::get_id();
  std::vector<int> order;
  std::atomic<bool> wrong_thread{false};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < 50; ++i) {
        queue->post([&, w, i] {
          if (std::this_thread::get_id() != loop_thread) wrong_thread = true;
          order.push_back(w * 1000 + i);
        });
      }
    });
  }
  for (auto& worker : workers) worker.join();
  queue->post([loop] { g_main_loop_quit(loop); });
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  EXPECT_FALSE(wrong_thread);
  ASSERT_EQ(order.size(), 200u);
  for (int w = 0; w < 4; ++w) {  // each worker's tasks ran in the order it posted them
    int last = -1;
    for (int entry : order) {
      if (entry / 1000 != w) continue;
      EXPECT_GT(entry % 1000, last);
      last = entry % 1000;
    }
  }
}

struct NullResponder : Responder {
  void resolve(nlohmann::ordered_json) override {}
  void reject(nlohmann::ordered_json) override {}
};

TEST(Arguments, RefusalsNameTheCommandAndTheKey) {
  Invocation call{.command = "set_setting",
                  .arguments = {{"key", "theme"}, {"value", 3}, {"flag", true}, {"list", {"a", 1}}, {"none", nullptr}},
                  .responder = std::make_shared<NullResponder>(),
                  .channels = nullptr};
  EXPECT_EQ(*string_argument(call, "key"), "theme");
  EXPECT_EQ(string_argument(call, "value").error(),
            "invalid args `value` for command `set_setting`: expected a string");
  EXPECT_EQ(string_argument(call, "missing").error(),
            "invalid args `missing` for command `set_setting`: missing required key missing");
  EXPECT_EQ(string_argument(call, "none").error(), missing_argument_text("set_setting", "none"));
  EXPECT_TRUE(*bool_argument(call, "flag"));
  EXPECT_FALSE(bool_argument(call, "key").has_value());
  EXPECT_FALSE(string_list_argument(call, "list").has_value());
  EXPECT_EQ(*optional_string_argument(call, "none"), std::nullopt);
  EXPECT_EQ(*optional_string_argument(call, "absent"), std::nullopt);
  EXPECT_EQ(**optional_string_argument(call, "key"), "theme");
  EXPECT_FALSE(optional_string_argument(call, "flag").has_value());
  EXPECT_EQ(channel_argument(call, "key").error(),
            "invalid args `key` for command `set_setting`: " + std::string(kInvalidChannelValue));
  EXPECT_EQ(unknown_command_text("nope"), "command nope not found");
  EXPECT_EQ(not_allowed_text("plugin:process|exit", "main"), "command plugin:process|exit is not allowed for window main");
}

TEST(Arguments, OptionsMembersAndIntegersAreReadByKind) {
  Invocation call{.command = "plugin:dialog|open",
                  .arguments = {{"options", {{"directory", 1}, {"multiple", true}, {"title", 7}}},
                                {"text", "x"},
                                {"code", 3},
                                {"huge", std::numeric_limits<std::uint64_t>::max()}},
                  .responder = std::make_shared<NullResponder>(),
                  .channels = nullptr};
  auto options = options_argument(call, "options");
  ASSERT_TRUE(options);
  EXPECT_EQ(option_flag(call, "options", options->get(), "directory").error(),
            "invalid args `options` for command `plugin:dialog|open`: directory must be a boolean");
  EXPECT_TRUE(*option_flag(call, "options", options->get(), "multiple"));
  EXPECT_FALSE(*option_flag(call, "options", options->get(), "absent"));
  EXPECT_EQ(option_text(call, "options", options->get(), "title").error(),
            "invalid args `options` for command `plugin:dialog|open`: title must be a string");
  EXPECT_EQ(*option_text(call, "options", options->get(), "defaultPath"), "");
  EXPECT_TRUE(options_argument(call, "absent")->get().empty());
  EXPECT_EQ(options_argument(call, "text").error(),
            "invalid args `text` for command `plugin:dialog|open`: expected an object");
  EXPECT_EQ(**optional_integer_argument(call, "code"), 3);
  EXPECT_EQ(*optional_integer_argument(call, "absent"), std::nullopt);
  EXPECT_FALSE(optional_integer_argument(call, "text").has_value());
  EXPECT_FALSE(optional_integer_argument(call, "huge").has_value());
}

// The page's message, as the bridge reads it; nesting is bounded while parsing.
TEST(BridgeMessage, ReadsTheCommandAndItsArgumentsAndRefusesTheRest) {
  const auto nested = [](int arrays) {
    return R"({"cmd":"c","args":{"a":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}}";
  };
  struct Case {
    std::string text;
    std::optional<nlohmann::json> arguments;  // none: malformed
  };
  const Case cases[] = {
      {R"({"cmd":"c"})", nlohmann::json::object()},
      {R"({"cmd":"c","args":null})", nlohmann::json::object()},
      {R"({"cmd":"c","args":{"k":[1,"x"]}})", nlohmann::json{{"k", {1, "x"}}}},
      {R"({"cmd":1})", std::nullopt},
      {R"({"args":{}})", std::nullopt},
      {R"(["cmd","c"])", std::nullopt},
      {"not json", std::nullopt},
      {R"({"cmd":"c"} trailing)", std::nullopt},
      {nested(62), nlohmann::json::parse(nested(62))["args"]},  // the deepest array is level 64
      {nested(63), std::nullopt},
      {nested(300000), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    auto message = parse_bridge_message(c.text);
    ASSERT_EQ(message.has_value(), c.arguments.has_value());
    if (!message) {
      EXPECT_EQ(message.error(), "malformed bridge message");
      continue;
    }
    EXPECT_EQ(message->command, "c");
    EXPECT_EQ(message->arguments, *c.arguments);
  }
}

// A key given twice is refused at every level: the first in the text, by the argument it
// is in, or as a malformed message outside the arguments.
TEST(BridgeMessage, AKeyGivenTwiceAnywhereIsRefused) {
  const auto argument = [](const std::string& name, const std::string& key) {
    return "invalid args `" + name + "` for command `c`: duplicate field `" + key + "`";
  };
  const std::pair<std::string, std::string> cases[] = {
      {R"({"cmd":"c","args":{"a":{"k":1,"k":2}}})", argument("a", "k")},
      {R"({"cmd":"c","args":{"a":{"k":1,"j":2,"j":3,"k":4},"b":{"x":{},"x":[]}}})", argument("a", "j")},
      {R"({"cmd":"c","args":{"o":1,"o":2}})", argument("o", "o")},
      {R"({"cmd":"c","args":{"a":{"k":1},"a":{"k":3}}})", argument("a", "a")},
      {R"({"cmd":"c","args":{"a":{"n":{"k":1,"k":2}}}})", argument("a", "k")},
      {R"({"cmd":"c","args":{"a":{"n":[[{"x":0}],{"k":1,"k":2}]}}})", argument("a", "k")},
      {R"({"cmd":"c","args":{"b":[{"k":1,"k":2}]}})", argument("b", "k")},
      {R"({"args":{"a":{"k":1,"k":2}},"cmd":"c"})", argument("a", "k")},
      {R"({"cmd":"c","cmd":"c"})", "malformed bridge message: duplicate field `cmd`"},
      {R"({"cmd":"c","args":{},"args":{}})", "malformed bridge message: duplicate field `args`"},
      {R"({"cmd":"c","other":{"a":{"k":1,"k":2}},"args":{}})", "malformed bridge message: duplicate field `k`"},
      {R"({"cmd":"c","args":[{"k":1,"k":2}]})", "malformed bridge message: duplicate field `k`"},
      {R"({"cmd":1,"cmd":2})", "malformed bridge message"},
  };
  for (const auto& [text, refusal] : cases) {
    SCOPED_TRACE(text);
    auto message = parse_bridge_message(text);
    ASSERT_FALSE(message.has_value());
    EXPECT_EQ(message.error(), refusal);
  }
  // The same key in sibling objects, in an object and its parent, and in array elements.
  for (const char* text :
       {R"({"cmd":"c","args":{"a":{"k":1},"b":{"k":2}}})", R"({"cmd":"c","args":{"k":{"k":{"k":1}}}})",
        R"({"cmd":"c","args":{"a":[{"k":1},{"k":2}]},"k":0})"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(parse_bridge_message(text).has_value());
  }
}

TEST(AppContext, CompiledInValues) {
  const auto context = generate_app_context(embedded_assets());
  EXPECT_EQ(context.identifier, "com.orvekchat.app");
  EXPECT_EQ(context.package.product_name, "OrvekChat");
  EXPECT_EQ(context.package.version_text, "0.1.1");
  EXPECT_EQ(context.package.version, (SemanticVersion{0, 1, 1}));
  EXPECT_EQ(context.package.description, "OrvekChat - Arabic-first local AI chat");
  ASSERT_EQ(context.windows.size(), 1u);
  const auto& window = context.main_window();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Orvek | أورفيك");
  EXPECT_EQ(window.width, 1200);
  EXPECT_EQ(window.height, 800);
  EXPECT_EQ(window.min_width, 820);
  EXPECT_EQ(window.min_height, 560);
  EXPECT_TRUE(window.center);
  EXPECT_FALSE(window.max_width.has_value());
  EXPECT_EQ(context.content_security_policy,
            "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; font-src 'self' "
            "data:; connect-src 'self' ipc: http://ipc.localhost");
  EXPECT_EQ(context.content_security_policy.size(), 149u);
  const auto& updater = context.plugins.at("updater");
  EXPECT_EQ(updater.size(), 4u);
  ASSERT_EQ(updater.at("endpoints").size(), 2u);
  for (const auto& endpoint : updater.at("endpoints")) {
    const auto text = endpoint.get<std::string>();
    EXPECT_TRUE(text.starts_with("https://")) << text;
    EXPECT_TRUE(text.ends_with("/updates/latest.json")) << text;
  }
  EXPECT_TRUE(updater.at("pubkey").is_string());  // the deployment's key, empty by default
  EXPECT_EQ(updater.at("requireSignedVersion"), true);
  EXPECT_EQ(updater.at("windows"), (nlohmann::json{{"installMode", "passive"}}));
  EXPECT_EQ(context.assets, &embedded_assets());
  EXPECT_EQ(context.window_icon.size(), 4096u);
  EXPECT_TRUE(context.access.allows("main", "plugin:app|version"));
}

}  // namespace
}  // namespace orvek::shell
