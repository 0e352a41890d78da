/*
 * Checks run_migrations against new and older databases. A new file climbs to user_version 4 with
 * five preset assistants, while the hand-built version 1 schema and its version 2 and 3 variants
 * gain only the steps above their stored version. The Migrations fixture gives each test a freshly
 * created and configured connection in its own temp directory, and migrate() asserts success.
 * Further cases pin the exact preset texts, repeat runs at version 4, a version above 4, the
 * rollback of a failing script, and the ON DELETE cascades and FTS trigger of the resulting
 * schema.
 */
#include "db/migrations.hpp"

#include <sqlite3.h>

#include <string>

#include <gtest/gtest.h>

#include "db/open_database.hpp"
#include "db/presets.hpp"
#include "db_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace orvek::db {
namespace {

using test_fixtures::exec;
using test_fixtures::integer;
using test_fixtures::text;

// The schema as the first release wrote it (version 1): no web_search, no web_query.
constexpr const char* kReleaseOneSchema = R"sql(
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE assistants (id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT NOT NULL DEFAULT '',
  avatar TEXT NOT NULL DEFAULT '', system_prompt TEXT NOT NULL DEFAULT '', model_id TEXT,
  temperature REAL NOT NULL DEFAULT 0.7, top_p REAL NOT NULL DEFAULT 0.9, max_tokens INTEGER NOT NULL DEFAULT 1024,
  use_knowledge INTEGER NOT NULL DEFAULT 0, tools TEXT NOT NULL DEFAULT '[]', is_preset INTEGER NOT NULL DEFAULT 0,
  sort_order INTEGER NOT NULL DEFAULT 100, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE TABLE conversations (id TEXT PRIMARY KEY, title TEXT NOT NULL DEFAULT '',
  assistant_id TEXT REFERENCES assistants(id) ON DELETE SET NULL, model_id TEXT,
  created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE TABLE messages (id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  role TEXT NOT NULL, content TEXT NOT NULL, reasoning TEXT, citations TEXT, tokens_per_sec REAL, created_at INTEGER NOT NULL);
CREATE TABLE documents (id TEXT PRIMARY KEY, name TEXT NOT NULL, path TEXT NOT NULL, mime TEXT NOT NULL,
  size_bytes INTEGER NOT NULL DEFAULT 0, assistant_id TEXT REFERENCES assistants(id) ON DELETE CASCADE,
  conversation_id TEXT REFERENCES conversations(id) ON DELETE CASCADE, status TEXT NOT NULL DEFAULT 'pending',
  error TEXT, created_at INTEGER NOT NULL);
CREATE TABLE chunks (id INTEGER PRIMARY KEY AUTOINCREMENT, document_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  ord INTEGER NOT NULL, page INTEGER, content TEXT NOT NULL, embedding BLOB);
CREATE VIRTUAL TABLE chunks_fts USING fts5(content_norm, tokenize='unicode61 remove_diacritics 2');
CREATE TRIGGER chunks_after_delete AFTER DELETE ON chunks BEGIN DELETE FROM chunks_fts WHERE rowid = old.id; END;
INSERT INTO assistants (id, name, system_prompt, is_preset, sort_order, created_at, updated_at)
  VALUES ('orvek', 'أورف', 'أنت «أورف»، مساعد. «أورف» يجيب.', 1, 0, 1, 7);
INSERT INTO assistants (id, name, system_prompt, created_at, updated_at)
  VALUES ('mine', 'أورف', 'أنا «أورف»', 1, 7);
INSERT INTO conversations (id, created_at, updated_at) VALUES ('c1', 1, 1);
INSERT INTO messages (id, conversation_id, role, content, created_at) VALUES ('m1', 'c1', 'user', 'hi', 1);
PRAGMA user_version = 1;
)sql";

class Migrations : public ::testing::Test {
 protected:
  void SetUp() override { fresh_database(); }
  // The old connection is released before the file is removed, so no handle still points at the
  // deleted database. The ASSERTs return only from this helper, so the caller keeps running after
  // a failure here.
  void fresh_database() {
    connection.reset();
    std::filesystem::remove(dir.path() / "orvekchat.db");
    auto opened = open_connection(dir.path() / "orvekchat.db");
    ASSERT_TRUE(opened.has_value());
    connection = std::move(*opened);
    ASSERT_TRUE(configure_connection(db()).has_value());
  }
  sqlite3* db() const { return connection.get(); }
  void migrate() {
    auto ran = run_migrations(db());
    ASSERT_TRUE(ran.has_value()) << error_debug(ran.error());
  }
  // Splices both names straight into the SQL text, so they must be plain names without quotes. A
  // missing table or column counts 0 and gives false.
  bool has_column(const std::string& table, const std::string& column) {
    return integer(db(), "SELECT count(*) FROM pragma_table_info('" + table + "') WHERE name = '" + column + "'") == 1;
  }

  // Declared before connection, so the connection is destroyed first and closes before TempDir
  // cleans up the directory.
  test::TempDir dir;
  Connection connection;
};

// A new file is at version 0, so every script runs and seeds the presets. The zero count says all
// five share the same defaults apart from temperature and use_knowledge, which the later check
// spells out per row; for example, docs is 0.3 with use_knowledge 1.
TEST_F(Migrations, NewDatabaseReachesVersionFourWithTheFivePresets) {
  migrate();
  EXPECT_EQ(integer(db(), "PRAGMA user_version"), 4);
  EXPECT_EQ(text(db(), "SELECT group_concat(id, ',') FROM (SELECT id FROM assistants ORDER BY sort_order)"),
            "orvek,proofreader,translator,writer,docs");
  EXPECT_EQ(text(db(), "SELECT group_concat(sort_order, ',') FROM (SELECT sort_order FROM assistants ORDER BY sort_order)"),
            "0,1,2,3,4");
  EXPECT_EQ(integer(db(), "SELECT count(*) FROM assistants WHERE created_at != updated_at OR is_preset != 1 "
                          "OR model_id IS NOT NULL OR top_p != 0.9 OR max_tokens != 1024 OR tools != '[]'"),
            0);
  // One distinct created_at means all five rows got a single timestamp, and the check above made
  // updated_at equal to it.
  EXPECT_EQ(integer(db(), "SELECT count(DISTINCT created_at) FROM assistants"), 1);
  EXPECT_EQ(text(db(), "SELECT group_concat(temperature || ':' || use_knowledge, ',') FROM "
                       "(SELECT temperature, use_knowledge FROM assistants ORDER BY sort_order)"),
            "0.7:0,0.2:0,0.2:0,0.8:0,0.3:1");
  EXPECT_TRUE(has_column("conversations", "web_search"));
  EXPECT_TRUE(has_column("messages", "web_query"));
  // sqlite_master keeps each CREATE statement's text as written, so this pins the migration's own
  // spelling, with spaces around '=' unlike kReleaseOneSchema.
  EXPECT_EQ(text(db(), "SELECT sql FROM sqlite_master WHERE name = 'chunks_fts'"),
            "CREATE VIRTUAL TABLE chunks_fts USING fts5(content_norm, tokenize = 'unicode61 remove_diacritics 2')");
}

// The stored texts, byte for byte, as the page and the reply pipeline expect them.
TEST_F(Migrations, PresetTextsAreStoredExactly) {
  migrate();
  struct Expected {
    const char* id;
    const char* name;
    const char* description;
    const char* avatar;
    const char* prompt;
  };
  // The avatars are written as escapes so exact code points are compared. The writer's avatar is
  // two code points ending in U+FE0F, and both must survive storage.
  const Expected expected[] = {
      {"orvek", "أورفيك", "مساعد عام للأسئلة اليومية والكتابة والتفكير.", "\u2728",
       "أنت «أورفيك»، مساعد ذكي يعمل محلياً على جهاز المستخدم دون إنترنت. أجب بالعربية الفصحى الواضحة افتراضياً، "
       "وإذا كتب المستخدم بلهجة خليجية فجاره بها بأسلوب طبيعي. إذا كتب المستخدم بلغة أخرى فأجب بلغته. كن دقيقاً "
       "ومختصراً، واستخدم تنسيق Markdown عند الحاجة. إذا لم تكن متأكداً من معلومة فصرّح بذلك ولا تختلق."},
      {"proofreader", "المدقق اللغوي", "يصحح الأخطاء الإملائية والنحوية ويحسّن الصياغة.", "\U0001F4DD",
       "أنت مدقق لغوي عربي محترف. عند تلقي نص: ١) أعد كتابة النص مصححاً إملائياً ونحوياً مع الحفاظ على معناه "
       "وأسلوب كاتبه. ٢) ثم اذكر قائمة مختصرة بأهم التصحيحات وسببها. لا تضف معلومات جديدة إلى النص."},
      {"translator", "المترجم", "ترجمة دقيقة بين العربية والإنجليزية.", "\U0001F310",
       "أنت مترجم محترف بين العربية والإنجليزية. إذا كان النص بالعربية فترجمه إلى الإنجليزية، وإذا كان بالإنجليزية "
       "فترجمه إلى العربية الفصحى. حافظ على المعنى والنبرة والمصطلحات التقنية، وأعد الترجمة فقط دون شرح إلا إذا "
       "طُلب منك."},
      {"writer", "كاتب المحتوى", "يكتب منشورات وإعلانات ورسائل تسويقية للجمهور الخليجي.", "\U0001F58B\uFE0F",
       "أنت كاتب محتوى تسويقي يفهم الجمهور الخليجي والسعودي. اكتب نصوصاً جذابة وواضحة ومناسبة ثقافياً. اسأل عن "
       "الجمهور والمنصة والنبرة إذا لم تكن واضحة. استخدم الفصحى المبسطة افتراضياً، واللهجة الخليجية إذا طلبها "
       "المستخدم."},
      {"docs", "مساعد المستندات", "يجيب من ملفاتك المرفقة مع ذكر المصادر.", "\U0001F4DA",
       "أنت مساعد يجيب عن الأسئلة اعتماداً على المستندات التي يزودك بها المستخدم. اعتمد على المقتطفات المرفقة "
       "فقط، واذكر رقم المصدر بين قوسين مربعين مثل [1]. إذا لم تجد الإجابة في المستندات فقل ذلك بوضوح."},
  };
  for (const Expected& e : expected) {
    const std::string where = std::string(" FROM assistants WHERE id = '") + e.id + "'";
    EXPECT_EQ(text(db(), "SELECT name" + where), e.name) << e.id;
    EXPECT_EQ(text(db(), "SELECT description" + where), e.description) << e.id;
    EXPECT_EQ(text(db(), "SELECT avatar" + where), e.avatar) << e.id;
    EXPECT_EQ(text(db(), "SELECT system_prompt" + where), e.prompt) << e.id;
  }
}

// At version 1 the schema and seed steps are skipped. The rename step replaces the old name in the
// preset's name and in both places it occurs in its system prompt.
TEST_F(Migrations, VersionOneRenamesTheOldPresetNameOnly) {
  exec(db(), kReleaseOneSchema);
  migrate();
  EXPECT_EQ(integer(db(), "PRAGMA user_version"), 4);
  EXPECT_EQ(text(db(), "SELECT name FROM assistants WHERE id = 'orvek'"), "أورفيك");
  EXPECT_EQ(text(db(), "SELECT system_prompt FROM assistants WHERE id = 'orvek'"), "أنت «أورفيك»، مساعد. «أورفيك» يجيب.");
  // The rename also moves updated_at from 7 to a later value that is a multiple of 1000; for
  // example, 12000 passes and 12345 would not.
  const auto updated = integer(db(), "SELECT updated_at FROM assistants WHERE id = 'orvek'");
  EXPECT_GT(updated, 7);
  EXPECT_EQ(updated % 1000, 0);
  // A user's own assistant of that name is not the preset.
  EXPECT_EQ(text(db(), "SELECT name || '|' || system_prompt || '|' || updated_at FROM assistants WHERE id = 'mine'"),
            "أورف|أنا «أورف»|7");
  EXPECT_EQ(integer(db(), "SELECT count(*) FROM assistants"), 2);  // no presets after version 0
  // Columns from the later steps arrive with their defaults: web_search is 0, and web_query is
  // NULL, which text() reports as "<null>".
  EXPECT_EQ(integer(db(), "SELECT web_search FROM conversations WHERE id = 'c1'"), 0);
  EXPECT_EQ(text(db(), "SELECT web_query FROM messages WHERE id = 'm1'"), "<null>");
}

// The prompt is rewritten even after the user renamed the preset, but the name is replaced only
// while it still equals the old name.
TEST_F(Migrations, VersionOneKeepsAnotherNameButFixesThePrompt) {
  exec(db(), kReleaseOneSchema);
  exec(db(), "UPDATE assistants SET name = 'My helper' WHERE id = 'orvek'");
  migrate();
  EXPECT_EQ(text(db(), "SELECT name FROM assistants WHERE id = 'orvek'"), "My helper");
  EXPECT_EQ(text(db(), "SELECT system_prompt FROM assistants WHERE id = 'orvek'"), "أنت «أورفيك»، مساعد. «أورفيك» يجيب.");
}

// A version 2 file lacks both web_search and web_query, while a version 3 file already has
// web_search, so only the web_query step may run. Rerunning ADD COLUMN web_search would fail on
// the existing column.
TEST_F(Migrations, VersionTwoAndThreeGainOnlyTheMissingColumns) {
  struct Case {
    int version;
    const char* before;
  };
  for (const Case c : {Case{2, ""}, Case{3, "ALTER TABLE conversations ADD COLUMN web_search INTEGER NOT NULL DEFAULT 0;"}}) {
    SCOPED_TRACE(c.version);
    // Each case needs its own empty file, because kReleaseOneSchema creates tables that already
    // exist after the first case.
    fresh_database();
    exec(db(), kReleaseOneSchema);
    exec(db(), std::string(c.before) + "UPDATE conversations SET title = 'kept'; PRAGMA user_version = " +
                   std::to_string(c.version) + ";");
    migrate();
    EXPECT_EQ(integer(db(), "PRAGMA user_version"), 4);
    EXPECT_EQ(text(db(), "SELECT title || ':' || web_search FROM conversations WHERE id = 'c1'"), "kept:0");
    EXPECT_EQ(text(db(), "SELECT web_query FROM messages WHERE id = 'm1'"), "<null>");
    // Migration 2 ran before these versions; it does not run again.
    EXPECT_EQ(text(db(), "SELECT name FROM assistants WHERE id = 'orvek'"), "أورف");
    EXPECT_EQ(integer(db(), "SELECT count(*) FROM assistants"), 2);
  }
}

// The second and third runs find version 4 and do nothing. So the deleted writer preset is not
// seeded again (4 of 5 rows remain), and the renamed preset keeps 'x'.
TEST_F(Migrations, VersionFourIsUsedUnchangedAndADeletedPresetStaysDeleted) {
  migrate();
  exec(db(), "DELETE FROM assistants WHERE id = 'writer'; UPDATE assistants SET name = 'x' WHERE id = 'orvek';");
  migrate();
  migrate();
  EXPECT_EQ(integer(db(), "SELECT count(*) FROM assistants"), 4);
  EXPECT_EQ(text(db(), "SELECT name FROM assistants WHERE id = 'orvek'"), "x");
}

// A newer stored version is left alone: no script runs, the empty file gains no tables, and
// user_version is not lowered.
TEST_F(Migrations, AVersionAboveFourRunsNothing) {
  exec(db(), "PRAGMA user_version = 5;");
  migrate();
  EXPECT_EQ(integer(db(), "PRAGMA user_version"), 5);
  EXPECT_EQ(integer(db(), "SELECT count(*) FROM sqlite_master"), 0);
}

// A messages table already in the file makes script 1's CREATE TABLE messages fail. Tables the
// script made before that point are rolled back and user_version stays 0. The non-zero autocommit
// state shows no transaction was left open.
TEST_F(Migrations, AFailingScriptLeavesItsVersionAndNothingHalfDone) {
  exec(db(), "CREATE TABLE messages (id TEXT);");  // in the way of script 1
  auto ran = run_migrations(db());
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(error_code(ran.error()), "db");
  EXPECT_EQ(integer(db(), "PRAGMA user_version"), 0);
  EXPECT_EQ(integer(db(), "SELECT count(*) FROM sqlite_master WHERE name IN ('settings', 'assistants')"), 0);
  EXPECT_TRUE(sqlite3_get_autocommit(db()) != 0);
}

// SQLite applies these ON DELETE actions only while foreign keys are enabled on the connection.
// chunks_fts is filled from chunk ids so that its rowids match those the delete trigger removes.
TEST_F(Migrations, DeletesCascadeThroughTheSchema) {
  migrate();
  exec(db(), R"sql(
    INSERT INTO conversations (id, assistant_id, created_at, updated_at) VALUES ('c1', 'docs', 1, 1), ('c2', 'docs', 1, 1);
    INSERT INTO messages (id, conversation_id, role, content, created_at) VALUES ('m1', 'c1', 'user', 'a', 1);
    INSERT INTO documents (id, name, path, mime, conversation_id, created_at) VALUES ('d1', 'n', 'p', 't', 'c1', 1);
    INSERT INTO documents (id, name, path, mime, assistant_id, created_at) VALUES ('d2', 'n', 'p', 't', 'docs', 1);
    INSERT INTO chunks (document_id, ord, content) VALUES ('d1', 0, 'one'), ('d1', 1, 'two'), ('d2', 0, 'three');
    INSERT INTO chunks_fts (rowid, content_norm) SELECT id, content FROM chunks;
  )sql");
  exec(db(), "DELETE FROM chunks WHERE content = 'two'");
  EXPECT_EQ(integer(db(), "SELECT count(*) FROM chunks_fts WHERE chunks_fts MATCH 'two'"), 0);
  EXPECT_EQ(integer(db(), "SELECT count(*) FROM chunks_fts"), 2);

  // Deleting c1 cascades to m1 and to d1 with its remaining chunk 'one'. The trigger also fires
  // for that cascaded delete, so chunks_fts drops from 2 rows to 1.
  exec(db(), "DELETE FROM conversations WHERE id = 'c1'");
  EXPECT_EQ(integer(db(), "SELECT count(*) FROM messages"), 0);
  EXPECT_EQ(text(db(), "SELECT group_concat(id) FROM documents"), "d2");
  EXPECT_EQ(text(db(), "SELECT group_concat(content) FROM chunks"), "three");
  EXPECT_EQ(integer(db(), "SELECT count(*) FROM chunks_fts"), 1);

  // Deleting the assistant sets c2's assistant_id to NULL rather than deleting c2, and cascades to
  // d2 and its last chunk, emptying chunks_fts.
  exec(db(), "DELETE FROM assistants WHERE id = 'docs'");
  EXPECT_EQ(text(db(), "SELECT assistant_id FROM conversations WHERE id = 'c2'"), "<null>");
  EXPECT_EQ(integer(db(), "SELECT count(*) FROM documents"), 0);
  EXPECT_EQ(integer(db(), "SELECT count(*) FROM chunks_fts"), 0);
}

}  // namespace
}  // namespace orvek::db
