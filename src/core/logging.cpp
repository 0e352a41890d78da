/*
 * Keeps one process-wide set of named spdlog loggers that all write through a single distributing
 * sink. init_logging swaps the sinks inside that distributor rather than the loggers, so loggers
 * handed out earlier start writing to the new outputs. A logger is looked up by target under a
 * mutex and is created at Info level on first request; init_logging also installs the root
 * target's logger as spdlog's default.
 */
#include "core/logging.hpp"

#include <map>
#include <mutex>
#include <string>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "core/size_capped_file_sink.hpp"

namespace orvek {

namespace {

// Set on each sink, so console and file records share one layout: date, time, logger name (the
// target), level, then the message.
constexpr const char* kRecordPattern = "[%Y-%m-%d][%H:%M:%S][%n][%l] %v";

struct Facility {
  std::mutex mutex;
  // Created with the facility and never replaced, so every logger holds the same distributor
  // whatever init_logging later puts inside it.
  std::shared_ptr<spdlog::sinks::dist_sink_mt> outputs = std::make_shared<spdlog::sinks::dist_sink_mt>();
  // std::less<> lets find take a string_view target without building a std::string.
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Facility& facility() {
  static Facility* instance = new Facility();  // outlives every thread that may still log at exit
  return *instance;
}

}  // namespace

void init_logging(const std::vector<std::filesystem::path>& files) {
  std::vector<spdlog::sink_ptr> sinks;
  sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  for (const auto& file : files) {
    sinks.push_back(std::make_shared<SizeCappedFileSink>(file));
  }
  for (const auto& sink : sinks) {
    sink->set_pattern(kRecordPattern);
  }
  Facility& f = facility();
  // Replaces the whole sink list, so a second call drops the earlier files instead of adding to
  // them.
  f.outputs->set_sinks(std::move(sinks));
  // Goes through logger(), so the default logger is the same object as the root target's logger.
  spdlog::set_default_logger(logger(kRootLogTarget));
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  Facility& f = facility();
  std::lock_guard hold(f.mutex);
  // Repeated calls for one target return the same logger object.
  if (const auto found = f.loggers.find(target); found != f.loggers.end()) {
    return found->second;
  }
  auto created = std::make_shared<spdlog::logger>(std::string(target), f.outputs);
  created->set_level(spdlog::level::info);
  f.loggers.emplace(std::string(target), created);
  return created;
}

}  // namespace orvek
