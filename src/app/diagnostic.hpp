// The start-up diagnostic: twelve key=value lines in logs/diagnostic.txt, rewritten at
// every start, so that a support request can say what the program found.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "models/device/device.hpp"

namespace orvek {

inline constexpr std::string_view kDiagnosticFileName = "diagnostic.txt";

struct StartupFacts {
  models::DeviceAssessment device;
  bool engine_present = false;
  std::uint64_t models_visible = 0;
  bool database_encrypted = false;
  std::string_view profile_name;
};

// The file's text: version, platform, cpu, ram_bytes, available_ram_bytes, memory_profile,
// preferred_engine, engine_present, models_visible, database_encrypted, profile, key_store.
std::string diagnostic_text(const StartupFacts& facts);

// Creates `log_dir` when missing and replaces diagnostic.txt in it; failures are ignored.
void write_diagnostic(const std::filesystem::path& log_dir, const std::string& text);

}  // namespace orvek
