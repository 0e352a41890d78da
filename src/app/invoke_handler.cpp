#include "app/invoke_handler.hpp"

#include <memory>
#include <utility>

#include "app/catalog_refresh.hpp"
#include "app/dispatcher.hpp"
#include "app/model_file_commands.hpp"
#include "app/privacy_commands.hpp"
#include "app/download_commands.hpp"
#include "app/message_commands.hpp"
#include "app/settings_commands.hpp"
#include "commands/chat/assistant_reader.hpp"
#include "commands/chat/assistants.hpp"
#include "commands/chat/conversations.hpp"
#include "commands/chat/tools.hpp"
#include "models/engine_commands.hpp"
#include "models/engine_install.hpp"
#include "models/engine_lifecycle.hpp"
#include "models/model_commands.hpp"
#include "models/admission_requests.hpp"
#include "models/resources_status.hpp"

namespace orvek {

namespace {

namespace chat_commands = commands::chat;

// A body that takes the database slot, called with the shared state's.
template <typename Body>
auto on_database(Body body) {
  return [body](AppState& state, auto... arguments) { return body(state.database, std::move(arguments)...); };
}

}  // namespace

std::vector<Command> command_table() {
  std::vector<Command> commands;
  commands.push_back(inline_command("get_settings", get_settings, arg::state));
  commands.push_back(inline_command("set_setting", set_setting, arg::state, arg::text("key"), arg::text("value")));
  commands.push_back(inline_command("cancel_download", cancel_download, arg::state, arg::text("key")));
  commands.push_back(inline_command("get_messages", get_messages, arg::state, arg::text("conversationId")));
  commands.push_back(inline_command("delete_message", delete_message, arg::state, arg::text("id")));
  commands.push_back(inline_command("get_hardware_info", models::get_hardware_info));
  commands.push_back(task_command(
      "get_engine_status", [](AppState& state) { return models::get_engine_status(*state.engine); }, arg::state));
  commands.push_back(task_command(
      "prepare_engine", [](AppState& state) { return models::prepare_engine(*state.engine); }, arg::state));
  commands.push_back(
      task_command("stop_engine", [](AppState& state) { models::stop_engine(*state.engine); }, arg::state));
  commands.push_back(task_command(
      "install_gpu_engine",
      [](AppState& state) { return models::install_gpu_engine(*state.engine, state.paths.root_dir, state.paths.cache_dir); },
      arg::state));
  commands.push_back(task_command(
      "get_catalog",
      [](AppState& state, bool refresh) { return models::get_catalog(state.catalog, refresh, catalog_source(state)); },
      arg::state, arg::boolean("refresh")));
  commands.push_back(task_command(
      "get_recommendation", [](AppState& state) { return models::get_recommendation(state.catalog); }, arg::state));
  commands.push_back(task_command(
      "list_installed_models",
      [](AppState& state) {
        return models::list_installed_models(state.catalog, state.paths.models_dir, state.paths.models_read_dir);
      },
      arg::state));
  commands.push_back(task_command("download_model", download_model_command, arg::state, arg::text("modelId"),
                                  arg::text("quant"), arg::channel("onEvent")));
  commands.push_back(task_command("import_model", import_model_command, arg::state, arg::text("path")));
  commands.push_back(task_command("delete_model", delete_model_command, arg::state, arg::text("key")));
  commands.push_back(task_command(
      "get_resource_status",
      [](AppState& state) { return models::get_resource_status(state.local_provider->engine()); }, arg::state));
  commands.push_back(task_command(
      "get_memory_assessments",
      [](AppState& state) { return models::get_memory_assessments(state.local_provider->engine()); }, arg::state));
  commands.push_back(
      inline_command("list_conversations", on_database(chat_commands::list_conversations), arg::state));
  commands.push_back(inline_command("create_conversation", on_database(chat_commands::create_conversation),
                                    arg::state, arg::optional_text("assistantId")));
  commands.push_back(inline_command("rename_conversation", on_database(chat_commands::rename_conversation),
                                    arg::state, arg::text("id"), arg::text("title")));
  commands.push_back(inline_command("set_conversation_assistant",
                                    on_database(chat_commands::set_conversation_assistant), arg::state,
                                    arg::text("id"), arg::optional_text("assistantId")));
  commands.push_back(inline_command("set_conversation_model", on_database(chat_commands::set_conversation_model),
                                    arg::state, arg::text("id"), arg::optional_text("modelId")));
  commands.push_back(inline_command("set_conversation_web_search",
                                    on_database(chat_commands::set_conversation_web_search), arg::state,
                                    arg::text("id"), arg::boolean("enabled")));
  commands.push_back(inline_command("delete_conversation", on_database(chat_commands::delete_conversation),
                                    arg::state, arg::text("id")));
  commands.push_back(inline_command("list_assistants", on_database(chat_commands::list_assistants), arg::state));
  commands.push_back(inline_command("save_assistant", on_database(chat_commands::save_assistant), arg::state,
                                    arg::record("assistant", chat_commands::read_assistant)));
  commands.push_back(
      inline_command("delete_assistant", on_database(chat_commands::delete_assistant), arg::state, arg::text("id")));
  commands.push_back(inline_command(
      "list_tools", [](AppState& state) { return chat_commands::list_tools(state.tools); }, arg::state));
  for (Command& row : privacy_commands()) {
    commands.push_back(std::move(row));
  }
  return commands;
}

std::function<bool(shell::Invocation&)> invoke_handler(StateSource state) {
  auto dispatcher = std::make_shared<const Dispatcher>(command_table(), std::move(state));
  return [dispatcher](shell::Invocation& call) { return dispatcher->dispatch(call); };
}

}  // namespace orvek
