/*
 * Exercises profile preparation. prepare_profile reads the environment to pick a profile kind and
 * root, creates a fixed set of subdirectories and the profile.json marker, and returns the shell
 * directories derived from them. prepare_profile_directories is driven directly with hand-built
 * profiles to check each refusal and its exact message. Each test works under a canonical
 * temporary directory, with HOME, the XDG variables and TMPDIR pointed inside it. The last test
 * checks that the process-wide profile cell keeps whichever profile was stored first.
 */
#include "app/profile_directories.hpp"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app/profile_cell.hpp"
#include "app/profile_startup.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvek {
namespace {

namespace fs = std::filesystem;

// Builds a Profile of this kind at root, with the layout make_profile_layout derives from root and
// nullopt.
Profile profile_at(ProfileKind kind, const fs::path& root) {
  return Profile{.kind = kind, .name = profile_kind_name(kind), .root = root,
                 .layout = make_profile_layout(root, std::nullopt)};
}

// Every prepared test or development profile must have each of these subdirectories under its
// root.
constexpr const char* kSubdirectories[] = {"config", "caches", "logs", "local", "documents", "models", "engine"};

TEST(ProfileDirectories, AFreshTestProfileGetsItsDirectoriesMarkerAndShellDirectories) {
  test::TempDir temp;
  const fs::path b = fs::canonical(temp.path());
  fs::create_directory(b / "t");
  // HOME points into the temporary directory, so any fall back to production would show up as
  // b/home appearing.
  const Environment env{{"HOME", b.native() + "/home"},
                        {"ORVEK_PROFILE", "test"},
                        {"ORVEK_DATA_DIR", b.native() + "/t"},
                        {"TMPDIR", b.native()}};

  const auto started = prepare_profile("com.orvekchat.app", env);
  ASSERT_TRUE(started.has_value()) << error_display(started.error());
  for (const char* name : kSubdirectories) {
    EXPECT_TRUE(fs::is_directory(b / "t" / name)) << name;
  }
  // Preparation creates directories and the marker only, and leaves the database for later.
  EXPECT_FALSE(fs::exists(b / "t" / "orvekchat.db"));
  EXPECT_EQ(test::read_file(b / "t" / "profile.json"), "{\"profile\":\"test\"}\n");
  const shell::ShellDirectories& dirs = started->directories;
  EXPECT_EQ(dirs.config, b / "t" / "config");
  // In a test profile, data is the root itself, while local_data, cache and log are its
  // subdirectories.
  EXPECT_EQ(dirs.data, b / "t");
  EXPECT_EQ(dirs.local_data, b / "t" / "local");
  EXPECT_EQ(dirs.cache, b / "t" / "caches");
  EXPECT_EQ(dirs.log, b / "t" / "logs");
  EXPECT_FALSE(fs::exists(b / "home"));  // nothing of production is touched

  // Marked now, the same directory is accepted again and its marker left as it is.
  const auto again = prepare_profile("com.orvekchat.app", env);
  ASSERT_TRUE(again.has_value()) << error_display(again.error());
  EXPECT_EQ(test::read_file(b / "t" / "profile.json"), "{\"profile\":\"test\"}\n");
}

TEST(ProfileDirectories, ADevelopmentProfileIsCreatedWithItsParents) {
  test::TempDir temp;
  const fs::path b = fs::canonical(temp.path());
  // With no ORVEK_DATA_DIR, the development root is the bundle identifier plus .development under
  // XDG_DATA_HOME.
  const Environment env{
      {"XDG_DATA_HOME", b.native() + "/data"}, {"ORVEK_PROFILE", "development"}, {"TMPDIR", b.native()}};
  const auto started = prepare_profile("com.orvekchat.app", env);
  ASSERT_TRUE(started.has_value()) << error_display(started.error());
  // b/data does not exist beforehand, so finding the subdirectories here shows the missing parents
  // were created.
  const fs::path root = b / "data" / "com.orvekchat.app.development";
  for (const char* name : kSubdirectories) {
    EXPECT_TRUE(fs::is_directory(root / name)) << name;
  }
  EXPECT_EQ(test::read_file(root / "profile.json"), "{\"profile\":\"development\"}\n");
  // The production root beside it stays absent.
  EXPECT_FALSE(fs::exists(b / "data" / "com.orvekchat.app"));
}

// Production leaves its root to the setup sequence; only the shell's own directories
// outside it are made here, the user's alone, before WebKit writes below them.
TEST(ProfileDirectories, ProductionMakesOnlyTheShellDirectoriesOutsideTheRoot) {
  test::TempDir temp;
  const fs::path b = fs::canonical(temp.path());
  const Environment env{
      {"HOME", b.native() + "/home"}, {"XDG_CACHE_HOME", b.native() + "/cache"}, {"TMPDIR", b.native()}};
  const auto started = prepare_profile("com.orvekchat.app", env);
  ASSERT_TRUE(started.has_value()) << error_display(started.error());
  const fs::path root = b / "home" / ".local" / "share" / "com.orvekchat.app";
  EXPECT_EQ(started->profile.root, root);
  // Nothing below .local is made, although the production root lies there.
  EXPECT_FALSE(fs::exists(b / "home" / ".local"));
  for (const fs::path& made : {b / "home" / ".config" / "com.orvekchat.app", b / "cache" / "com.orvekchat.app"}) {
    // Exactly owner read, write and execute, with no group or other bits.
    EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all) << made;
  }
  const shell::ShellDirectories& dirs = started->directories;
  EXPECT_EQ(dirs.config, b / "home" / ".config" / "com.orvekchat.app");
  EXPECT_EQ(dirs.data, root);
  EXPECT_EQ(dirs.local_data, root);
  EXPECT_EQ(dirs.cache, b / "cache" / "com.orvekchat.app");
  EXPECT_EQ(dirs.log, root / "logs");
}

// Each case arranges a broken root under a fresh temporary directory, then expects
// prepare_profile_directories to fail with an exact message. Every link case is refused whatever
// it points to, even when it dangles.
TEST(ProfileDirectories, RefusalsAndFailures) {
  const struct {
    const char* name;
    ProfileKind kind;
    void (*arrange)(const fs::path& root, const fs::path& b);
    std::string (*message)(const fs::path& root);
  } cases[] = {
      {"logs is a link", ProfileKind::test,
       [](const fs::path& root, const fs::path& b) {
         fs::create_directories(root);
         fs::create_directories(b / "elsewhere");
         fs::create_directory_symlink(b / "elsewhere", root / "logs");
       },
       [](const fs::path& root) {
         return "refusing reparse point at " + root.native() + "/logs; a test profile cannot redirect into another directory";
       }},
      {"the root is a link", ProfileKind::development,
       [](const fs::path& root, const fs::path& b) {
         fs::create_directories(b / "elsewhere");
         fs::create_directory_symlink(b / "elsewhere", root);
       },
       [](const fs::path& root) {
         // A link at the root itself is refused too, so the whole profile cannot be redirected.
         return "refusing reparse point at " + root.native() + "; a test profile cannot redirect into another directory";
       }},
      {"a dangling link in place of models", ProfileKind::development,
       [](const fs::path& root, const fs::path& b) {
         fs::create_directories(root);
         fs::create_directory_symlink(b / "nowhere", root / "models");
       },
       [](const fs::path& root) {
         return "refusing reparse point at " + root.native() + "/models; a test profile cannot redirect into another directory";
       }},
      {"a file in place of engine", ProfileKind::test,
       [](const fs::path& root, const fs::path&) {
         fs::create_directories(root);
         std::ofstream(root / "engine") << "x";
       },
       [](const fs::path& root) { return "could not create " + root.native() + "/engine: Not a directory"; }},
      {"profile.json is a directory", ProfileKind::test,
       [](const fs::path& root, const fs::path&) { fs::create_directories(root / "profile.json"); },
       [](const fs::path&) { return std::string("could not write profile marker: Is a directory"); }},
      {"profile.json is a dangling link", ProfileKind::development,
       [](const fs::path& root, const fs::path& b) {
         fs::create_directories(root);
         // This link dangles toward b/outside.json, and the check after each case confirms nothing
         // was written through it.
         fs::create_symlink(b / "outside.json", root / "profile.json");
       },
       [](const fs::path& root) { return "refusing reparse point at " + root.native() + "/profile.json"; }},
      {"a marker for another kind", ProfileKind::development,
       [](const fs::path& root, const fs::path&) {
         fs::create_directories(root);
         // A well-formed marker of the wrong kind is refused rather than rewritten.
         std::ofstream(root / "profile.json") << "{\"profile\":\"test\"}\n";
       },
       [](const fs::path& root) {
         return "profile marker at " + root.native() + "/profile.json does not match development";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir temp;
    const fs::path b = fs::canonical(temp.path());
    const fs::path root = b / "profile";
    c.arrange(root, b);
    const auto result = prepare_profile_directories(profile_at(c.kind, root));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(error_display(result.error()), c.message(root));
    EXPECT_FALSE(fs::exists(b / "outside.json"));  // nothing is written where a link points
  }
}

// A link to a marker file is read, as the marker itself would be.
TEST(ProfileDirectories, ALinkToAMarkerFileIsRead) {
  test::TempDir temp;
  const fs::path b = fs::canonical(temp.path());
  const fs::path root = b / "profile";
  fs::create_directories(root);
  test::write_file(b / "marker.json", "{\"profile\":\"development\"}\n");
  fs::create_symlink(b / "marker.json", root / "profile.json");
  // Unlike the dangling profile.json link above, a link to an existing marker whose content
  // matches is accepted and left as a link.
  EXPECT_TRUE(prepare_profile_directories(profile_at(ProfileKind::development, root)));
  EXPECT_TRUE(fs::is_symlink(root / "profile.json"));
}

// set_profile stores only once per process, and another test may have stored first, so the root is
// compared only when this call stored it.
TEST(ProfileCell, KeepsTheFirstProfile) {
  const bool stored = set_profile(profile_at(ProfileKind::test, "/first"));
  const Profile* held = current_profile();
  ASSERT_NE(held, nullptr);
  const fs::path held_root = held->root;
  if (stored) {
    EXPECT_EQ(held_root, "/first");
  }
  // A second call returns false and leaves the same object, at the same address and with the same
  // root.
  EXPECT_FALSE(set_profile(profile_at(ProfileKind::development, "/second")));
  EXPECT_EQ(current_profile(), held);
  EXPECT_EQ(current_profile()->root, held_root);
}

}  // namespace
}  // namespace orvek
