// The setup sequence in this process against a fresh test profile, the real keyring and the
// real database (run under scripts/run-tests for the display and the D-Bus session).
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/diagnostic.hpp"
#include "app/setup_app.hpp"
#include "db/key_store_constants.hpp"
#include "db/open_database.hpp"
#include "models/device/device.hpp"
#include "models/engine/answers.hpp"
#include "models/engine/status.hpp"
#include "setup_rig.hpp"
#include "shell/plugins.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/text_lines.hpp"

namespace orvek {
namespace {

namespace fs = std::filesystem;

// The value of `key` in diagnostic.txt.
std::string diagnostic_value(const fs::path& root, const std::string& key) {
  // Takes the first line that starts with 'key=' and returns the rest of it.
  for (const std::string& line : test::lines_of(test::read_file(root / "logs" / kDiagnosticFileName))) {
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  }
  // A sentinel that cannot be a logged value, so a missing key shows clearly in a failed
  // comparison.
  return "<absent>";
}

bool is_plaintext_database(const fs::path& path) {
  // The length 16 keeps the embedded NUL in the compared prefix; without it the string would stop
  // at 15 bytes.
  return test::read_file(path).starts_with(std::string("SQLite format 3\0", 16));
}

// A plaintext database (migrated) at `path`, closed again.
void make_plaintext_database(const fs::path& path) {
  // The connection closes when it leaves scope at the end of the helper.
  auto connection = db::open_plaintext_database(path, ORVEK_BUILD_DIR);
  // ASSERT in a void helper returns only from the helper; the calling test goes on.
  ASSERT_TRUE(connection.has_value()) << error_debug(connection.error());
}

TEST(SetupApp, FreshTestProfileStartsWithoutAnEngine) {
  test::SetupRig rig;
  auto done = rig.set_up();
  ASSERT_TRUE(done.has_value()) << error_debug(done.error());

  const fs::path database = rig.root() / "orvekchat.db";
  ASSERT_TRUE(fs::is_regular_file(database));
  // The database must not start with the plaintext SQLite header, and a key file must sit under
  // config.
  EXPECT_FALSE(is_plaintext_database(database));
  EXPECT_TRUE(fs::is_regular_file(rig.root() / "config" / "db-key.dpapi"));

  const std::string text = test::read_file(rig.root() / "logs" / kDiagnosticFileName);
  const std::vector<std::string> lines = test::lines_of(text);
  // Exactly twelve lines in the key order below; the whole text is printed on mismatch.
  ASSERT_EQ(lines.size(), 12u) << text;
  EXPECT_TRUE(text.ends_with("\n"));
  const std::vector<std::string> keys = {"version",        "platform",         "cpu",
                                         "ram_bytes",      "available_ram_bytes", "memory_profile",
                                         "preferred_engine", "engine_present", "models_visible",
                                         "database_encrypted", "profile",      "key_store"};
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_TRUE(lines[i].starts_with(keys[i] + "=")) << lines[i];
  // The preferred engine depends on the machine, so it is compared with the device assessment
  // rather than a fixed value.
  const models::DeviceAssessment device = models::assess_device();
  EXPECT_EQ(lines[0], "version=0.1.1");
  EXPECT_EQ(lines[1], "platform=linux x86_64");
  EXPECT_EQ(diagnostic_value(rig.root(), "preferred_engine"), models::engine_backend_text(device.engine_backend));
  EXPECT_EQ(diagnostic_value(rig.root(), "engine_present"), "false");
  EXPECT_EQ(diagnostic_value(rig.root(), "models_visible"), "0");
  EXPECT_EQ(diagnostic_value(rig.root(), "database_encrypted"), "true");
  EXPECT_EQ(diagnostic_value(rig.root(), "profile"), "test");
  EXPECT_EQ(diagnostic_value(rig.root(), "key_store"), "unavailable");

  auto state = rig.state();
  ASSERT_NE(state, nullptr);
  EXPECT_TRUE(state->database_encrypted.load());
  EXPECT_EQ(state->paths.database_file, database);
  EXPECT_EQ(state->providers.default_provider, "local");

  // No engine beside the test binary, nor in the source tree: nothing is available, and
  // the location settles all the same.
  test::eventually([&] { return models::engine_status_snapshot(*state->engine).ready; });
  // Read only after ready, so available false is the settled answer and not a location still in
  // progress.
  const nlohmann::ordered_json status = models::get_engine_status(*state->engine);
  EXPECT_EQ(status["available"], false) << status;
  EXPECT_TRUE(status["binary"].is_null()) << status;
  EXPECT_EQ(status["ready"], true) << status;

  // Step 1 registered both plug-ins: a second registration is refused.
  EXPECT_FALSE(rig.app().register_plugin(shell::process_plugin()).has_value());
  // Both registrations fail, which shows setup registered both plug-ins.
  EXPECT_FALSE(rig.app().register_plugin(shell::updater_plugin(nlohmann::ordered_json::object())).has_value());
}

TEST(SetupApp, ModelFilesInTheProfileAreCountedInTheDiagnostic) {
  test::SetupRig rig;
  std::ofstream(rig.root() / "models" / "a.gguf") << "x";
  // The upper-case extension counts too, while c.bin does not, giving 2.
  std::ofstream(rig.root() / "models" / "b.GGUF") << "x";
  std::ofstream(rig.root() / "models" / "c.bin") << "x";
  auto done = rig.set_up();
  ASSERT_TRUE(done.has_value()) << error_debug(done.error());
  EXPECT_EQ(diagnostic_value(rig.root(), "models_visible"), "2");
}

TEST(SetupApp, ShellDataDirectoryOtherThanTheProfileFailsBeforeTheDatabase) {
  test::SetupRig rig;
  const fs::path elsewhere = rig.root().parent_path() / "elsewhere";
  fs::create_directories(elsewhere);
  // An existing directory other than the root must stop setup before any database or diagnostic
  // file is written and before state is stored.
  auto done = rig.set_up(elsewhere);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(error_display(done.error()), "the shell's data directory " + elsewhere.string() +
                                             " does not match the resolved test profile " + rig.root().string());
  EXPECT_FALSE(fs::exists(rig.root() / "orvekchat.db"));
  EXPECT_FALSE(fs::exists(rig.root() / "logs" / kDiagnosticFileName));
  EXPECT_EQ(rig.state(), nullptr);
}

TEST(SetupApp, ShellDataDirectoryReachedThroughALinkIsTheSameDirectory) {
  test::SetupRig rig;
  const fs::path link = rig.root().parent_path() / "link";
  // A link to the root is accepted as the same directory.
  fs::create_directory_symlink(rig.root(), link);
  auto done = rig.set_up(link);
  EXPECT_TRUE(done.has_value()) << error_debug(done.error());
}

TEST(SetupApp, WithoutAProfileSetupFailsAfterRegisteringThePlugins) {
  test::SetupRig rig;
  // Built by hand so setup can be given a null profile.
  auto app = shell::ApplicationBuilder(shell::generate_app_context(shell::embedded_assets()),
                                       shell::ShellDirectories{rig.root(), rig.root(), rig.root(), rig.root(), rig.root()})
                 .build();
  ASSERT_TRUE(app.has_value());
  auto done = setup_app_with_profile(**app, nullptr);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(error_display(done.error()), "application profile was not resolved before startup");
  // The plug-ins were registered before the missing profile was detected.
  EXPECT_FALSE((*app)->register_plugin(shell::process_plugin()).has_value());
}

TEST(SetupApp, JunkDatabaseWithoutKeyFileFailsWithTheKeyStoreMessage) {
  test::SetupRig rig;
  // Ten bytes of junk without a key file: setup must fail with the key-missing message and leave
  // the bytes untouched.
  std::ofstream(rig.root() / "orvekchat.db", std::ios::binary) << "0123456789";
  auto done = rig.set_up();
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(error_display(done.error()), db::kKeyMissing);
  EXPECT_EQ(test::read_file(rig.root() / "orvekchat.db"), "0123456789");
  EXPECT_EQ(rig.state(), nullptr);
}

TEST(SetupApp, InterruptedRestoreIsRolledBackBeforeTheDatabaseOpens) {
  test::SetupRig rig;
  // A before-restore copy is set up as a plaintext database with no live database beside it.
  const fs::path kept = rig.root() / "orvekchat.db.before-restore";
  make_plaintext_database(kept);
  // The empty write-ahead log beside it must be removed as well.
  std::ofstream(rig.root() / "orvekchat.db.before-restore-wal");  // an empty log: nothing to replay
  auto done = rig.set_up();
  ASSERT_TRUE(done.has_value()) << error_debug(done.error());
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(rig.root() / "orvekchat.db.before-restore-wal"));
  // The kept plaintext database is the one that was opened, not a new encrypted one.
  EXPECT_TRUE(is_plaintext_database(rig.root() / "orvekchat.db"));
  // Both the diagnostic and the state report the opened database as unencrypted.
  EXPECT_EQ(diagnostic_value(rig.root(), "database_encrypted"), "false");
  EXPECT_FALSE(rig.state()->database_encrypted.load());
}

TEST(SetupApp, KeptDatabaseBesideALiveOneIsLeftAlone) {
  test::SetupRig rig;
  make_plaintext_database(rig.root() / "orvekchat.db");
  const fs::path kept = rig.root() / "orvekchat.db.before-restore";
  // With a live database present the kept copy is left in place, and its content stays 'kept'.
  std::ofstream(kept, std::ios::binary) << "kept";
  auto done = rig.set_up();
  ASSERT_TRUE(done.has_value()) << error_debug(done.error());
  EXPECT_EQ(test::read_file(kept), "kept");
}

}  // namespace
}  // namespace orvek
