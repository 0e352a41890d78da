// The database library as built: encryption, full-text search, JSON and vector distance.
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "db/sqlite_vec.hpp"
#include "support/temp_dir.hpp"

namespace orvek::db {
namespace {

// Opens the database at construction and closes it at destruction. A failed open is reported
// without stopping the test.
struct Db {
  sqlite3* handle = nullptr;
  explicit Db(const std::filesystem::path& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &handle), SQLITE_OK);
  }
  ~Db() { sqlite3_close(handle); }
  int exec(const std::string& sql) { return sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr); }
  // Returns the first column of the first row as text. It returns an empty string when there is no
  // row or the value is NULL.
  std::string text(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(handle);
    std::string out;
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return out;
  }
};

class SqlcipherSmoke : public ::testing::Test {
 protected:
  // Registers the vector extension before each test, so the connections opened afterwards have its
  // functions.
  void SetUp() override { ASSERT_TRUE(register_sqlite_vec(ORVEK_BUILD_DIR).has_value()); }
  test::TempDir dir;
};

TEST_F(SqlcipherSmoke, KeyedDatabaseIsUnreadableWithoutItsKey) {
  const auto path = dir.path() / "keyed.db";
  // The key is given as 64 hex digits in raw-key form, not as a passphrase.
  const std::string key = "PRAGMA key = \"x'" + std::string(64, 'a') + "'\";";
  {
    Db db(path);
    ASSERT_EQ(db.exec(key), SQLITE_OK);
    ASSERT_EQ(db.exec("CREATE TABLE t(v TEXT); INSERT INTO t VALUES ('secret');"), SQLITE_OK);
  }
  std::ifstream raw(path, std::ios::binary);
  char header[16] = {};
  raw.read(header, sizeof header);
  // A plaintext SQLite file starts with this header text. An encrypted file must not.
  EXPECT_NE(std::memcmp(header, "SQLite format 3", 15), 0);

  {
    Db db(path);
    // A new connection without the key cannot read the table.
    EXPECT_NE(db.exec("SELECT count(*) FROM t;"), SQLITE_OK);
  }
  {
    Db db(path);
    ASSERT_EQ(db.exec(key), SQLITE_OK);
    EXPECT_EQ(db.text("SELECT v FROM t"), "secret");
  }
}

TEST_F(SqlcipherSmoke, FullTextSearchMatchesAndRanks) {
  Db db(dir.path() / "fts.db");
  ASSERT_EQ(db.exec("CREATE VIRTUAL TABLE f USING fts5(body);"
                    "INSERT INTO f VALUES ('the quick brown fox'), ('a lazy dog'), ('fox fox fox');"),
            SQLITE_OK);
  // A lower bm25 value means a better match, so the ascending order puts the row with three
  // matches first.
  EXPECT_EQ(db.text("SELECT body FROM f WHERE f MATCH 'fox' ORDER BY bm25(f) LIMIT 1"), "fox fox fox");
  EXPECT_EQ(db.text("SELECT count(*) FROM f WHERE f MATCH 'dog'"), "1");
}

TEST_F(SqlcipherSmoke, JsonEachWalksAnArray) {
  Db db(dir.path() / "json.db");
  EXPECT_EQ(db.text("SELECT group_concat(value, ',') FROM json_each('[1,2,3]')"), "1,2,3");
}

TEST_F(SqlcipherSmoke, VectorCosineDistanceIsRegisteredForEveryConnection) {
  Db db(dir.path() / "vec.db");
  // Identical vectors are 0 apart and orthogonal ones 1 apart. The results come back as real
  // values, hence "0.0" and "1.0".
  EXPECT_EQ(db.text("SELECT vec_distance_cosine('[1,0]', '[1,0]')"), "0.0");
  EXPECT_EQ(db.text("SELECT round(vec_distance_cosine('[1,0]', '[0,1]'), 3)"), "1.0");
}

}  // namespace
}  // namespace orvek::db
