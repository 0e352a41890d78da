// Document import, in one run: add_documents on about 20 MiB of Arabic and Latin text
// with no embedding model installed, against what any import must do at the least:
// extract_document_text of the same file plus a bare loop writing the same chunk and
// keyword rows (two prepared statements, one transaction) into the same kind of
// database (SQLCipher, keyed, the program's schema). Target: ratio at most 1.15.
// Each side writes into a fresh database each round; the sides take turns and the best
// round of each is compared.
//
//   build/bench/import [rounds]   (default 3)
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "commands/knowledge/add_documents.hpp"
#include "db/database_key.hpp"
#include "db/open_database.hpp"
#include "db/statement.hpp"
#include "providers/local_provider.hpp"
#include "rag/extract.hpp"
#include "support/files.hpp"
#include "support/sample_text.hpp"
#include "support/temp_dir.hpp"

#include "fail.hpp"
#include "timing.hpp"

namespace {

namespace fs = std::filesystem;

orvek::db::Connection fresh_database(const fs::path& path) {
  std::array<unsigned char, orvek::db::kDatabaseKeySize> bytes{};
  bytes.fill(0x5a);
  const auto key = orvek::db::DatabaseKey::from_bytes(bytes);
  auto connection = orvek::db::open_encrypted_database(path, key, ORVEK_BUILD_DIR);
  if (!connection) fail("open", connection.error());
  return std::move(*connection);
}

// The state add_documents reads: the database, and a model directory without models.
std::shared_ptr<orvek::AppState> import_state(const fs::path& dir, orvek::db::Connection connection) {
  auto state = std::make_shared<orvek::AppState>();
  state->database.lock()->connection = std::move(connection);
  fs::create_directories(dir / "models");
  auto engine = std::make_shared<orvek::models::LocalEngine>(nullptr, dir / "models", std::nullopt);
  state->local_provider = std::make_shared<orvek::providers::LocalProvider>(engine, nullptr);
  orvek::providers::make_local_provider(state->providers, state->local_provider);
  return state;
}

class Discard : public orvek::shell::ChannelSink {
 public:
  bool deliver(std::uint64_t, nlohmann::ordered_json) override { return true; }
};

void bare_import(sqlite3* connection, const fs::path& file) {
  auto chunks = orvek::rag::extract_document_text(file);
  if (!chunks) fail("extract_document_text", chunks.error());
  auto done = orvek::db::execute_batch(connection, "BEGIN");
  auto chunk = orvek::db::Statement::prepare(connection,
                                             "INSERT INTO chunks (document_id, ord, page, content) VALUES (?1, ?2, ?3, ?4)");
  auto keyword = orvek::db::Statement::prepare(connection, "INSERT INTO chunks_fts (rowid, content_norm) VALUES (?1, ?2)");
  if (!chunk || !keyword) fail("prepare", (!chunk ? chunk.error() : keyword.error()));
  for (const auto& piece : *chunks) {
    if (done) done = chunk->reset();
    if (done) done = chunk->bind_text(1, "d");
    if (done) done = chunk->bind_int(2, piece.ord);
    if (done) done = chunk->bind_null(3);
    if (done) done = chunk->bind_text(4, piece.content);
    if (done) done = chunk->run();
    if (done) done = keyword->reset();
    if (done) done = keyword->bind_int(1, sqlite3_last_insert_rowid(connection));
    if (done) done = keyword->bind_text(2, piece.content_norm);
    if (done) done = keyword->run();
  }
  if (done) done = orvek::db::execute_batch(connection, "COMMIT");
  if (!done) fail("bare import", done.error());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  orvek::test::TempDir dir;
  const fs::path text_file = dir.path() / "mixed.txt";
  orvek::test::write_file(text_file, orvek::test::mixed_text(std::size_t{20} << 20));

  double ours = 1e300;
  double baseline = 1e300;
  std::int64_t chunks = 0;
  for (int round = 0; round < rounds; ++round) {
    {
      const fs::path round_dir = dir.path() / fmt::format("ours-{}", round);
      fs::create_directories(round_dir);
      auto state = import_state(round_dir, fresh_database(round_dir / "orvekchat.db"));
      auto channel = orvek::shell::Channel::from_argument("__CHANNEL__:1", std::make_shared<Discard>());
      const auto start = Clock::now();
      auto imported = orvek::commands::knowledge::add_documents(*state, {text_file.string()}, std::string("docs"),
                                                                std::nullopt, std::move(*channel));
      ours = std::min(ours, seconds_since(start));
      if (!imported) fail("add_documents", imported.error());
      chunks = (*imported)[0]["chunkCount"].get<std::int64_t>();
    }
    {
      const fs::path round_dir = dir.path() / fmt::format("bare-{}", round);
      fs::create_directories(round_dir);
      auto connection = fresh_database(round_dir / "orvekchat.db");
      auto document = orvek::db::execute_batch(
          connection.get(),
          "INSERT INTO documents (id, name, path, mime, status, created_at) VALUES ('d', 'n', 'p', 'text/plain', "
          "'ready', 1)");
      if (!document) fail("document row", document.error());
      const auto start = Clock::now();
      bare_import(connection.get(), text_file);
      baseline = std::min(baseline, seconds_since(start));
    }
  }
  fmt::print("import: {:.1f} MiB of text, {} chunks\n", static_cast<double>(fs::file_size(text_file)) / (1 << 20),
             chunks);
  fmt::print("import: add_documents {:.3f} s, extraction + bare inserts {:.3f} s, ratio {:.3f} (target <= 1.15)\n",
             ours, baseline, ours / baseline);
  return 0;
}
