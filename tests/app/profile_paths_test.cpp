/*
 * Checks that profile_paths copies a test profile's name, root and layout paths into the flat
 * ProfilePaths record, passes the read-only model directory through as given, and leaves it empty
 * when the layout has none.
 */
#include "app/profile.hpp"

#include <gtest/gtest.h>

namespace orvek {
namespace {

TEST(ProfilePaths, CopiesTheNameAndThePathsCommandsRead) {
  Profile profile{.kind = ProfileKind::test,
                  .name = profile_kind_name(ProfileKind::test),
                  .root = "/data/p",
                  .layout = make_profile_layout("/data/p", std::filesystem::path("/ro/models/../m"))};
  ProfilePaths paths = profile_paths(profile);
  EXPECT_EQ(paths.profile_name, "test");
  EXPECT_EQ(paths.root_dir, "/data/p");
  EXPECT_EQ(paths.database_file, "/data/p/orvekchat.db");
  EXPECT_EQ(paths.models_dir, "/data/p/models");
  // The '..' segment survives in the copy, so profile_paths does no lexical normalisation of the
  // read directory.
  EXPECT_EQ(paths.models_read_dir, std::filesystem::path("/ro/models/../m")) << "kept as supplied";
  EXPECT_EQ(paths.log_dir, "/data/p/logs");
  EXPECT_EQ(paths.cache_dir, "/data/p/caches");
  EXPECT_EQ(paths.documents_dir, "/data/p/documents");
  EXPECT_EQ(paths.config_dir, "/data/p/config");
  EXPECT_EQ(paths.catalog_file, "/data/p/catalog.json");

  // Clearing the layout's optional must give an empty optional in the copy, not some default path.
  profile.layout.models_read_dir.reset();
  EXPECT_FALSE(profile_paths(profile).models_read_dir);
}

}  // namespace
}  // namespace orvek
