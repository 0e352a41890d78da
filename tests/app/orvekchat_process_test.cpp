// The real executable with bad profiles: each must end with exit code 1 and exactly one
// "Orvek profile: ..." line, without a display (profile errors come before GTK).
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvek {
namespace {

namespace fs = std::filesystem;

TEST(OrvekchatProcess, BadProfilesExitWithCodeOneAndTheExactMessage) {
  test::TempDir temp;
  // Canonical, so paths built here compare equal to the resolved paths the program prints.
  const std::string b = fs::canonical(temp.path()).native();
  fs::create_directories(b + "/t");
  // A database with no marker beside it, which the last case's test profile must refuse to open.
  std::ofstream(b + "/t/orvekchat.db") << "x";
  // Production's root for HOME=b/home, which the development case below points inside.
  const std::string production = b + "/home/.local/share/com.orvekchat.app";

  // Each case gives the extra environment entries and the whole expected output. The capitalized
  // Test in the last case is still taken as the test profile, since its refusal is the unmarked
  // database.
  const struct {
    std::vector<std::string> env;
    std::string output;
  } cases[] = {
      {{"ORVEK_PROFILE=staging"},
       "Orvek profile: ORVEK_PROFILE must be production, development, or test (got staging)\n"},
      {{"ORVEK_PROFILE=test"},
       "Orvek profile: test profile requires ORVEK_DATA_DIR and will not fall back to production\n"},
      {{"ORVEK_DATA_DIR=" + b + "/elsewhere"},
       "Orvek profile: production profile does not accept ORVEK_DATA_DIR; refusing to relocate it\n"},
      {{"ORVEK_PROFILE=development", "ORVEK_DATA_DIR=relative/dir"},
       "Orvek profile: profile path must be absolute (got relative/dir)\n"},
      {{"ORVEK_PROFILE=development", "ORVEK_DATA_DIR=" + production + "/dev"},
       "Orvek profile: refusing profile path " + production + "/dev because it resolves inside production " +
           production + "\n"},
      {{"ORVEK_PROFILE=Test", "ORVEK_DATA_DIR=" + b + "/t"},
       "Orvek profile: refusing to open unmarked database " + b + "/t/orvekchat.db in test mode\n"},
  };
  // Removed from the inherited environment so only each case's own variables decide the profile,
  // and with no display variables the exit must come from the profile check.
  const std::vector<std::string> cleared = {"ORVEK_PROFILE", "ORVEK_DATA_DIR", "ORVEK_MODELS_READ_DIR", "HOME",
                                            "XDG_DATA_HOME", "DISPLAY",       "WAYLAND_DISPLAY",       "TMPDIR"};
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> env = test::environment_without(cleared);
    env.push_back("HOME=" + b + "/home");
    env.push_back("TMPDIR=" + b);
    env.insert(env.end(), c.env.begin(), c.env.end());
    // Each run has its own log, numbered from 0, so one run's output cannot show up in the next
    // comparison.
    const fs::path log = b + "/output-" + std::to_string(run++) + ".log";
    test::ChildProcess child({ORVEK_BUILD_DIR "/orvekchat"}, env, log);
    EXPECT_EQ(child.wait(), 1);
    EXPECT_EQ(test::read_file(log), c.output);
  }

  // Last, with neither HOME nor XDG_DATA_HOME there is no data directory, so the run must refuse
  // and create nothing under b/home.
  std::vector<std::string> env = test::environment_without(cleared);
  const fs::path log = b + "/no-home.log";
  test::ChildProcess child({ORVEK_BUILD_DIR "/orvekchat"}, env, log);
  EXPECT_EQ(child.wait(), 1);
  EXPECT_EQ(test::read_file(log),
            "Orvek profile: the operating system data directory is unavailable; refusing to guess a profile\n");
  EXPECT_FALSE(fs::exists(b + "/home"));
}

}  // namespace
}  // namespace orvek
