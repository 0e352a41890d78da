// Fuzz target for the DOCX reader.
//
// The first input byte picks what the rest is:
//   even: a whole .docx file, read through a descriptor as a file on disk would be;
//   odd:  the bytes of "word/document.xml", straight into the XML walk.
// Whatever the input, the reader must return UTF-8 text or fail with one of its specified
// outcomes: parse_failed with libzip's text, the member-not-found text, the size-limit
// text or expat's text with its position; or an input/output error.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <zip.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "rag/document_xml.hpp"
#include "rag/docx_text.hpp"
#include "rag/extract_errors.hpp"

namespace {

using namespace orvek;
using namespace orvek::rag;

constexpr std::size_t kMemberLimit = std::size_t{1} << 20;

void require(bool holds) {
  if (!holds) {
    std::abort();
  }
}

bool is_xml_failure(const std::string& message) {
  static const std::regex form(".+ at line [0-9]+, column [0-9]+");
  return std::regex_match(message, form);
}

// libzip's texts, each possibly followed by ": " and the system's or zlib's detail.
bool is_zip_failure(std::string_view message) {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> all;
    for (int code = 1; code < 64; ++code) {
      zip_error_t error;
      zip_error_init_with_code(&error, code);
      const std::string_view text = zip_error_strerror(&error);
      all.emplace_back(text.substr(0, text.find(": ")));
      zip_error_fini(&error);
    }
    return all;
  }();
  for (const std::string& text : texts) {
    if (message == text || message.starts_with(text + ": ")) return true;
  }
  return false;
}

Result<std::string> read_archive(std::string_view bytes) {
  const int fd = memfd_create("docx", MFD_CLOEXEC);
  require(fd >= 0);
  require(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  require(lseek(fd, 0, SEEK_SET) == 0);
  return read_docx_text_from_fd(fd, kMemberLimit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool xml_only = (data[0] & 1) != 0;
  const Result<std::string> text = xml_only ? document_xml_text(rest) : read_archive(rest);
  if (text) {
    // Raw text is passed through as written: UTF-8 whenever the member was.
    require(!xml_only || !is_valid_utf8(rest) || is_valid_utf8(*text));
    require(xml_only || is_valid_utf8(*text));
    return 0;
  }
  if (text.error().is<IoError>()) {
    require(!xml_only);
    return 0;
  }
  const CodedError* failure = text.error().get<CodedError>();
  require(failure != nullptr && failure->code == kParseFailed);
  if (xml_only) {
    require(is_xml_failure(failure->message));
    return 0;
  }
  require(failure->message == kDocxMemberNotFound ||
          failure->message == "word/document.xml is larger than 1 MiB" || is_xml_failure(failure->message) ||
          is_zip_failure(failure->message));
  return 0;
}
