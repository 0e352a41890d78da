/*
 * Reads the text of a DOCX file. The file is opened as a regular file and its descriptor is handed
 * to libzip; the member named by kDocumentXmlMember is located and inflated under a size limit,
 * checked for UTF-8, and passed to document_xml_text. Archive and format problems become
 * parse_failed errors, while read failures become I/O errors: system codes keep their errno, and
 * libzip's own codes go through a dedicated error category.
 */
#include "rag/docx_text.hpp"

#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "core/regular_file.hpp"
#include "core/text.hpp"
#include "rag/document_xml.hpp"
#include "rag/extract_errors.hpp"

namespace orvek::rag {

namespace {

// libzip's own error codes as std::error_code, for read failures that are not the system's.
class ZipErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "zip"; }
  std::string message(int code) const override {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // The text belongs to the zip_error_t, so it is copied into a string before zip_error_fini
    // releases it.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
  }
};

const std::error_category& zip_category() {
  static const ZipErrorCategory category;
  return category;
}

CommandError parse_failed(std::string message) { return coded_error(kParseFailed, std::move(message)); }

CommandError zip_failure(zip_error_t* error) { return parse_failed(zip_error_strerror(error)); }

CommandError read_failure(const zip_error_t* error) {
  // ZIP_ET_SYS marks the code as an errno value; any other type is reported under libzip's own
  // code.
  if (zip_error_system_type(error) == ZIP_ET_SYS) {
    return io_error_from_errno(zip_error_code_system(error));
  }
  return io_error(std::error_code(zip_error_code_zip(error), zip_category()));
}

struct ArchiveDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct MemberClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// The member's bytes, counted as they are inflated, so that a small archive cannot
// expand beyond the limit in memory.
Result<std::string> read_member(zip_file_t* member, std::size_t limit) {
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    // Never asks for more than one byte beyond the limit, so holding limit+1 bytes proves the
    // member too large without inflating further. With a limit of 10 and 8 bytes held, at most 3
    // are requested.
    const std::size_t wanted = std::min(sizeof buffer, limit + 1 - bytes.size());
    const zip_int64_t got = zip_fread(member, buffer, wanted);
    if (got < 0) {
      return Unexpected(read_failure(zip_file_get_error(member)));
    }
    if (got == 0) {
      return bytes;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > limit) {
      // limit >> 20 states the limit in whole MiB, rounded down.
      return Unexpected(parse_failed(fmt::format("{} is larger than {} MiB", kDocumentXmlMember, limit >> 20)));
    }
  }
}

}  // namespace

Result<std::string> read_docx_text_from_fd(int fd, std::size_t member_limit) {
  int code = ZIP_ER_OK;
  std::unique_ptr<zip_t, ArchiveDiscard> archive(zip_fdopen(fd, 0, &code));
  // The archive did not take the descriptor, so it is closed here; once an archive exists,
  // zip_discard closes it along with the archive.
  if (!archive) {
    ::close(fd);
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    CommandError failure = zip_failure(&error);
    zip_error_fini(&error);
    return Unexpected(std::move(failure));
  }
  const zip_int64_t index = zip_name_locate(archive.get(), std::string(kDocumentXmlMember).c_str(), 0);
  if (index < 0) {
    return Unexpected(parse_failed(std::string(kDocxMemberNotFound)));
  }
  std::unique_ptr<zip_file_t, MemberClose> member(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(index), 0));
  if (!member) {
    return Unexpected(zip_failure(zip_get_error(archive.get())));
  }
  auto xml = read_member(member.get(), member_limit);
  if (!xml) {
    return Unexpected(std::move(xml.error()));
  }
  // Member and archive are released before the XML is walked, so the descriptor is not held while
  // parsing.
  member.reset();
  archive.reset();
  // Invalid bytes are reported as EILSEQ before the parser, which is created for UTF-8 only, ever
  // sees them.
  if (!is_valid_utf8(*xml)) {
    return Unexpected(io_error_from_errno(EILSEQ));
  }
  return document_xml_text(*xml);
}

Result<std::string> read_docx_text(const std::filesystem::path& path, std::size_t member_limit) {
  auto file = open_regular_file(path);
  if (!file) {
    return Unexpected(std::move(file.error()));
  }
  // release() hands ownership of the descriptor to read_docx_text_from_fd, which closes it on both
  // its failure and its success paths.
  return read_docx_text_from_fd(file->release(), member_limit);
}

}  // namespace orvek::rag
