/*
 * Checks the startup diagnostic: diagnostic_text formats StartupFacts as twelve key=value lines in
 * a fixed order, and write_diagnostic puts a text into diagnostic.txt under a logs directory,
 * making the directory, replacing an earlier file and returning quietly when it cannot write.
 */
#include "app/diagnostic.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace orvek {
namespace {

namespace fs = std::filesystem;

// Every field is set, so each line of the expected text can be traced to one value here.
StartupFacts sample_facts() {
  models::DeviceAssessment device;
  device.os = "linux";
  device.arch = "x86_64";
  device.cpu_brand = "Example CPU @ 3.0GHz";
  device.total_ram_bytes = 17179869184;
  device.available_ram_bytes = 8589934592;
  device.memory_profile = "STANDARD";
  device.engine_backend = models::EngineBackend::vulkan;
  return StartupFacts{
      .device = device, .engine_present = true, .models_visible = 3, .database_encrypted = false, .profile_name = "development"};
}

TEST(Diagnostic, TwelveLinesInTheirOrder) {
  // The version line and the key_store line come from none of the facts given here; every other
  // value appears exactly as set in sample_facts.
  EXPECT_EQ(diagnostic_text(sample_facts()),
            "version=0.1.1\n"
            "platform=linux x86_64\n"
            "cpu=Example CPU @ 3.0GHz\n"
            "ram_bytes=17179869184\n"
            "available_ram_bytes=8589934592\n"
            "memory_profile=STANDARD\n"
            "preferred_engine=vulkan\n"
            "engine_present=true\n"
            "models_visible=3\n"
            "database_encrypted=false\n"
            "profile=development\n"
            "key_store=unavailable\n");
}

TEST(Diagnostic, WritingCreatesTheLogDirectoryAndReplacesTheEarlierFile) {
  test::TempDir dir;
  const fs::path logs = dir.path() / "a" / "logs";
  // A long first file and then a six-byte one: were the second only to overwrite the start, x
  // bytes would remain after short.
  write_diagnostic(logs, std::string(100, 'x'));
  write_diagnostic(logs, "short\n");
  std::ifstream in(logs / "diagnostic.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "short\n");
}

TEST(Diagnostic, AnUnwritableDirectoryIsNoFailure) {
  test::TempDir dir;
  // A regular file at the logs path makes creating the directory impossible.
  std::ofstream(dir.path() / "logs") << "a file where the directory should be";
  write_diagnostic(dir.path() / "logs", "text\n");  // returns quietly
  // The path is still a regular file, so the failed write did not replace it.
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "logs"));
}

}  // namespace
}  // namespace orvek
