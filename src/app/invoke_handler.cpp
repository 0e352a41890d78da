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
#include "models/engine_commands.hpp"
#include "models/engine_install.hpp"
#include "models/engine_lifecycle.hpp"
#include "models/model_commands.hpp"
#include "models/admission_requests.hpp"
#include "models/resources_status.hpp"

namespace orvek {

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
