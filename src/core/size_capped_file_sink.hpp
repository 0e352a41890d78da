// A log file that never grows beyond a limit and is never rotated into a second file: when
// a record would take a non-empty file past the limit, the file is deleted and begun anew
// with that record. A file already at the limit when opened is begun anew as well.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

namespace orvek {

inline constexpr std::uintmax_t kLogFileLimit = 40000;

class SizeCappedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Creates the file's directory when it is missing. A file that cannot be opened drops
  // its records: logging never stops the program.
  explicit SizeCappedFileSink(std::filesystem::path path, std::uintmax_t limit = kLogFileLimit);
  ~SizeCappedFileSink() override;
  SizeCappedFileSink(const SizeCappedFileSink&) = delete;
  SizeCappedFileSink& operator=(const SizeCappedFileSink&) = delete;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  void begin_anew();
  void close();

  std::filesystem::path path_;
  std::uintmax_t limit_;
  std::FILE* file_ = nullptr;
  std::uintmax_t size_ = 0;
};

}  // namespace orvek
