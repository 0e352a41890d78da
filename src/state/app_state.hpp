// The state every interface command and background task shares. The setup sequence
// builds it once; it is never replaced and lives until the process ends.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "core/job_registry.hpp"
#include "db/database_slot.hpp"
#include "models/catalog/store.hpp"
#include "models/engine/supervisor.hpp"
#include "net/http_client.hpp"
#include "providers/local_provider.hpp"
#include "providers/provider.hpp"
#include "rag/embedding/skipped_chunks.hpp"
#include "rag/extract.hpp"
#include "rag/model_chat_tokens.hpp"
#include "shell/state_store.hpp"
#include "state/profile_paths.hpp"
#include "state/tool_registry.hpp"

namespace orvek {

// One value for the whole process, shared by reference; it is never replaced.
struct AppState {
  // The name a missing state is reported under.
  static constexpr std::string_view kStateName = "orvekchat_lib::state::AppState";

  db::DatabaseSlot database;  // the one connection and the restoring flag; see lock_database
  ProfilePaths paths;
  std::shared_ptr<const net::HttpClient> http_client;  // the program's one client, shared with tasks
  std::shared_ptr<models::EngineSupervisor> engine;     // the engine build and processes; shared with the provider
  std::shared_ptr<providers::LocalProvider> local_provider;  // also holds the engine settings
  providers::ProviderRegistry providers;  // "local" -> local_provider, the default
  ToolRegistry tools;  // empty
  models::CatalogSlot catalog;  // starts as the built-in catalogue; a refresh replaces it
  GenerationRegistry generations;  // running replies, by conversation id
  DownloadRegistry downloads;      // running model downloads, by model key
  // How add_documents reads files: the PDF reader beside the executable and the caps on
  // what one file may give. Set before any import starts; tests point the reader elsewhere.
  rag::ExtractOptions extraction;
  rag::SkippedChunks skipped_chunks;  // chunks left without a vector, embedded last
  rag::ModelChatTokens chat_tokens;   // what replies defuse in outside text, per local model file
  // True when the open database is encrypted; a restore sets it while commands read it.
  std::atomic<bool> database_encrypted{false};
};

// Places the assembled state in the shell's state store. When one is stored already, the
// new one is released and the stored one stays.
void manage_app_state(shell::StateStore& store, std::shared_ptr<AppState> state);

// The stored state. Its absence is a fault of the program: it stops with "state() called
// before manage() for orvekchat_lib::state::AppState".
std::shared_ptr<AppState> app_state(const shell::StateStore& store);

}  // namespace orvek
