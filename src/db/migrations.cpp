/*
 * Upgrades the schema by running each numbered script above the stored user_version in its own
 * transaction, which also sets user_version, so a script and its number commit or roll back
 * together. A fresh database runs all four scripts and is then seeded with the preset assistants.
 * A partly upgraded database runs only the scripts it lacks.
 */
#include "db/migrations.hpp"

#include <array>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/presets.hpp"
#include "db/statement.hpp"

namespace orvek::db {

namespace {

// Script 1 creates every table without IF NOT EXISTS, so it must run only on a database at version
// 0.
constexpr std::string_view kCreateSchema = R"sql(
CREATE TABLE settings (
  key   TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE assistants (
  id            TEXT PRIMARY KEY,
  name          TEXT NOT NULL,
  description   TEXT NOT NULL DEFAULT '',
  avatar        TEXT NOT NULL DEFAULT '',
  system_prompt TEXT NOT NULL DEFAULT '',
  model_id      TEXT,
  temperature   REAL NOT NULL DEFAULT 0.7,
  top_p         REAL NOT NULL DEFAULT 0.9,
  max_tokens    INTEGER NOT NULL DEFAULT 1024,
  use_knowledge INTEGER NOT NULL DEFAULT 0,
  tools         TEXT NOT NULL DEFAULT '[]',
  is_preset     INTEGER NOT NULL DEFAULT 0,
  sort_order    INTEGER NOT NULL DEFAULT 100,
  created_at    INTEGER NOT NULL,
  updated_at    INTEGER NOT NULL
);
CREATE TABLE conversations (
  id           TEXT PRIMARY KEY,
  title        TEXT NOT NULL DEFAULT '',
  assistant_id TEXT REFERENCES assistants(id) ON DELETE SET NULL,
  model_id     TEXT,
  created_at   INTEGER NOT NULL,
  updated_at   INTEGER NOT NULL
);
CREATE INDEX idx_conversations_updated ON conversations(updated_at DESC);
CREATE TABLE messages (
  id              TEXT PRIMARY KEY,
  conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  role            TEXT NOT NULL,
  content         TEXT NOT NULL,
  reasoning       TEXT,
  citations       TEXT,
  tokens_per_sec  REAL,
  created_at      INTEGER NOT NULL
);
CREATE INDEX idx_messages_conv ON messages(conversation_id, created_at);
CREATE TABLE documents (
  id              TEXT PRIMARY KEY,
  name            TEXT NOT NULL,
  path            TEXT NOT NULL,
  mime            TEXT NOT NULL,
  size_bytes      INTEGER NOT NULL DEFAULT 0,
  assistant_id    TEXT REFERENCES assistants(id) ON DELETE CASCADE,
  conversation_id TEXT REFERENCES conversations(id) ON DELETE CASCADE,
  status          TEXT NOT NULL DEFAULT 'pending',
  error           TEXT,
  created_at      INTEGER NOT NULL
);
CREATE TABLE chunks (
  id          INTEGER PRIMARY KEY AUTOINCREMENT,
  document_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  ord         INTEGER NOT NULL,
  page        INTEGER,
  content     TEXT NOT NULL,
  embedding   BLOB
);
CREATE INDEX idx_chunks_doc ON chunks(document_id);
CREATE VIRTUAL TABLE chunks_fts USING fts5(content_norm, tokenize = 'unicode61 remove_diacritics 2');
CREATE TRIGGER chunks_after_delete AFTER DELETE ON chunks BEGIN
  DELETE FROM chunks_fts WHERE rowid = old.id;
END;
)sql";

// An earlier release named the default preset 'أورف'; only that row, and only when it
// still carries the old name, is renamed.
constexpr std::string_view kRenameDefaultPreset = R"sql(
UPDATE assistants SET
  name = CASE WHEN name = 'أورف' THEN 'أورفيك' ELSE name END,
  system_prompt = replace(system_prompt, '«أورف»', '«أورفيك»'),
  updated_at = CAST(strftime('%s', 'now') AS INTEGER) * 1000
WHERE id = 'orvek' AND (name = 'أورف' OR instr(system_prompt, '«أورف»') > 0);
)sql";

// Each added column has a default, so existing rows stay valid; SQLite's ALTER TABLE refuses a NOT
// NULL column like web_search unless it has a non-null default.
constexpr std::string_view kAddWebSearch = "ALTER TABLE conversations ADD COLUMN web_search INTEGER NOT NULL DEFAULT 0;";
constexpr std::string_view kAddWebQuery = "ALTER TABLE messages ADD COLUMN web_query TEXT;";

// Script n is at index n - 1.
constexpr std::array<std::string_view, kSchemaVersion> kScripts = {kCreateSchema, kRenameDefaultPreset,
                                                                   kAddWebSearch, kAddWebQuery};

Status run_script(sqlite3* connection, int number, std::string_view script) {
  auto done = execute_batch(connection, fmt::format("BEGIN; {} PRAGMA user_version = {}; COMMIT;", script, number));
  // Autocommit reads 0 while a transaction is still open, which is the case when a statement after
  // BEGIN failed before COMMIT.
  if (!done && sqlite3_get_autocommit(connection) == 0) {
    // Leave no half-run script open on the connection, whatever its caller does next.
    sqlite3_exec(connection, "ROLLBACK;", nullptr, nullptr, nullptr);
  }
  return done;
}

}  // namespace

Status run_migrations(sqlite3* connection) {
  auto user_version = query_integer(connection, "PRAGMA user_version");
  if (!user_version) {
    return std::unexpected(user_version.error());
  }
  const std::int64_t version = *user_version;
  // Each number from 1 to 4 is checked against version: with version 2, scripts 3 and 4 run, and
  // with version 7 none does.
  for (int number = 1; number <= kSchemaVersion; ++number) {
    if (number > version) {
      // The array index is number - 1, so script 1 reads kScripts[0].
      if (auto ran = run_script(connection, number, kScripts[static_cast<std::size_t>(number - 1)]); !ran) {
        return ran;
      }
    }
  }
  // version is the value read before the loop, so only a database that started at 0 is seeded,
  // even though it now stands at 4.
  if (version == 0) {
    return seed_preset_assistants(connection);
  }
  return {};
}

}  // namespace orvek::db
