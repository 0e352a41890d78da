/*
 * Tests guard_profile_storage and check_shell_data_directory on profiles built directly by
 * profile_at. Development and test roots at or below the production directory under HOME are
 * refused, and accepted ones create nothing. Development is refused when no OS data directory can
 * be found. Production creates only its root, models and logs, and reports an io error when a file
 * blocks the path. The shell's data directory must name the profile root, though a link or a
 * trailing dot segment is accepted.
 */
#include "app/setup_guards.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace orvek {
namespace {

namespace fs = std::filesystem;

Profile profile_at(ProfileKind kind, const fs::path& root) {
  // The layout has no read-only model directory.
  return Profile{.kind = kind, .name = profile_kind_name(kind), .root = root, .layout = make_profile_layout(root, std::nullopt)};
}

TEST(SetupGuards, DevelopmentOrTestDatabaseInsideProductionIsRefused) {
  test::TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path production = home / ".local" / "share" / "com.orvekchat.app";
  const Environment env{{"HOME", home.string()}};
  for (ProfileKind kind : {ProfileKind::development, ProfileKind::test}) {
    auto inside = guard_profile_storage(profile_at(kind, production / "nested"), "com.orvekchat.app", env);
    ASSERT_FALSE(inside.has_value());
    EXPECT_EQ(error_display(inside.error()), "refusing to open a database inside the production profile");
    // The production root itself: its database lies strictly below it.
    EXPECT_FALSE(guard_profile_storage(profile_at(kind, production), "com.orvekchat.app", env).has_value());
    EXPECT_TRUE(guard_profile_storage(profile_at(kind, dir.path() / "dev"), "com.orvekchat.app", env).has_value());
  }
  EXPECT_FALSE(fs::exists(dir.path() / "dev"));  // development and test create nothing here
}

TEST(SetupGuards, WithoutAnOsDataDirectoryDevelopmentIsRefused) {
  test::TempDir dir;
  // The empty environment has neither HOME nor XDG_DATA_HOME, so the production location to
  // compare against cannot be found.
  auto refused = guard_profile_storage(profile_at(ProfileKind::development, dir.path()), "com.orvekchat.app", {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(error_display(refused.error()),
            "the operating system data directory is unavailable; refusing to guess a profile");
}

TEST(SetupGuards, ProductionCreatesRootModelsAndLogsOnly) {
  test::TempDir dir;
  const fs::path root = dir.path() / "share" / "com.orvekchat.app";
  // Production succeeds with an empty environment, so the OS data directory is not required for
  // it.
  auto created = guard_profile_storage(profile_at(ProfileKind::production, root), "com.orvekchat.app", {});
  ASSERT_TRUE(created.has_value()) << error_debug(created.error());
  EXPECT_TRUE(fs::is_directory(root / "models"));
  EXPECT_TRUE(fs::is_directory(root / "logs"));
  EXPECT_FALSE(fs::exists(root / "config"));
  EXPECT_FALSE(fs::exists(root / "orvekchat.db"));
}

TEST(SetupGuards, ProductionDirectoryThatCannotBeCreatedFailsWithTheSystemError) {
  test::TempDir dir;
  // A regular file named blocked makes blocked/root impossible to create.
  std::ofstream(dir.path() / "blocked") << "a file in the way";
  auto failed = guard_profile_storage(profile_at(ProfileKind::production, dir.path() / "blocked" / "root"),
                                      "com.orvekchat.app", {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(error_code(failed.error()), "io");
}

TEST(SetupGuards, ShellDataDirectoryMustNameTheProfileRoot) {
  test::TempDir dir;
  const fs::path root = dir.path() / "root";
  fs::create_directories(root);
  fs::create_directory_symlink(root, dir.path() / "alias");
  const Profile profile = profile_at(ProfileKind::test, root);
  EXPECT_TRUE(check_shell_data_directory(root, profile).has_value());
  // A link to the root and a path ending in '.' both match; a missing sibling does not.
  EXPECT_TRUE(check_shell_data_directory(dir.path() / "alias", profile).has_value());
  EXPECT_TRUE(check_shell_data_directory(dir.path() / "root" / ".", profile).has_value());
  auto other = check_shell_data_directory(dir.path() / "other", profile);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(error_display(other.error()), "the shell's data directory " + (dir.path() / "other").string() +
                                              " does not match the resolved test profile " + root.string());
}

}  // namespace
}  // namespace orvek
