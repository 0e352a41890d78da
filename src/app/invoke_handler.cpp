/*
 * Builds the table of page commands and the handler the shell calls with each invocation. Every
 * row pairs a name with a body and argument descriptors, and is marked inline (run before dispatch
 * returns) or task (run on its own task). command_table produces the rows, and invoke_handler
 * hands them to one Dispatcher. Bodies written against the database alone are adapted by
 * on_database, so every row's first bound argument is the shared AppState.
 */
#include "app/invoke_handler.hpp"

#include <memory>
#include <utility>

#include "app/dispatcher.hpp"
#include "commands/chat/assistant_reader.hpp"
#include "commands/chat/assistants.hpp"
#include "commands/chat/conversations.hpp"
#include "commands/chat/tools.hpp"
#include "commands/engine/engine_commands.hpp"
#include "commands/knowledge/add_documents.hpp"
#include "commands/knowledge/document_commands.hpp"
#include "commands/knowledge/document_scope.hpp"
#include "commands/knowledge/embed_documents.hpp"
#include "commands/messages/message_commands.hpp"
#include "commands/models/model_commands.hpp"
#include "commands/models/model_file_commands.hpp"
#include "commands/privacy/privacy_commands.hpp"
#include "commands/settings/settings_commands.hpp"

namespace orvek {

namespace {

namespace chat_commands = commands::chat;
namespace knowledge_commands = commands::knowledge;

// A body that takes the database slot, called with the shared state's.
template <typename Body>
auto on_database(Body body) {
  // For example, list_conversations takes the database slot: the wrapper takes an AppState& and
  // calls list_conversations(state.database). Any further arguments are moved through in order, so
  // set_conversation_model gets (state.database, id, modelId). The body is copied into the lambda,
  // so the returned callable owns it.
  return [body](AppState& state, auto... arguments) { return body(state.database, std::move(arguments)...); };
}

}  // namespace

// Row order does not matter, because the Dispatcher keys rows by name. Each name must appear only
// once, though; the Dispatcher's map keeps just one row per name.
std::vector<Command> command_table() {
  std::vector<Command> table;
  table.push_back(inline_command("get_settings", commands::get_settings, arg::state));
  table.push_back(
      inline_command("set_setting", commands::set_setting, arg::state, arg::text("key"), arg::text("value")));
  // get_hardware_info binds no arguments, so its body is called with none and never sees the
  // shared state.
  table.push_back(inline_command("get_hardware_info", commands::get_hardware_info));
  // Rows marked task_command, such as catalog lookups, downloads, engine work and document
  // ingestion, run on a spawned task. The shell's caller is never held up by them.
  table.push_back(task_command("get_catalog", commands::get_catalog, arg::state, arg::boolean("refresh")));
  table.push_back(task_command("get_recommendation", commands::get_recommendation, arg::state));
  table.push_back(task_command("list_installed_models", commands::list_installed_models, arg::state));
  // The download reports through the `onEvent` channel while its task runs, and it answers the
  // call only when the task ends.
  table.push_back(task_command("download_model", commands::download_model, arg::state, arg::text("modelId"),
                                  arg::text("quant"), arg::channel("onEvent")));
  // cancel_download is inline, so it is answered at once even while the download it stops is still
  // running on its own task.
  table.push_back(inline_command("cancel_download", commands::cancel_download, arg::state, arg::text("key")));
  table.push_back(task_command("delete_model", commands::delete_model, arg::state, arg::text("key")));
  table.push_back(task_command("import_model", commands::import_model, arg::state, arg::text("path")));
  table.push_back(task_command("get_engine_status", commands::get_engine_status, arg::state));
  table.push_back(task_command("get_memory_assessments", commands::get_memory_assessments, arg::state));
  table.push_back(task_command("get_resource_status", commands::get_resource_status, arg::state));
  table.push_back(task_command("prepare_engine", commands::prepare_engine, arg::state));
  table.push_back(task_command("install_gpu_engine", commands::install_gpu_engine, arg::state));
  table.push_back(task_command("stop_engine", commands::stop_engine, arg::state));
  // Message, privacy and backup rows are inline, so each of their bodies runs on the caller before
  // dispatch returns.
  table.push_back(inline_command("get_messages", commands::get_messages, arg::state, arg::text("conversationId")));
  table.push_back(inline_command("delete_message", commands::delete_message, arg::state, arg::text("id")));
  table.push_back(inline_command("get_privacy_status", commands::get_privacy_status, arg::state));
  table.push_back(inline_command("create_local_backup", commands::create_local_backup, arg::state,
                                    arg::text("path"), arg::text("passphrase")));
  table.push_back(inline_command("restore_local_backup", commands::restore_local_backup, arg::state,
                                    arg::text("path"), arg::text("passphrase"), arg::boolean("confirmReplace")));
  table.push_back(inline_command("delete_local_user_data", commands::delete_local_user_data, arg::state,
                                    arg::text("confirmation")));
  // From here, the chat and knowledge rows wrap bodies that take the database slot rather than the
  // whole state.
  table.push_back(
      inline_command("list_conversations", on_database(chat_commands::list_conversations), arg::state));
  // An optional_text argument may be absent; a text argument is required.
  table.push_back(inline_command("create_conversation", on_database(chat_commands::create_conversation),
                                    arg::state, arg::optional_text("assistantId")));
  table.push_back(inline_command("rename_conversation", on_database(chat_commands::rename_conversation),
                                    arg::state, arg::text("id"), arg::text("title")));
  table.push_back(inline_command("set_conversation_assistant",
                                    on_database(chat_commands::set_conversation_assistant), arg::state,
                                    arg::text("id"), arg::optional_text("assistantId")));
  table.push_back(inline_command("set_conversation_model", on_database(chat_commands::set_conversation_model),
                                    arg::state, arg::text("id"), arg::optional_text("modelId")));
  table.push_back(inline_command("set_conversation_web_search",
                                    on_database(chat_commands::set_conversation_web_search), arg::state,
                                    arg::text("id"), arg::boolean("enabled")));
  table.push_back(inline_command("delete_conversation", on_database(chat_commands::delete_conversation),
                                    arg::state, arg::text("id")));
  table.push_back(inline_command("list_assistants", on_database(chat_commands::list_assistants), arg::state));
  // arg::record hands the `assistant` argument to read_assistant, which turns it into the value
  // save_assistant takes.
  table.push_back(inline_command("save_assistant", on_database(chat_commands::save_assistant), arg::state,
                                    arg::record("assistant", chat_commands::read_assistant)));
  table.push_back(
      inline_command("delete_assistant", on_database(chat_commands::delete_assistant), arg::state, arg::text("id")));
  // list_tools reads the state's tools rather than its database, so it needs its own lambda
  // instead of on_database.
  table.push_back(inline_command(
      "list_tools", [](AppState& state) { return chat_commands::list_tools(state.tools); }, arg::state));
  table.push_back(inline_command("supported_file_types", knowledge_commands::supported_file_types));
  // The `scope` argument is read into a document scope by read_doc_scope before list_documents
  // runs.
  table.push_back(inline_command("list_documents", on_database(knowledge_commands::list_documents), arg::state,
                                    arg::record("scope", knowledge_commands::read_doc_scope)));
  table.push_back(inline_command("delete_document", on_database(knowledge_commands::delete_document), arg::state,
                                    arg::text("id")));
  // add_documents takes a list of paths plus optional assistant and conversation ids. It reports
  // on `onEvent` from its task.
  table.push_back(task_command("add_documents", knowledge_commands::add_documents, arg::state,
                                  arg::text_list("paths"), arg::optional_text("assistantId"),
                                  arg::optional_text("conversationId"), arg::channel("onEvent")));
  table.push_back(
      task_command("embed_documents", knowledge_commands::embed_documents, arg::state, arg::channel("onEvent")));
  // The table is returned by value; invoke_handler moves it into the Dispatcher.
  return table;
}

std::function<bool(shell::Invocation&)> invoke_handler(StateSource state) {
  // The table is built once per handler, and the single const Dispatcher is shared by every copy
  // of the returned function.
  auto dispatcher = std::make_shared<const Dispatcher>(command_table(), std::move(state));
  // The shell's return convention is passed through unchanged: false means the name is not in the
  // table.
  return [dispatcher](shell::Invocation& call) { return dispatcher->dispatch(call); };
}

}  // namespace orvek
