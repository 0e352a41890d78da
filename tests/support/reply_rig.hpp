// An application state for replies, assembled as the setup sequence does but over a
// temporary directory: a real database file, the model directory, the engine supervisor
// and the local provider over a small catalogue, the provider registry. Its engine is
// either the stand-in (tests/support/fake_engine, in chat mode, answering from a script)
// or the real llama-server with the tiny chat model. Memory is pretended to be plenty
// until a test says otherwise. Header only: it needs the chat and command libraries,
// which only some binaries link.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/chat/conversations.hpp"
#include "commands/chat/reply_commands.hpp"
#include "db/open_database.hpp"
#include "db/repo/settings_repository.hpp"
#include "db/statement.hpp"
#include "models/catalog/catalog.hpp"
#include "models/engine/lifecycle.hpp"
#include "providers/local_provider.hpp"
#include "state/app_state.hpp"
#include "support/channel_recorder.hpp"
#include "support/files.hpp"
#include "support/machine_memory.hpp"
#include "support/temp_dir.hpp"

namespace orvek::test {

inline constexpr const char* kReplyModelKey = "tiny-chat@Q8_0";

// The catalogue the rig's provider knows: the tiny chat model, with the context length given.
inline models::Catalog reply_rig_catalog(std::uint32_t chat_context_length) {
  models::CatalogModel chat;
  chat.id = "tiny-chat";
  chat.kind = models::ModelKind::chat;
  chat.context_length = chat_context_length;
  chat.files = {{.quant = "Q8_0", .url = {}, .size_bytes = 1 << 20, .sha256 = {}, .min_ram_gb = 0.1}};
  models::CatalogModel embedding;
  embedding.id = "tiny-embed";
  embedding.kind = models::ModelKind::embedding;
  embedding.context_length = 512;
  embedding.files = {{.quant = "Q8_0", .url = {}, .size_bytes = 1 << 20, .sha256 = {}, .min_ram_gb = 0.1}};
  models::Catalog catalog;
  catalog.models = {chat, embedding};
  return catalog;
}

class ReplyRig {
  TempDir dir_;  // first: it outlives the database and the engines
  MachineMemory memory_;

 public:
  // `engine`: the program to run as llama-server; `model`: the chat model file, copied in.
  ReplyRig(const std::filesystem::path& engine, const std::filesystem::path& model,
           std::uint32_t chat_context_length = 8192)
      : memory_(16, 12) {
    const std::filesystem::path root = dir_.path();
    for (const char* sub : {"models", "logs"}) std::filesystem::create_directories(root / sub);
    std::filesystem::copy_file(model, root / "models" / (std::string(kReplyModelKey) + ".gguf"));

    auto connection = db::open_plaintext_database(root / "orvekchat.db", ORVEK_BUILD_DIR);
    if (!connection) throw std::runtime_error(error_debug(connection.error()));
    state = std::make_shared<AppState>();
    state->database.lock()->connection = std::move(*connection);
    state->paths.profile_name = "test";
    state->paths.root_dir = root;
    state->paths.models_dir = root / "models";
    state->paths.log_dir = root / "logs";
    state->http_client = std::make_shared<net::HttpClient>();
    state->engine = std::make_shared<models::EngineSupervisor>(root / "logs", state->http_client, engine);
    models::Catalog catalog = reply_rig_catalog(chat_context_length);
    state->local_provider =
        providers::new_local_provider(state->engine, state->http_client, root / "models", std::nullopt, catalog);
    state->local_provider->engine().engine_settings.lock()->config.threads = 2;
    providers::make_local_provider(state->providers, state->local_provider);
    *state->catalog.write() = std::move(catalog);
    set_setting("activeModel", kReplyModelKey);
  }

  ~ReplyRig() { models::stop_engine(*state->engine); }

  ReplyRig(const ReplyRig&) = delete;
  ReplyRig& operator=(const ReplyRig&) = delete;

  const std::filesystem::path& root() const { return dir_.path(); }

  void set_setting(const std::string& key, const std::string& value) {
    ASSERT_TRUE(db::store_setting(state->database, key, value).has_value()) << key;
  }
  void set_context_size(std::uint32_t tokens) {
    state->local_provider->engine().engine_settings.lock()->config.context_size = tokens;
  }

  // A new conversation of the default assistant; its id.
  std::string conversation(bool web_search = false) {
    auto created = commands::chat::create_conversation(state->database, std::nullopt);
    EXPECT_TRUE(created.has_value());
    const std::string id = (*created)["id"];
    if (web_search) {
      EXPECT_TRUE(commands::chat::set_conversation_web_search(state->database, id, true).has_value());
    }
    return id;
  }

  // Statements of the test's own, outside the slot's rules (no reply may be running).
  void exec(const std::string& sql) {
    auto lock = db::lock_database_slot(state->database);
    ASSERT_TRUE(db::execute_batch(lock->connection(), sql).has_value()) << sql;
  }
  std::string text(const std::string& sql) {
    auto lock = db::lock_database_slot(state->database);
    auto value = db::query_single_row(lock->connection(), sql);
    return value ? value->value_or("<null>") : "<error>";
  }

  // send_message and regenerate_message as the page calls them, with the web reached
  // through `web` (by default nothing answers).
  Status send(const std::string& conversation_id, const std::string& content, ChannelRecorder& page) {
    return commands::chat::send_message(pipeline(), *state, conversation_id, content, page.channel());
  }
  Status regenerate(const std::string& conversation_id, ChannelRecorder& page) {
    return commands::chat::regenerate_message(pipeline(), *state, conversation_id, page.channel());
  }
  commands::chat::ReplyPipeline pipeline() const { return commands::chat::bind_reply_pipeline(web); }

  chat::WebAccess web;
  std::shared_ptr<AppState> state;
};

}  // namespace orvek::test
