/*
 * A spdlog sink that writes one file readable only by its owner. The constructor appends to the
 * file and takes its size, and each record adds its written bytes to size_. That count decides
 * when the file is deleted and reopened empty.
 */
#include "core/size_capped_file_sink.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "core/file_ops.hpp"

namespace orvek {

namespace {

// The log file for appending or anew, readable by its owner alone (also one an earlier
// version made readable by all).
std::FILE* open_private(const std::filesystem::path& path, bool append) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
  if (fd < 0) return nullptr;
  // The mode given to open applies only to a newly created file, so an existing one is narrowed to
  // 0600 here; a failure is ignored.
  static_cast<void>(::fchmod(fd, 0600));
  std::FILE* file = ::fdopen(fd, append ? "ab" : "wb");
  if (file == nullptr) ::close(fd);
  return file;
}

}  // namespace

SizeCappedFileSink::SizeCappedFileSink(std::filesystem::path path, std::uintmax_t limit)
    : path_(std::move(path)), limit_(limit) {
  static_cast<void>(create_private_directories(path_.parent_path()));
  file_ = open_private(path_, true);
  if (file_ == nullptr) {
    return;
  }
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path_, ec);
  // A size that cannot be read counts as 0, so the file is kept and appended to.
  size_ = ec ? 0 : size;
  if (size_ >= limit_) {
    begin_anew();
  }
}

SizeCappedFileSink::~SizeCappedFileSink() { close(); }

void SizeCappedFileSink::close() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
}

void SizeCappedFileSink::begin_anew() {
  close();
  std::error_code ec;
  std::filesystem::remove(path_, ec);
  file_ = open_private(path_, false);
  size_ = 0;
}

void SizeCappedFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  if (file_ == nullptr) {
    return;
  }
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  // A record is never split or dropped for its size. With limit 100, size 90 and a 20-byte record,
  // the file is begun anew holding just that record. An empty file takes even a record larger than
  // the limit.
  if (size_ > 0 && size_ + formatted.size() > limit_) {
    begin_anew();
    if (file_ == nullptr) {
      return;
    }
  }
  const std::size_t written = std::fwrite(formatted.data(), 1, formatted.size(), file_);
  size_ += written;
  std::fflush(file_);  // the file is read while the program runs (diagnostics, support)
}

void SizeCappedFileSink::flush_() {
  if (file_ != nullptr) {
    std::fflush(file_);
  }
}

}  // namespace orvek
