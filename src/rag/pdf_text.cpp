/*
 * Reads a PDF's page texts by running the reader program with the opened file as its standard
 * input and a pipe as its standard output, then decoding the framed reply. read_pdf_pages opens
 * and size-checks the file, and run_reader spawns the child, polls the pipe until end of stream or
 * the deadline, and feeds each read into a FrameStream that holds pages until an end or failure
 * frame. Pages are handed back only after the child exits successfully and the stream is finished;
 * they are then stripped of bidi controls and filtered of blank pages, keeping their 1-based
 * numbers. A stall, bad frame or abnormal exit all become the same crashed error.
 */
#include "rag/pdf_text.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <string>

#include "core/child_process.hpp"
#include "core/regular_file.hpp"
#include "core/text.hpp"
#include "core/unique_fd.hpp"
#include "rag/extract_errors.hpp"
#include "rag/pdf_frames.hpp"
#include "rag/pdf_reader_arguments.hpp"

namespace orvek::rag {

namespace {

using Clock = std::chrono::steady_clock;

CommandError crashed() { return coded_error(kParseFailed, std::string(kPdfParserCrashed)); }

// The reader's frames as they arrive. A good answer is page frames followed by one end
// frame, or one failure frame, and then nothing more. A page that takes the pages' total
// past the limit ends the stream before its text is held.
class FrameStream {
 public:
  explicit FrameStream(std::size_t text_limit) : text_limit_(text_limit) {}

  // False once the stream cannot be a good answer any more.
  bool take(std::string_view bytes) {
    // Once an end or failure frame has been taken, any further byte means trailing data, so only
    // an empty read keeps the answer good.
    if (finished_) {
      return bytes.empty();
    }
    // The buffer keeps a trailing partial frame from the previous read, so each call starts at a
    // frame boundary and erase below drops only the whole frames consumed.
    buffer_ += bytes;
    std::size_t at = 0;
    while (!finished_ && buffer_.size() - at >= kPdfFrameHeaderSize) {
      const std::string_view rest = std::string_view(buffer_).substr(at);
      const std::size_t size = pdf_frame_payload_size(rest);
      const auto kind = static_cast<PdfFrameKind>(rest.front());
      // Decided from the header alone, before the payload has arrived, so an oversized page is
      // refused without buffering its text. text_bytes_ never exceeds text_limit_, so the
      // subtraction cannot wrap. With a limit of 100, 90 bytes held and a page announcing 11, 11 >
      // 10 ends the stream.
      if (kind == PdfFrameKind::page && size > text_limit_ - text_bytes_) {
        over_limit_ = true;
        return false;
      }
      // The payload is still incomplete, so the loop waits for the next read.
      if (rest.size() - kPdfFrameHeaderSize < size) {
        break;
      }
      const std::string_view payload = rest.substr(kPdfFrameHeaderSize, size);
      switch (kind) {
        case PdfFrameKind::page:
          pages_.emplace_back(payload);
          text_bytes_ += size;
          break;
        case PdfFrameKind::end:
          if (!payload.empty()) return false;
          finished_ = true;
          break;
        case PdfFrameKind::failure:
          failure_ = std::string(payload);
          finished_ = true;
          break;
        // An unknown kind byte cannot be part of a good answer.
        default:
          return false;
      }
      at += kPdfFrameHeaderSize + size;
    }
    buffer_.erase(0, at);
    // Bytes left after the end or failure frame within this same read also fail the stream.
    return !finished_ || buffer_.empty();
  }

  bool finished() const { return finished_; }
  bool over_limit() const { return over_limit_; }
  std::vector<std::string>& pages() { return pages_; }
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  const std::size_t text_limit_;
  std::size_t text_bytes_ = 0;
  bool over_limit_ = false;
  std::string buffer_;
  std::vector<std::string> pages_;
  std::optional<std::string> failure_;
  bool finished_ = false;
};

// A failure text in one of the reader's three forms.
bool is_reported_failure(std::string_view text) {
  return text.starts_with(kPdfErrorLead) || text.starts_with(kPdfIoErrorLead) ||
         text.starts_with(kPdfFormatErrorLead);
}

// The results of kill and of a wait that times out are ignored; the caller's own error is returned
// either way.
void kill_and_reap(ChildProcess& child) {
  static_cast<void>(child.kill());
  static_cast<void>(child.wait_for(std::chrono::seconds(5)));  // else the reaper takes it
}

// Rounded up so poll does not wake just before the deadline and spin. Clamped to poll's int range,
// so a deadline already passed gives 0 and poll returns at once.
int poll_timeout(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

// Runs the reader over the open file, its standard input: the page texts in page order,
// or the failure.
Result<std::vector<std::string>> run_reader(UniqueFd input, const PdfReader& reader, std::size_t text_limit) {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
    return Unexpected(io_error_from_errno(errno));
  }
  UniqueFd output(pipe_ends[0]);
  UniqueFd output_write_end(pipe_ends[1]);
  // This process's pid goes to the reader as the parent it must not outlive.
  auto child = ChildProcess::spawn(SpawnRequest{.program = reader.program,
                                                .arguments = pdf_reader_arguments(text_limit, ::getpid()),
                                                .input_fd = input.get(),
                                                .output_fd = output_write_end.get(),
                                                .error_fd = -1});
  if (!child) {
    const IoError* failure = child.error().get<IoError>();
    return Unexpected(failure != nullptr ? io_error(failure->code, std::string(kPdfReaderProgram))
                                         : std::move(child.error()));
  }
  // Closing this process's write end lets read return 0 once the reader's copy closes; while it
  // stays open, end of stream never comes.
  output_write_end.reset();
  input.reset();

  const Clock::time_point deadline = Clock::now() + reader.time_limit;
  FrameStream frames(text_limit);
  char buffer[1 << 16];
  for (;;) {
    // Checked on every pass; after a poll timeout the loop comes back here and the reader is
    // killed.
    if (Clock::now() >= deadline) {
      kill_and_reap(*child);
      return Unexpected(crashed());
    }
    pollfd ready{.fd = output.get(), .events = POLLIN, .revents = 0};
    const int polled = ::poll(&ready, 1, poll_timeout(deadline));
    if (polled < 0 && errno != EINTR) {
      kill_and_reap(*child);
      return Unexpected(io_error_from_errno(errno));
    }
    // The poll timed out or was interrupted, so the loop goes back to check the deadline.
    if (polled <= 0) {
      continue;
    }
    const ssize_t got = ::read(output.get(), buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) {
      kill_and_reap(*child);
      return Unexpected(io_error_from_errno(errno));
    }
    // End of stream: the reader closed its output, normally by exiting.
    if (got == 0) {
      break;
    }
    if (!frames.take(std::string_view(buffer, static_cast<std::size_t>(got)))) {
      kill_and_reap(*child);
      // Going over the text limit is reported as text too large; every other refused stream counts
      // as a crash.
      return Unexpected(frames.over_limit() ? text_too_large(text_limit) : crashed());
    }
  }

  // The wait is bounded by what remains of the same deadline. An error or an empty status, meaning
  // the wait timed out, kills the reader.
  auto status = child->wait_for(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
  if (!status || !status->has_value()) {
    kill_and_reap(*child);
    return Unexpected(crashed());
  }
  // A failed exit, or an exit without an end or failure frame, is a crash even when pages arrived.
  if (!(*status)->success() || !frames.finished()) {
    return Unexpected(crashed());
  }
  if (const auto& failure = frames.failure()) {
    // The reader's own text is passed on only when it begins with one of the three known leads;
    // any other failure text becomes a crash.
    return Unexpected(is_reported_failure(*failure) ? coded_error(kParseFailed, *failure) : crashed());
  }
  return std::move(frames.pages());
}

// Poppler wraps right-to-left lines in embedding controls; isolates go with them. Both
// are three bytes in UTF-8: E2 80 AA-AE and E2 81 A6-A9.
std::string without_bidi_controls(std::string text) {
  // Compacts in place: kept never passes i, so each kept byte moves left over removed ones. For
  // example, "a" E2 80 AB "b" becomes "ab". The i + 2 bound leaves a truncated sequence at the end
  // untouched.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (byte(i) == 0xE2 && i + 2 < text.size() &&
        ((byte(i + 1) == 0x80 && byte(i + 2) >= 0xAA && byte(i + 2) <= 0xAE) ||
         (byte(i + 1) == 0x81 && byte(i + 2) >= 0xA6 && byte(i + 2) <= 0xA9))) {
      i += 3;
      continue;
    }
    text[kept++] = text[i++];
  }
  text.resize(kept);
  return text;
}

}  // namespace

// If the link cannot be read, the path is empty and the program becomes the bare reader name.
PdfReader default_pdf_reader() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return PdfReader{.program = executable.parent_path() / kPdfReaderProgram};
}

Result<std::vector<PageText>> read_pdf_pages(const std::filesystem::path& path, const PdfReader& reader,
                                             std::size_t text_limit) {
  auto file = open_regular_file(path);
  if (!file) {
    return Unexpected(std::move(file.error()));
  }
  // The size of the file that is open, which the reader reads; nothing of it is read here.
  struct stat info{};
  if (::fstat(file->get(), &info) != 0) {
    return Unexpected(io_error_from_errno(errno));
  }
  // Checked from the open descriptor, so the size is that of the file the reader will get.
  if (static_cast<std::uint64_t>(info.st_size) > kPdfSizeLimit) {
    return Unexpected(coded_error(kParseFailed, std::string(kPdfTooLarge)));
  }
  auto texts = run_reader(std::move(*file), reader, text_limit);
  if (!texts) {
    return Unexpected(std::move(texts.error()));
  }
  std::vector<PageText> pages;
  // The number is index + 1 even when earlier blank pages are dropped, so page numbers stay those
  // of the file.
  for (std::size_t index = 0; index < texts->size(); ++index) {
    std::string text = without_bidi_controls(std::move((*texts)[index]));
    if (!trim_unicode_whitespace(text).empty()) {
      pages.push_back({static_cast<std::uint32_t>(index + 1), std::move(text)});
    }
  }
  // Every page was blank after trimming, or the reader sent no pages.
  if (pages.empty()) {
    return Unexpected(coded_error(kNoText, std::string(kPdfHasNoText)));
  }
  return pages;
}

}  // namespace orvek::rag
