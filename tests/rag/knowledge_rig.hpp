// The parts of the application the embedding pass and retrieval use, assembled over a
// temporary directory: a keyed SQLCipher database with the program's schema and
// sqlite-vec, a catalogue of tiny models, and the local provider over the real engine (or
// the stand-in engine, for answers the real one cannot be made to give).
// The provider is reached through a watching provider that records every request and
// can change an answer or act while a request runs.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "core/logging.hpp"
#include "db/database_key.hpp"
#include "db/open_database.hpp"
#include "db/repo/settings_repository.hpp"
#include "db/statement.hpp"
#include "models/device/device.hpp"
#include "models/engine/lifecycle.hpp"
#include "providers/local_provider.hpp"
#include "rag/knowledge_services.hpp"
#include "support/engine_paths.hpp"
#include "support/fake_engine.hpp"
#include "support/machine_memory.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_model.hpp"

namespace orvek::test {

inline constexpr const char* kEmbedKey = "tiny-embed@Q8_0";  // 32 wide, with prefixes
inline constexpr const char* kWideKey = "tiny-wide@Q8_0";    // 64 wide
inline constexpr const char* kChatKey = "tiny-chat@Q8_0";

// The machine as the engine's memory decisions see it: 8 GiB gives level 0, 16 GiB level 1.
inline void pretend_total_memory(std::uint64_t total_gib) {
  MachineMemory::set_bytes(total_gib << 30, (total_gib << 30) / 4 * 3);
}

inline models::Catalog tiny_catalog() {
  const auto model = [](std::string id, models::ModelKind kind, std::optional<std::string> query,
                        std::optional<std::string> passage) {
    models::CatalogModel entry;
    entry.id = std::move(id);
    entry.kind = kind;
    entry.context_length = kind == models::ModelKind::chat ? 2048 : 512;
    entry.query_prefix = std::move(query);
    entry.passage_prefix = std::move(passage);
    entry.files = {{.quant = "Q8_0", .url = {}, .size_bytes = 1 << 20, .sha256 = {}, .min_ram_gb = 0.1}};
    return entry;
  };
  models::Catalog catalog;
  catalog.models = {model("tiny-chat", models::ModelKind::chat, std::nullopt, std::nullopt),
                    model("tiny-embed", models::ModelKind::embedding, "query: ", "passage: "),
                    model("tiny-wide", models::ModelKind::embedding, std::nullopt, std::nullopt)};
  return catalog;
}

// Forwards to the real provider; records each embedding request's texts.
class WatchingProvider : public providers::Provider {
 public:
  using Answer = std::function<Result<providers::Embeddings>(Result<providers::Embeddings>, std::size_t call)>;

  explicit WatchingProvider(std::shared_ptr<providers::Provider> inner) : inner_(std::move(inner)) {}

  std::string_view provider_name() const override { return inner_->provider_name(); }
  bool provider_prepare(std::string_view model) override { return inner_->provider_prepare(model); }
  Result<providers::ChatOutcome> provider_chat(const providers::ChatRequest& request, const providers::DeltaSink& sink,
                                               std::stop_token stop) override {
    return inner_->provider_chat(request, sink, std::move(stop));
  }
  Result<providers::Embeddings> provider_embed(std::string_view model, std::span<const std::string> texts) override {
    std::size_t call = 0;
    Answer answer;
    {
      std::lock_guard hold(mutex_);
      requests_.emplace_back(texts.begin(), texts.end());
      call = requests_.size() - 1;
      answer = answer_;
    }
    auto vectors = inner_->provider_embed(model, texts);
    return answer ? answer(std::move(vectors), call) : vectors;
  }

  // Changes the answers of later requests (`call` counts requests from 0).
  void answer_with(Answer answer) {
    std::lock_guard hold(mutex_);
    answer_ = std::move(answer);
  }
  std::vector<std::vector<std::string>> requests() {
    std::lock_guard hold(mutex_);
    return requests_;
  }

 private:
  std::shared_ptr<providers::Provider> inner_;
  std::mutex mutex_;
  std::vector<std::vector<std::string>> requests_;
  Answer answer_;
};

// Records what a logger target writes while it lives.
class LogCapture {
 public:
  explicit LogCapture(std::string_view target)
      : logger_(logger(target)), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() { std::erase(logger_->sinks(), sink_); }
  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  std::string text() const {
    std::string all;
    for (const auto& line : sink_->last_raw()) all += std::string(line.payload.begin(), line.payload.end()) + "\n";
    return all;
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

class KnowledgeRig {
 public:
  TempDir dir;  // first: everything below lives in it

  // `stand_in`: the stand-in engine's behaviour, in place of the real engine.
  explicit KnowledgeRig(std::optional<std::string> stand_in = std::nullopt) {
    std::filesystem::create_directories(dir.path() / "models");
    std::filesystem::create_directories(dir.path() / "logs");
    std::array<unsigned char, db::kDatabaseKeySize> key_bytes{};
    key_bytes.fill(0x3c);
    auto connection = db::open_encrypted_database(dir.path() / "orvekchat.db", db::DatabaseKey::from_bytes(key_bytes),
                                                  ORVEK_BUILD_DIR);
    EXPECT_TRUE(connection.has_value()) << error_debug(connection.error());
    if (connection) database.lock()->connection = std::move(*connection);
    *catalog.write() = tiny_catalog();
    auto http = std::make_shared<net::HttpClient>();
    supervisor = std::make_shared<models::EngineSupervisor>(
        dir.path() / "logs", http, stand_in ? place_fake_engine(dir.path() / "engine", *stand_in) : engine_executable());
    local = providers::new_local_provider(supervisor, http, dir.path() / "models", std::nullopt, tiny_catalog());
    local->engine().engine_settings.lock()->config.threads = 2;
    watching = std::make_shared<WatchingProvider>(local);
    registry.providers.emplace(std::string(providers::kLocalProviderName), watching);
    registry.default_provider = providers::kLocalProviderName;
    pretend_total_memory(16);
  }
  ~KnowledgeRig() {
    models::stop_engine(*supervisor);
    models::override_device_sources({});
  }

  rag::KnowledgeServices services() {
    return {.database = database,
            .catalog = catalog,
            .engine = local->engine(),
            .providers = registry,
            .skipped_chunks = skipped_chunks};
  }

  // Places a tiny model under `key` in the model directory.
  void install(const std::string& key, TinyModel model) {
    std::filesystem::copy_file(tiny_model(model), dir.path() / "models" / (key + ".gguf"),
                               std::filesystem::copy_options::overwrite_existing);
  }
  void uninstall(const std::string& key) { std::filesystem::remove(dir.path() / "models" / (key + ".gguf")); }

  // The connection for the test's own statements, while no work runs.
  sqlite3* db() { return db::lock_database_slot(database)->connection(); }
  void exec(const std::string& sql) {
    ASSERT_TRUE(db::execute_batch(db(), sql).has_value()) << sqlite3_errmsg(db()) << "\n" << sql;
  }
  std::int64_t count(const std::string& sql) { return db::query_integer(db(), sql).value_or(-1); }
  std::string text(const std::string& sql) {
    auto value = db::query_single_row(db(), sql);
    return value ? value->value_or("<null>") : "<error>";
  }
  void set_setting(std::string_view key, std::string_view value) {
    ASSERT_TRUE(db::upsert_setting(db(), key, value).has_value());
  }

  // A document of `status` owned by the preset "docs", with one chunk per content and a
  // keyword row holding each chunk's content as its index text; the chunks' ids.
  std::vector<std::int64_t> add_document(const std::string& id, const std::vector<std::string>& contents,
                                         const std::string& status = "ready") {
    exec("INSERT INTO documents (id, name, path, mime, assistant_id, status, created_at) VALUES ('" + id + "', '" + id +
         ".txt', '/p/" + id + ".txt', 'text/plain', 'docs', '" + status + "', 1)");
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < contents.size(); ++i) {
      auto insert = db::Statement::prepare(db(), "INSERT INTO chunks (document_id, ord, page, content) VALUES (?1, ?2, ?3, ?4)");
      EXPECT_TRUE(insert && insert->bind_text(1, id) && insert->bind_int(2, static_cast<std::int64_t>(i)) &&
                  insert->bind_int(3, static_cast<std::int64_t>(i) + 1) && insert->bind_text(4, contents[i]) &&
                  insert->run());
      ids.push_back(sqlite3_last_insert_rowid(db()));
      auto keyword = db::Statement::prepare(db(), "INSERT INTO chunks_fts (rowid, content_norm) VALUES (?1, ?2)");
      EXPECT_TRUE(keyword && keyword->bind_int(1, ids.back()) && keyword->bind_text(2, contents[i]) && keyword->run());
    }
    return ids;
  }

  db::DatabaseSlot database;
  models::CatalogSlot catalog;
  std::shared_ptr<models::EngineSupervisor> supervisor;
  std::shared_ptr<providers::LocalProvider> local;
  std::shared_ptr<WatchingProvider> watching;
  providers::ProviderRegistry registry;
  rag::SkippedChunks skipped_chunks;
};

}  // namespace orvek::test
