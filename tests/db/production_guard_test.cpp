/*
 * Checks refuse_production_migration, which succeeds for paths outside the production profile and
 * otherwise returns the refusal text. The cases show that descendants that do not exist yet, the
 * profile itself and paths through a symlink are refused. A sibling that only shares the name
 * prefix is allowed. A production profile given as an error refuses every path.
 */
#include "db/production_guard.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace orvek::db {
namespace {

namespace fs = std::filesystem;

TEST(RefuseProductionMigration, RefusesTheProductionProfileAndWhatLiesBelowIt) {
  test::TempDir dir;
  const fs::path production = dir.path() / "share" / "com.orvekchat.app";
  fs::create_directories(production);
  // The symlink reaches the profile under another name, so refusal must not depend on the spelling
  // of the path.
  fs::create_directory_symlink(production, dir.path() / "link-to-production");
  struct Case {
    fs::path path;
    bool refused;
  };
  const Case cases[] = {
      {production / "orvekchat.db", true},
      {production / "not" / "yet" / "there.db", true},
      {production, true},
      {dir.path() / "link-to-production" / "orvekchat.db", true},
      {dir.path() / "share" / "com.orvekchat.app-other" / "orvekchat.db", false},
      {dir.path() / "staging" / "orvekchat.db", false},
  };
  for (const Case& c : cases) {
    auto guarded = refuse_production_migration(c.path, production);
    EXPECT_EQ(!guarded.has_value(), c.refused) << c.path;
    if (!guarded) {
      EXPECT_EQ(guarded.error(), "refusing to migrate " + c.path.string() + ", because it is inside the production profile");
    }
  }
}

TEST(RefuseProductionMigration, AnUnresolvedProductionProfileRefusesEverything) {
  auto guarded = refuse_production_migration("/tmp/x.db", std::unexpected(std::string("no home")));
  ASSERT_FALSE(guarded.has_value());
  EXPECT_EQ(guarded.error(), "the production profile could not be resolved, so migration was refused");
}

}  // namespace
}  // namespace orvek::db
