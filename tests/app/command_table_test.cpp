/*
 * Checks the real command table against a hand-kept list of the page's commands and where each
 * runs, and checks that the invoke handler turns down names outside the table. The first test
 * walks command_table() and looks each row up in interface_commands(); the second builds the
 * handler over an empty state store, offers near-miss names and expects each one left to the shell
 * with no answer sent.
 */
#include "app/invoke_handler.hpp"
#include "state/app_state.hpp"

#include <map>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvek {
namespace {

// The page's commands and where each runs. A table row must be one of them and run as
// listed here.
const std::map<std::string, Runs>& interface_commands() {
  // Built once on the first call and returned by reference, so every lookup in the test uses the
  // same map.
  static const std::map<std::string, Runs> commands = {
      {"get_settings", Runs::inline_on_caller},
      {"set_setting", Runs::inline_on_caller},
      {"get_hardware_info", Runs::inline_on_caller},
      {"get_catalog", Runs::as_task},
      {"get_recommendation", Runs::as_task},
      {"list_installed_models", Runs::as_task},
      {"download_model", Runs::as_task},
      {"cancel_download", Runs::inline_on_caller},
      {"delete_model", Runs::as_task},
      {"import_model", Runs::as_task},
      {"get_engine_status", Runs::as_task},
      {"get_memory_assessments", Runs::as_task},
      {"get_resource_status", Runs::as_task},
      {"prepare_engine", Runs::as_task},
      {"install_gpu_engine", Runs::as_task},
      {"stop_engine", Runs::as_task},
      {"list_conversations", Runs::inline_on_caller},
      {"create_conversation", Runs::inline_on_caller},
      {"rename_conversation", Runs::inline_on_caller},
      {"set_conversation_assistant", Runs::inline_on_caller},
      {"set_conversation_model", Runs::inline_on_caller},
      {"set_conversation_web_search", Runs::inline_on_caller},
      {"delete_conversation", Runs::inline_on_caller},
      {"get_messages", Runs::inline_on_caller},
      {"delete_message", Runs::inline_on_caller},
      {"send_message", Runs::as_task},
      {"regenerate_message", Runs::as_task},
      {"stop_generation", Runs::inline_on_caller},
      {"list_assistants", Runs::inline_on_caller},
      {"save_assistant", Runs::inline_on_caller},
      {"delete_assistant", Runs::inline_on_caller},
      {"list_tools", Runs::inline_on_caller},
      {"supported_file_types", Runs::inline_on_caller},
      {"list_documents", Runs::inline_on_caller},
      {"add_documents", Runs::as_task},
      {"embed_documents", Runs::as_task},
      {"delete_document", Runs::inline_on_caller},
      {"get_privacy_status", Runs::inline_on_caller},
      {"create_local_backup", Runs::inline_on_caller},
      {"restore_local_backup", Runs::inline_on_caller},
      {"delete_local_user_data", Runs::inline_on_caller},
  };
  return commands;
}

TEST(CommandTable, EveryRowIsAnInterfaceCommandRunningWhereItShould) {
  // The count pins the list itself: adding or dropping an entry without updating this number fails
  // here before any row is checked.
  ASSERT_EQ(interface_commands().size(), 41u);
  std::set<std::string> seen;
  // Rows are checked from the table's side: each must be unique, listed above and run the listed
  // way.
  for (const Command& command : command_table()) {
    SCOPED_TRACE(command.name);
    // insert returns false for a name already seen, which catches a row repeated in the table.
    EXPECT_TRUE(seen.insert(command.name).second) << "listed twice";
    auto listed = interface_commands().find(command.name);
    // ASSERT ends the whole test at the first unknown row, since listed cannot be read past end.
    ASSERT_NE(listed, interface_commands().end()) << "not a command of the interface";
    EXPECT_EQ(command.runs, listed->second);
  }
}

// Counts every answer, resolve or reject alike; the test wants zero, because a name the handler
// does not take must get no answer from it.
class Unanswered : public shell::Responder {
 public:
  void resolve(nlohmann::ordered_json) override { ++answers; }
  void reject(nlohmann::ordered_json) override { ++answers; }
  int answers = 0;
};

TEST(CommandTable, TheHandlerLeavesNamesOutsideTheTableToTheShell) {
  shell::StateStore store;  // no state managed: an unknown name must not reach for it
  auto handler = invoke_handler([&store] { return app_state(store); });
  auto responder = std::make_shared<Unanswered>();
  // A case change, a trailing space, a plugin-style name and an unknown name: matching must be
  // exact.
  for (const std::string name : {"get_Settings", "get_settings ", "plugin:app|version", "unknown"}) {
    shell::Invocation call{name, nlohmann::json::object(), responder, nullptr};
    // false means the handler did not take the call, so the shell answers it instead.
    EXPECT_FALSE(handler(call)) << name;
  }
  EXPECT_EQ(responder->answers, 0);
}

}  // namespace
}  // namespace orvek
