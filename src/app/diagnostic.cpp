#include "app/diagnostic.hpp"

#include <fstream>
#include <system_error>

#include <fmt/format.h>

namespace orvek {

std::string diagnostic_text(const StartupFacts& facts) {
  const models::DeviceAssessment& device = facts.device;
  return fmt::format(
      "version=0.1.1\nplatform={} {}\ncpu={}\nram_bytes={}\navailable_ram_bytes={}\nmemory_profile={}\n"
      "preferred_engine={}\nengine_present={}\nmodels_visible={}\ndatabase_encrypted={}\nprofile={}\n"
      "key_store={}\n",
      device.os, device.arch, device.cpu_brand, device.total_ram_bytes, device.available_ram_bytes,
      device.memory_profile, models::engine_backend_text(device.engine_backend), facts.engine_present,
      facts.models_visible, facts.database_encrypted, facts.profile_name, "unavailable");
}

void write_diagnostic(const std::filesystem::path& log_dir, const std::string& text) {
  std::error_code ignored;
  std::filesystem::create_directories(log_dir, ignored);
  std::ofstream out(log_dir / kDiagnosticFileName, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace orvek
