#include "models/engine/health.hpp"

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "core/text.hpp"
#include "models/engine/keys.hpp"
#include "models/engine/port_holder.hpp"

namespace orvek::models {

namespace {

std::string read_log_text(const std::filesystem::path& log_file) {
  std::ifstream in(log_file, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !is_valid_utf8(text)) return {};
  return text;
}

// Sleeps for `pause`, or less when a stop is requested; false when stopped.
bool pause_unless_stopped(std::chrono::milliseconds pause, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock hold(mutex);
  wake.wait_for(hold, stop, pause, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace

std::string last_log_lines(std::string_view text, std::size_t count) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  std::size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string joined;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i != first) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  auto trimmed = [](std::string number) {
    if (number.find('.') != std::string::npos) {
      while (number.ends_with('0')) number.pop_back();
      if (number.ends_with('.')) number.pop_back();
    }
    return number;
  };
  double nanos = static_cast<double>(elapsed.count());
  if (elapsed >= std::chrono::seconds(1)) return trimmed(fmt::format("{:.3f}", nanos / 1e9)) + "s";
  return trimmed(fmt::format("{:.3f}", nanos / 1e6)) + "ms";
}

CommandError launch_cancelled() { return coded_error("cancelled", "engine launch cancelled"); }

Result<EngineHealth> wait_for_engine_health(const net::HttpClient& http, const EngineTimings& timings,
                                            ChildProcess& child, std::uint16_t port, std::string_view key,
                                            const std::filesystem::path& log_file,
                                            std::chrono::steady_clock::time_point started, std::stop_token stop) {
  net::HttpRequest request{
      .method = "GET",
      .url = fmt::format("http://127.0.0.1:{}/health", port),
      .headers = {{"Authorization", fmt::format("Bearer {}", key)}},
      .body = {},
      .timeout = timings.health_request,
      .follow_redirects = false,
      .max_body_bytes = std::nullopt,
  };
  // Once the child is seen listening on the port, nobody else can bind it while it lives.
  bool port_is_the_childs = false;
  for (;;) {
    if (stop.stop_requested()) return Unexpected(launch_cancelled());

    // A failed query counts as a child that is still running.
    if (auto state = child.try_wait(); state && state->has_value()) {
      // An engine whose port another program took first exits at once, unable to bind it.
      if (!port_is_the_childs && loopback_port_holder(child.pid(), port) != PortHolder::nobody) {
        return EngineHealth::port_taken;
      }
      std::string tail = redact_key(last_log_lines(read_log_text(log_file), kQuotedLogLines), key);
      return Unexpected(coded_error("engine_failed", fmt::format("llama-server exited ({}): {}",
                                                                 exit_status_text(**state), tail)));
    }

    if (!port_is_the_childs) {
      const PortHolder holder = loopback_port_holder(child.pid(), port);
      if (holder == PortHolder::other) {
        if (child.kill()) (void)child.wait_for(timings.exit_wait);
        return EngineHealth::port_taken;
      }
      port_is_the_childs = holder == PortHolder::child;  // nobody yet: the engine has not bound it
    }
    if (port_is_the_childs) {
      auto answer = http.send(request, stop);
      if (answer && answer->head.status >= 200 && answer->head.status <= 299) return EngineHealth::healthy;
    }

    if (std::chrono::steady_clock::now() - started > timings.health_limit) {
      // Waited for briefly: a child stuck in the kernel is left to the background reaper
      // when its handle is released.
      if (child.kill()) (void)child.wait_for(timings.exit_wait);
      return Unexpected(coded_error("engine_failed", "timed out while loading the model"));
    }
    if (!pause_unless_stopped(timings.health_pause, stop)) return Unexpected(launch_cancelled());
  }
}

}  // namespace orvek::models
