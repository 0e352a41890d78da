// What the supervisor's tests share: a supervisor over a temporary log directory, the
// stand-in engine placed in a directory of its own with a chosen behaviour, and readings
// of a child's command line and environment from /proc.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "models/engine/supervisor.hpp"
#include "net/http_client.hpp"
#include "support/fake_engine.hpp"
#include "support/files.hpp"
#include "support/program_process.hpp"

namespace orvek::test {

inline std::unique_ptr<models::EngineSupervisor> make_supervisor(
    const std::filesystem::path& log_dir, std::optional<std::filesystem::path> executable,
    models::EngineTimings timings = {}) {
  std::filesystem::create_directories(log_dir);
  return std::make_unique<models::EngineSupervisor>(log_dir, std::make_shared<net::HttpClient>(),
                                                    std::move(executable), timings);
}

// NUL-separated /proc/<pid>/<file> as a list.
inline std::vector<std::string> proc_list(pid_t pid, const char* file) {
  std::string raw = read_file(fmt::format("/proc/{}/{}", pid, file));
  std::vector<std::string> items;
  std::size_t from = 0;
  for (std::size_t at = raw.find('\0'); at != std::string::npos; at = raw.find('\0', from)) {
    items.push_back(raw.substr(from, at - from));
    from = at + 1;
  }
  return items;
}

inline std::vector<std::filesystem::path> directory_entries(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> entries;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) entries.push_back(entry.path());
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace orvek::test
