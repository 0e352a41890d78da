/*
 * Builds the start-up diagnostic and stores it in the log directory. diagnostic_text turns
 * StartupFacts into one key=value line per fact, taking platform, memory and engine fields from
 * the device assessment. write_diagnostic then replaces diagnostic.txt with that text, readable by
 * the owner only. It ignores every failure, so a log directory that cannot be written never stops
 * start-up.
 */
#include "app/diagnostic.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "core/file_ops.hpp"
#include "core/unique_fd.hpp"

namespace orvek {

std::string diagnostic_text(const StartupFacts& facts) {
  const models::DeviceAssessment& device = facts.device;
  // version and key_store are fixed texts; only the other ten lines come from the facts. The
  // engine backend enum goes through engine_backend_text, and the booleans and counts are
  // formatted by fmt as they stand.
  return fmt::format(
      "version=0.1.1\nplatform={} {}\ncpu={}\nram_bytes={}\navailable_ram_bytes={}\nmemory_profile={}\n"
      "preferred_engine={}\nengine_present={}\nmodels_visible={}\ndatabase_encrypted={}\nprofile={}\n"
      "key_store={}\n",
      device.os, device.arch, device.cpu_brand, device.total_ram_bytes, device.available_ram_bytes,
      device.memory_profile, models::engine_backend_text(device.engine_backend), facts.engine_present,
      facts.models_visible, facts.database_encrypted, facts.profile_name, "unavailable");
}

void write_diagnostic(const std::filesystem::path& log_dir, const std::string& text) {
  // The result is ignored because a missing directory makes the open below fail, and the function
  // then returns quietly.
  static_cast<void>(create_private_directories(log_dir));
  const std::filesystem::path file = log_dir / kDiagnosticFileName;
  UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out.valid()) return;
  // The 0600 passed to open applies only when the file is created; an existing file keeps its mode
  // unless it is changed here.
  static_cast<void>(::fchmod(out.get(), 0600));  // one an earlier version wrote was readable by all
  static_cast<void>(write_all(out.get(), text));
}

}  // namespace orvek
