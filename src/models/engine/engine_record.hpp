// What the program writes down about each engine it starts, so that a later start of the
// profile can tell an engine a crashed run left behind from any other process: the engine's
// pid with its start time and executable, its key file and port, and the pid and start time
// of the program that started it. One file per role, "llama-<role>.pid" in the log
// directory, written once the engine runs and removed with its process record.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "models/engine/role.hpp"

namespace orvek::models {

struct EngineRecord {
  pid_t pid = 0;
  std::uint64_t start_time = 0;  // clock ticks after boot, as /proc/<pid>/stat gives it
  std::filesystem::path executable;
  std::filesystem::path key_file;
  std::uint16_t port = 0;
  pid_t owner_pid = 0;
  std::uint64_t owner_start_time = 0;

  bool operator==(const EngineRecord&) const = default;
};

std::filesystem::path engine_record_path(const std::filesystem::path& log_dir, EngineRole role);

// One JSON object; a text that is not a whole record reads as none.
std::string engine_record_text(const EngineRecord& record);
std::optional<EngineRecord> parse_engine_record(std::string_view text);

// Owns a record file: removes it when released (a failure is ignored).
class EngineRecordFile {
 public:
  EngineRecordFile() = default;
  explicit EngineRecordFile(std::filesystem::path path) : path_(std::move(path)) {}
  EngineRecordFile(EngineRecordFile&& other) noexcept;
  EngineRecordFile& operator=(EngineRecordFile&& other) noexcept;
  EngineRecordFile(const EngineRecordFile&) = delete;
  EngineRecordFile& operator=(const EngineRecordFile&) = delete;
  ~EngineRecordFile();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Records the engine `pid` of `role`, reading its start time and executable from /proc,
// with this program as its owner, in a file of mode 0600 that replaces an earlier one. An
// engine that has ended already is not recorded (the result owns no file). Fails when the
// file cannot be written.
Result<EngineRecordFile> write_engine_record(const std::filesystem::path& log_dir, EngineRole role, pid_t pid,
                                             const std::filesystem::path& key_file, std::uint16_t port);

}  // namespace orvek::models
