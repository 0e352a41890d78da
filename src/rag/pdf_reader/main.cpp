// orvekchat-pdf-text TEXT_LIMIT PARENT_PID (rag/pdf_reader_arguments.hpp): reads a PDF on
// standard input and writes the text of each page as frames (rag/pdf_frames.hpp) on
// standard output, stopping after the page that takes the text past TEXT_LIMIT bytes. It
// runs apart from the program, confined (sandbox.hpp), so that a crash, an abort or a
// runaway allocation inside the PDF library ends only this process; the caller counts
// anything but a clean answer as a crash.
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>

#include "rag/pdf_frames.hpp"
#include "rag/pdf_reader/page_texts.hpp"
#include "rag/pdf_reader_arguments.hpp"
#include "sandbox.hpp"

namespace {

using orvek::rag::PdfFrameKind;

// The library's last message, without the "error: " or "error (<offset>): " it leads with.
void keep_message(const std::string& message, void* closure) {
  std::string_view text(message);
  if (text.starts_with("error")) {
    if (const std::size_t colon = text.find(": "); colon != std::string_view::npos) {
      text.remove_prefix(colon + 2);
    }
  }
  *static_cast<std::string*>(closure) = std::string(text);
}

bool write_frame(PdfFrameKind kind, std::string_view payload) {
  const std::string header = orvek::rag::pdf_frame_header(kind, static_cast<std::uint32_t>(payload.size()));
  iovec parts[2] = {{const_cast<char*>(header.data()), header.size()},
                    {const_cast<char*>(payload.data()), payload.size()}};
  int count = 2;
  iovec* next = parts;
  while (count > 0) {
    const ssize_t written = writev(STDOUT_FILENO, next, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto left = static_cast<std::size_t>(written);
    while (count > 0 && left >= next->iov_len) {
      left -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + left;
      next->iov_len -= left;
    }
  }
  return true;
}

int fail(std::string_view lead, std::string_view detail) {
  return write_frame(PdfFrameKind::failure, std::string(lead) + std::string(detail)) ? 0 : 1;
}

bool read_input(std::vector<char>& bytes, int& failure) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failure = errno;
      return false;
    }
    if (got == 0) return true;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto arguments = orvek::rag::parse_pdf_reader_arguments(argc, argv);
  if (!arguments || !orvek::rag::enter_sandbox(arguments->parent)) {
    return 2;
  }
  std::string last_message;
  poppler::set_debug_error_function(keep_message, &last_message);

  poppler::byte_array input;
  if (int failure = 0; !read_input(input, failure)) {
    return fail(orvek::rag::kPdfIoErrorLead, std::strerror(failure));
  }
  // Read in place, not taken over as load_from_data would: the page texts read the same
  // bytes. A file past the int range (which the address-space limit rules out anyway)
  // reads as no PDF.
  const std::unique_ptr<poppler::document> document(
      input.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())
          ? nullptr
          : poppler::document::load_from_raw_data(input.data(), static_cast<int>(input.size())));
  if (!document) {
    return fail(orvek::rag::kPdfErrorLead, last_message.empty() ? "the file is not a readable PDF" : last_message);
  }
  if (document->is_locked()) {
    return fail(orvek::rag::kPdfErrorLead, "the document is encrypted");
  }
  const int pages = document->pages();
  orvek::rag::PdfPageTexts page_texts(input);
  std::size_t text_bytes = 0;
  for (int index = 0; index < pages; ++index) {
    const std::string text = page_texts.text(index);
    if (!write_frame(PdfFrameKind::page, text)) {
      return 1;
    }
    text_bytes += text.size();
    if (text_bytes > arguments->text_limit) {
      break;  // the caller refuses the document on this page
    }
  }
  return write_frame(PdfFrameKind::end, {}) ? 0 : 1;
}
