/*
 * Writes, reads and owns the record of an engine this program started. write_engine_record gathers
 * the child's start time and executable and this program's own start time through
 * process_start_time and process_executable, serializes them with engine_record_text and replaces
 * the role's file. parse_engine_record reverses that serialization and refuses any object with a
 * field that is missing, of the wrong type or out of range. EngineRecordFile deletes the file it
 * holds when it is destroyed or assigned over, so a record lasts only as long as its handle.
 */
#include "models/engine/engine_record.hpp"

#include <unistd.h>

#include <limits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/file_ops.hpp"
#include "core/process_facts.hpp"

namespace orvek::models {

namespace {

namespace fs = std::filesystem;

// Takes an unsigned JSON integer as Number and refuses negatives, fractions, strings and values
// that do not fit: 70000 under "port" gives nothing for uint16_t.
template <typename Number>
std::optional<Number> number_at(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_unsigned()) return std::nullopt;
  const auto value = found->get<std::uint64_t>();
  if (value > static_cast<std::uint64_t>(std::numeric_limits<Number>::max())) return std::nullopt;
  return static_cast<Number>(value);
}

std::optional<std::string> text_at(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

fs::path engine_record_path(const fs::path& log_dir, EngineRole role) {
  // The file name holds only the role's name, so each role has one file and a new record replaces
  // the old one.
  return log_dir / fmt::format("llama-{}.pid", engine_role_name(role));
}

std::string engine_record_text(const EngineRecord& record) {
  nlohmann::ordered_json object = {
      {"pid", record.pid},
      {"startTime", record.start_time},
      {"executable", record.executable.native()},
      {"keyFile", record.key_file.native()},
      {"port", record.port},
      {"ownerPid", record.owner_pid},
      {"ownerStartTime", record.owner_start_time},
  };
  // A compact dump plus one line feed; error_handler_t::replace substitutes invalid UTF-8 in the
  // path strings instead of throwing.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<EngineRecord> parse_engine_record(std::string_view text) {
  // Parsing without exceptions: malformed text gives a discarded value, which is not an object, so
  // it reads as no record.
  const nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  const auto pid = number_at<pid_t>(object, "pid");
  const auto start_time = number_at<std::uint64_t>(object, "startTime");
  const auto executable = text_at(object, "executable");
  const auto key_file = text_at(object, "keyFile");
  const auto port = number_at<std::uint16_t>(object, "port");
  const auto owner_pid = number_at<pid_t>(object, "ownerPid");
  const auto owner_start_time = number_at<std::uint64_t>(object, "ownerStartTime");
  // A pid of zero or below is refused for both the engine and its owner.
  if (!pid || *pid <= 0 || !start_time || !executable || !key_file || !port || !owner_pid || *owner_pid <= 0 ||
      !owner_start_time) {
    return std::nullopt;
  }
  return EngineRecord{.pid = *pid,
                      .start_time = *start_time,
                      .executable = *executable,
                      .key_file = *key_file,
                      .port = *port,
                      .owner_pid = *owner_pid,
                      .owner_start_time = *owner_start_time};
}

EngineRecordFile::EngineRecordFile(EngineRecordFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}

EngineRecordFile& EngineRecordFile::operator=(EngineRecordFile&& other) noexcept {
  if (this != &other) {
    // Moving the current path into a temporary deletes the old file when the temporary goes out of
    // scope; only then is the other handle's path taken over.
    EngineRecordFile old(std::move(*this));
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

EngineRecordFile::~EngineRecordFile() {
  if (!path_.empty()) {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
}

Result<EngineRecordFile> write_engine_record(const fs::path& log_dir, EngineRole role, pid_t pid,
                                             const fs::path& key_file, std::uint16_t port) {
  const auto start_time = process_start_time(pid);
  const auto executable = process_executable(pid);
  const auto owner_start_time = process_start_time(::getpid());
  // This also covers a failed lookup of this program's own start time: the result is still a
  // success, owning no file.
  if (!start_time || !executable || !owner_start_time) return EngineRecordFile();  // it ended already
  const EngineRecord record{.pid = pid,
                            .start_time = *start_time,
                            .executable = *executable,
                            .key_file = key_file,
                            .port = port,
                            .owner_pid = ::getpid(),
                            .owner_start_time = *owner_start_time};
  fs::path path = engine_record_path(log_dir, role);
  if (auto written = replace_file(path, engine_record_text(record)); !written) return Unexpected(written.error());
  // From here the caller's handle owns the written file and deletes it when released.
  return EngineRecordFile(std::move(path));
}

}  // namespace orvek::models
