/*
 * Drives resolve_profile through a table of cases. Each case builds an environment, and sometimes
 * files, under a fresh canonical sandbox directory b. It then states either the exact error text
 * or the expected kind, root and read-only model directory. The cases cover how ORVEK_PROFILE
 * picks the kind, how HOME and XDG_DATA_HOME give the OS data directory, and production refusing
 * relocation. They also keep development and test roots out of production even through symbolic
 * links, and check the test marker and database and ORVEK_MODELS_READ_DIR. A second test checks
 * the fixed names make_profile_layout joins onto a root.
 */
#include "app/profile_resolution.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/os_directories.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvek {
namespace {

namespace fs = std::filesystem;

using Vars = std::vector<std::pair<std::string, std::string>>;

// HOME and XDG_DATA_HOME inside the sandbox b: production is b/data/com.orvekchat.app.
Environment sandbox_env(const fs::path& b, const Vars& extra) {
  // Extra pairs are applied through set after these two, so a case adds its ORVEK_* variables on
  // top of a sandboxed HOME and XDG_DATA_HOME; for b = /s, production is
  // /s/data/com.orvekchat.app.
  Environment env{{"HOME", b.native() + "/home"}, {"XDG_DATA_HOME", b.native() + "/data"}};
  for (const auto& [name, value] : extra) {
    env.set(name, value);
  }
  return env;
}

// XDG_DATA_HOME joined with the application id the test loop passes to resolve_profile;
// development roots are expected at this text plus '.development'.
std::string prod(const fs::path& b) { return b.native() + "/data/com.orvekchat.app"; }

// create_directories makes any missing parents and does nothing when the directory is already
// there.
void make_dir(const fs::path& path) { fs::create_directories(path); }

// A non-empty error means resolution must fail with exactly that display text; otherwise kind,
// root and read_dir are compared.
struct Expected {
  std::string error;  // empty: success
  ProfileKind kind = ProfileKind::production;
  std::string root;
  // Unset means the profile must carry no read-only model directory; set means its native text
  // must match exactly.
  std::optional<std::string> read_dir;
};
// The other fields keep their defaults and are never checked for a failure case.
Expected fails(std::string message) {
  Expected expected;
  expected.error = std::move(message);
  return expected;
}
Expected resolves(ProfileKind kind, std::string root, std::optional<std::string> read_dir = std::nullopt) {
  return {.error = {}, .kind = kind, .root = std::move(root), .read_dir = std::move(read_dir)};
}

// arrange prepares the sandbox and returns the environment; expect is built from the same b
// because messages and roots contain sandbox paths.
struct Case {
  std::string name;
  std::function<Environment(const fs::path& b)> arrange;
  std::function<Expected(const fs::path& b)> expect;
};

// The marked case prefixes this with 'junk ' and still resolves, while a copy with a space after
// the colon is refused, so the cases pin a match on this exact text rather than on parsed JSON.
const std::string kTestMarker = "{\"profile\":\"test\"}\n";

std::vector<Case> cases() {
  using K = ProfileKind;
  // Every case runs against its own sandbox, so files made by one arrange never reach another
  // case.
  return {
      // Choosing the kind.
      {"unset selects production", [](auto& b) { return sandbox_env(b, {}); },
       [](auto& b) { return resolves(K::production, prod(b)); }},
      {"empty selects production", [](auto& b) { return sandbox_env(b, {{"ORVEK_PROFILE", ""}}); },
       [](auto& b) { return resolves(K::production, prod(b)); }},
      {"white space selects production", [](auto& b) { return sandbox_env(b, {{"ORVEK_PROFILE", " \t\u3000 "}}); },
       [](auto& b) { return resolves(K::production, prod(b)); }},
      {"upper case", [](auto& b) { return sandbox_env(b, {{"ORVEK_PROFILE", "PRODUCTION"}}); },
       [](auto& b) { return resolves(K::production, prod(b)); }},
      {"not UTF-8 counts as unset", [](auto& b) { return sandbox_env(b, {{"ORVEK_PROFILE", "test\xFF"}}); },
       [](auto& b) { return resolves(K::production, prod(b)); }},
      {"spaces and case around test",
       [](auto& b) {
         // The test kind needs ORVEK_DATA_DIR naming an existing directory; ' Test ' must be
         // trimmed and matched regardless of case.
         make_dir(b / "t");
         return sandbox_env(b, {{"ORVEK_PROFILE", " Test "}, {"ORVEK_DATA_DIR", (b / "t").native()}});
       },
       [](auto& b) { return resolves(K::test, (b / "t").native()); }},
      {"unknown kind", [](auto& b) { return sandbox_env(b, {{"ORVEK_PROFILE", "staging"}}); },
       [](auto&) { return fails("ORVEK_PROFILE must be production, development, or test (got staging)"); }},
      {"unknown kind shown trimmed and lowered", [](auto& b) { return sandbox_env(b, {{"ORVEK_PROFILE", " StAgInG "}}); },
       [](auto&) { return fails("ORVEK_PROFILE must be production, development, or test (got staging)"); }},

      // The OS data directory.
      {"no home and no XDG_DATA_HOME", [](auto&) { return Environment{{"ORVEK_PROFILE", "development"}}; },
       [](auto&) { return fails(std::string(kDataDirectoryUnavailable)); }},
      {"relative XDG_DATA_HOME is ignored",
       [](auto& b) {
         // The relative XDG_DATA_HOME 'data' is skipped, so the root falls back to
         // HOME/.local/share with the '.development' suffix on the application id.
         return Environment{{"HOME", b.native() + "/home"}, {"XDG_DATA_HOME", "data"}, {"ORVEK_PROFILE", "development"}};
       },
       [](auto& b) { return resolves(K::development, b.native() + "/home/.local/share/com.orvekchat.app.development"); }},
      {"empty XDG_DATA_HOME is ignored",
       [](auto& b) { return Environment{{"HOME", b.native() + "/home"}, {"XDG_DATA_HOME", ""}}; },
       [](auto& b) { return resolves(K::production, b.native() + "/home/.local/share/com.orvekchat.app"); }},
      {"XDG_DATA_HOME without HOME",
       [](auto& b) { return Environment{{"XDG_DATA_HOME", b.native() + "/x//"}}; },
       [](auto& b) { return resolves(K::production, b.native() + "/x/com.orvekchat.app"); }},
      {"relative HOME fails the lexical check",
       [](auto&) { return Environment{{"HOME", "home"}}; },
       [](auto&) { return fails("profile path must be absolute (got home/.local/share/com.orvekchat.app)"); }},

      // Production refuses relocation.
      {"production with ORVEK_DATA_DIR",
       [](auto& b) { return sandbox_env(b, {{"ORVEK_DATA_DIR", (b / "elsewhere").native()}}); },
       [](auto&) { return fails("production profile does not accept ORVEK_DATA_DIR; refusing to relocate it"); }},
      {"production with blank ORVEK_DATA_DIR", [](auto& b) { return sandbox_env(b, {{"ORVEK_DATA_DIR", "  \n"}}); },
       [](auto& b) { return resolves(K::production, prod(b)); }},
      {"production with non-UTF-8 ORVEK_DATA_DIR", [](auto& b) { return sandbox_env(b, {{"ORVEK_DATA_DIR", "/x\xC0"}}); },
       [](auto& b) { return resolves(K::production, prod(b)); }},
      {"production with a model directory",
       [](auto& b) {
         // The directory exists, so the refusal comes from the kind itself and not from a missing
         // path.
         make_dir(b / "m");
         return sandbox_env(b, {{"ORVEK_PROFILE", "production"}, {"ORVEK_MODELS_READ_DIR", (b / "m").native()}});
       },
       [](auto&) { return fails("production profile does not accept a separate model directory"); }},

      // Development.
      {"development beside production", [](auto& b) { return sandbox_env(b, {{"ORVEK_PROFILE", "development"}}); },
       [](auto& b) { return resolves(K::development, prod(b) + ".development"); }},
      {"development with blank ORVEK_DATA_DIR",
       [](auto& b) { return sandbox_env(b, {{"ORVEK_PROFILE", "development"}, {"ORVEK_DATA_DIR", " "}}); },
       [](auto& b) { return resolves(K::development, prod(b) + ".development"); }},
      {"development with a relative path",
       [](auto& b) { return sandbox_env(b, {{"ORVEK_PROFILE", "development"}, {"ORVEK_DATA_DIR", "relative/dir"}}); },
       [](auto&) { return fails("profile path must be absolute (got relative/dir)"); }},
      {"development escaping the root",
       [](auto& b) { return sandbox_env(b, {{"ORVEK_PROFILE", "development"}, {"ORVEK_DATA_DIR", "/a/../.."}}); },
       [](auto&) { return fails("profile path escapes its root: /a/../.."); }},
      {"development path normalised (need not exist)",
       [](auto& b) {
         // '/./x//y/' must come out as b/x/y, with dot segments and doubled and trailing
         // separators removed, and development does not require it to exist.
         return sandbox_env(b, {{"ORVEK_PROFILE", "development"}, {"ORVEK_DATA_DIR", b.native() + "/./x//y/"}});
       },
       [](auto& b) { return resolves(K::development, b.native() + "/x/y"); }},
      {"development in production itself",
       [](auto& b) {
         // Production exists here; the next case shows that a missing production refuses a path
         // below it all the same.
         make_dir(prod(b));
         return sandbox_env(b, {{"ORVEK_PROFILE", "development"}, {"ORVEK_DATA_DIR", prod(b)}});
       },
       [](auto& b) {
         // The message names the path as supplied and the production root; here both are the same
         // text.
         return fails("refusing profile path " + prod(b) + " because it resolves inside production " + prod(b));
       }},
      {"development below production (missing production too)",
       [](auto& b) { return sandbox_env(b, {{"ORVEK_PROFILE", "development"}, {"ORVEK_DATA_DIR", prod(b) + "/dev"}}); },
       [](auto& b) {
         // Neither directory exists, so containment must follow from the normalised text alone:
         // prod/dev lies under prod.
         return fails("refusing profile path " + prod(b) + "/dev because it resolves inside production " + prod(b));
       }},
      {"development through a link into production",
       [](auto& b) {
         make_dir(prod(b));
         // b/link points at production, so b/link/dev is lexically outside production but inside
         // it once the link is followed; the error keeps the supplied path text.
         fs::create_directory_symlink(prod(b), b / "link");
         return sandbox_env(b, {{"ORVEK_PROFILE", "development"}, {"ORVEK_DATA_DIR", (b / "link" / "dev").native()}});
       },
       [](auto& b) {
         return fails("refusing profile path " + b.native() + "/link/dev because it resolves inside production " +
                      prod(b));
       }},
      {"development as a link to production",
       [](auto& b) {
         make_dir(prod(b));
         // The root is the link itself, which resolves to production exactly.
         fs::create_directory_symlink(prod(b), b / "link");
         return sandbox_env(b, {{"ORVEK_PROFILE", "development"}, {"ORVEK_DATA_DIR", (b / "link").native()}});
       },
       [](auto& b) {
         return fails("refusing profile path " + b.native() + "/link because it resolves inside production " + prod(b));
       }},
      {"development beside a production directory that is a link",
       [](auto& b) {
         make_dir(b / "real");
         // b/data must exist before the link can be made inside it, since production itself
         // becomes a link to b/real.
         make_dir(b / "data");
         fs::create_directory_symlink(b / "real", prod(b));
         // b/real/x does not exist, yet it counts as inside production once production's own link
         // is followed.
         return sandbox_env(b, {{"ORVEK_PROFILE", "development"}, {"ORVEK_DATA_DIR", (b / "real" / "x").native()}});
       },
       [](auto& b) {
         return fails("refusing profile path " + b.native() + "/real/x because it resolves inside production " +
                      prod(b));
       }},

      // Test.
      {"test without ORVEK_DATA_DIR", [](auto& b) { return sandbox_env(b, {{"ORVEK_PROFILE", "test"}}); },
       [](auto&) { return fails("test profile requires ORVEK_DATA_DIR and will not fall back to production"); }},
      {"test directory missing",
       [](auto& b) { return sandbox_env(b, {{"ORVEK_PROFILE", "test"}, {"ORVEK_DATA_DIR", b.native() + "/missing/."}}); },
       [](auto& b) { return fails("test profile directory does not exist: " + b.native() + "/missing"); }},
      {"test path is a file",
       [](auto& b) {
         // A regular file where the root should be gives the not-a-directory error rather than the
         // missing one.
         test::write_file(b / "file", "x");
         return sandbox_env(b, {{"ORVEK_PROFILE", "test"}, {"ORVEK_DATA_DIR", (b / "file").native()}});
       },
       [](auto& b) { return fails("test profile path is not a directory: " + b.native() + "/file"); }},
      {"test directory through a link",
       [](auto& b) {
         make_dir(b / "t");
         // The root is reached through b/tl, and the expected root keeps the link's path, not b/t.
         fs::create_directory_symlink(b / "t", b / "tl");
         return sandbox_env(b, {{"ORVEK_PROFILE", "test"}, {"ORVEK_DATA_DIR", (b / "tl").native()}});
       },
       [](auto& b) { return resolves(K::test, (b / "tl").native()); }},
      {"test in production",
       [](auto& b) {
         // Test is refused inside production with the same message as development.
         make_dir(prod(b));
         return sandbox_env(b, {{"ORVEK_PROFILE", "test"}, {"ORVEK_DATA_DIR", prod(b)}});
       },
       [](auto& b) {
         return fails("refusing profile path " + prod(b) + " because it resolves inside production " + prod(b));
       }},
      {"test with an unmarked database",
       [](auto& b) {
         // The case relies on write_file creating b/t; a database with no profile.json beside it
         // is refused in test mode.
         test::write_file(b / "t" / "orvekchat.db", "x");
         return sandbox_env(b, {{"ORVEK_PROFILE", "test"}, {"ORVEK_DATA_DIR", (b / "t").native()}});
       },
       [](auto& b) { return fails("refusing to open unmarked database " + b.native() + "/t/orvekchat.db in test mode"); }},
      {"test with a development marker",
       [](auto& b) {
         // A marker naming another kind is refused even with no database present.
         test::write_file(b / "t" / "profile.json", "{\"profile\":\"development\"}\n");
         return sandbox_env(b, {{"ORVEK_PROFILE", "test"}, {"ORVEK_DATA_DIR", (b / "t").native()}});
       },
       [](auto& b) { return fails("refusing to open " + b.native() + "/t as a test profile; its marker is not test"); }},
      {"test marker with a space after the colon",
       [](auto& b) {
         // Same content as kTestMarker but with a space after the colon, and it is refused.
         test::write_file(b / "t" / "profile.json", "{\"profile\": \"test\"}\n");
         return sandbox_env(b, {{"ORVEK_PROFILE", "test"}, {"ORVEK_DATA_DIR", (b / "t").native()}});
       },
       [](auto& b) { return fails("refusing to open " + b.native() + "/t as a test profile; its marker is not test"); }},
      {"test marked, with its database",
       [](auto& b) {
         // Text before the marker is tolerated, and with the marker present the database beside it
         // is accepted.
         test::write_file(b / "t" / "profile.json", "junk " + kTestMarker);
         test::write_file(b / "t" / "orvekchat.db", "x");
         return sandbox_env(b, {{"ORVEK_PROFILE", "test"}, {"ORVEK_DATA_DIR", (b / "t").native()}});
       },
       [](auto& b) { return resolves(K::test, (b / "t").native()); }},

      // The read-only model directory.
      {"model directory stored as supplied",
       [](auto& b) {
         make_dir(b / "t");
         make_dir(b / "m" / "lib");
         // Surrounding spaces are trimmed, but the '/./' stays in the stored read directory, as
         // the expected read_dir shows.
         return sandbox_env(b, {{"ORVEK_PROFILE", "test"},
                                {"ORVEK_DATA_DIR", (b / "t").native()},
                                {"ORVEK_MODELS_READ_DIR", " " + b.native() + "/m/./lib "}});
       },
       [](auto& b) { return resolves(K::test, (b / "t").native(), b.native() + "/m/./lib"); }},
      {"model directory is the writable one",
       [](auto& b) {
         // b/t/models is the layout's writable model directory; the supplied value differs only by
         // a trailing slash and is still refused.
         make_dir(b / "t" / "models");
         return sandbox_env(b, {{"ORVEK_PROFILE", "test"},
                                {"ORVEK_DATA_DIR", (b / "t").native()},
                                {"ORVEK_MODELS_READ_DIR", b.native() + "/t/models/"}});
       },
       [](auto&) { return fails("the read-only model directory is the profile's writable model directory"); }},
      {"model directory names a file",
       [](auto& b) {
         // The error shows the path normalised to b/m/file.gguf, unlike the as-supplied form kept
         // on success.
         test::write_file(b / "m" / "file.gguf", "x");
         return sandbox_env(b, {{"ORVEK_PROFILE", "development"}, {"ORVEK_MODELS_READ_DIR", b.native() + "/m/./file.gguf"}});
       },
       [](auto& b) { return fails("ORVEK_MODELS_READ_DIR is not an existing directory: " + b.native() + "/m/file.gguf"); }},
      {"model directory relative",
       [](auto& b) { return sandbox_env(b, {{"ORVEK_PROFILE", "development"}, {"ORVEK_MODELS_READ_DIR", "models"}}); },
       [](auto&) { return fails("profile path must be absolute (got models)"); }},
      // b/other/ml -> b/t/x: "b/other/ml/../models" is b/t/models to the kernel but
      // b/other/models lexically. The directory actually used must be the one checked.
      {"model directory reaching the writable one through a link and ..",
       [](auto& b) {
         make_dir(b / "t" / "models");
         make_dir(b / "t" / "x");
         // b/other/models exists, so a lexical reading would find a real but different directory
         // and pass the existence check.
         make_dir(b / "other" / "models");
         fs::create_directory_symlink(b / "t" / "x", b / "other" / "ml");
         return sandbox_env(b, {{"ORVEK_PROFILE", "test"},
                                {"ORVEK_DATA_DIR", (b / "t").native()},
                                {"ORVEK_MODELS_READ_DIR", b.native() + "/other/ml/../models"}});
       },
       [](auto&) { return fails("the read-only model directory is the profile's writable model directory"); }},
      {"model directory existing only as the kernel resolves it",
       [](auto& b) {
         make_dir(b / "deep" / "inner");
         make_dir(b / "deep" / "lib");
         // b/ml points at b/deep/inner, so b/ml/../lib is b/deep/lib, which exists, while the
         // lexical b/lib does not; success shows the kernel's resolution is used, yet the stored
         // value keeps the '..'.
         fs::create_directory_symlink(b / "deep" / "inner", b / "ml");
         return sandbox_env(b, {{"ORVEK_PROFILE", "development"}, {"ORVEK_MODELS_READ_DIR", b.native() + "/ml/../lib"}});
       },
       [](auto& b) { return resolves(K::development, prod(b) + ".development", b.native() + "/ml/../lib"); }},
  };
}

// One TEST runs the whole table, so a failure in one case does not stop the cases after it unless
// an ASSERT fires.
TEST(ResolveProfile, EnvironmentAndFileSystemCases) {
  for (const Case& c : cases()) {
    // Labels every failure with the case name, the only way to tell the cases apart in the output.
    SCOPED_TRACE(c.name);
    test::TempDir temp;
    // b is canonical so that expected texts built from it contain no link or dot segment that the
    // resolver would remove.
    const fs::path b = fs::canonical(temp.path());
    // arrange runs before expect, so any file a case creates exists before the expectation is
    // built; neither sees the result.
    const Environment env = c.arrange(b);
    const Expected expected = c.expect(b);
    // The application id must match the one prod(b) appends.
    const auto result = resolve_profile(env, "com.orvekchat.app");
    if (!expected.error.empty()) {
      // On an unexpected success the output shows the root that was resolved.
      ASSERT_FALSE(result.has_value()) << result->root;
      EXPECT_EQ(error_display(result.error()), expected.error);
      continue;
    }
    ASSERT_TRUE(result.has_value()) << error_display(result.error());
    EXPECT_EQ(result->kind, expected.kind);
    // The name is the kind's own name, whatever spelling ORVEK_PROFILE used.
    EXPECT_EQ(result->name, profile_kind_name(expected.kind));
    EXPECT_EQ(result->root.native(), expected.root);
    EXPECT_EQ(result->layout.root_dir.native(), expected.root);
    // root and layout.root_dir must agree, and the writable models directory is always root plus
    // '/models'.
    EXPECT_EQ(result->layout.models_dir.native(), expected.root + "/models");
    // ASSERT ends the case before an absent optional could be dereferenced.
    ASSERT_EQ(result->layout.models_read_dir.has_value(), expected.read_dir.has_value());
    if (expected.read_dir) {
      EXPECT_EQ(result->layout.models_read_dir->native(), *expected.read_dir);
    }
  }
}

TEST(ResolveProfile, LayoutUsesTheFixedNames) {
  // make_profile_layout only joins fixed names onto the root; '/r' need not exist.
  const ProfileLayout layout = make_profile_layout("/r", std::nullopt);
  EXPECT_EQ(layout.config_dir, "/r/config");
  EXPECT_EQ(layout.cache_dir, "/r/caches");
  EXPECT_EQ(layout.log_dir, "/r/logs");
  EXPECT_EQ(layout.local_dir, "/r/local");
  EXPECT_EQ(layout.database_file, "/r/orvekchat.db");
  EXPECT_EQ(layout.documents_dir, "/r/documents");
  EXPECT_EQ(layout.models_dir, "/r/models");
  EXPECT_EQ(layout.engine_dir, "/r/engine");
  EXPECT_EQ(layout.catalog_file, "/r/catalog.json");
}

}  // namespace
}  // namespace orvek
