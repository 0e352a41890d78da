// Waiting for a freshly started engine to load its model, and explaining why it did not.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/child_process.hpp"
#include "core/error.hpp"
#include "models/engine/supervisor.hpp"
#include "net/http_client.hpp"

namespace orvek::models {

inline constexpr std::size_t kQuotedLogLines = 8;

// The last `count` lines of a log, joined with line feeds: lines end at a line feed (a
// carriage return before it dropped) and a final line feed starts no empty line.
std::string last_log_lines(std::string_view text, std::size_t count);

// "8.412s", or "950ms" below one second.
std::string format_elapsed(std::chrono::nanoseconds elapsed);

// The coded error "cancelled" a launch ends with when its caller or the program's
// shut-down abandons it.
CommandError launch_cancelled();

enum class EngineHealth {
  healthy,
  // Another program listened on the port before the child bound it (the child, when it
  // still ran, is killed): a lost race for the port, worth a start on another one.
  port_taken,
};

// Polls GET /health with the key until an answer from 200 to 299, sending it only once the
// listening socket of 127.0.0.1:`port` is seen among the child's own (until the child binds
// the port, a pass only waits). Answers `port_taken` when another program listens on the
// port first, whether the child still waits for it or has exited for want of it. Fails
// with engine_failed when the child exits first (quoting the end of its log with the key
// redacted) or after the health limit since `started` (the child is then killed and
// waited for briefly), and with `launch_cancelled` when `stop` is requested.
Result<EngineHealth> wait_for_engine_health(const net::HttpClient& http, const EngineTimings& timings,
                                            ChildProcess& child, std::uint16_t port, std::string_view key,
                                            const std::filesystem::path& log_file,
                                            std::chrono::steady_clock::time_point started, std::stop_token stop);

}  // namespace orvek::models
