#include "core/size_capped_file_sink.hpp"

#include <system_error>

namespace orvek {

SizeCappedFileSink::SizeCappedFileSink(std::filesystem::path path, std::uintmax_t limit)
    : path_(std::move(path)), limit_(limit) {
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  file_ = std::fopen(path_.c_str(), "ab");
  if (file_ == nullptr) {
    return;
  }
  const std::uintmax_t size = std::filesystem::file_size(path_, ec);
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
  file_ = std::fopen(path_.c_str(), "wb");
  size_ = 0;
}

void SizeCappedFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  if (file_ == nullptr) {
    return;
  }
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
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
