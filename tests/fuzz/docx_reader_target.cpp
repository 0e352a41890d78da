// Fuzz target for the DOCX reader and the decomposition of the text it gives.
//
// The first input byte picks what the rest is:
//   even: a whole .docx file, read through a descriptor as a file on disk would be;
//   odd:  the bytes of "word/document.xml", straight into the XML walk.
// Whatever the input, the reader must return UTF-8 text or fail with one of its specified
// outcomes: parse_failed with libzip's text, the member-not-found text, the size-limit
// text or expat's text with its position; or an input/output error.
// The text's decomposition, as extraction stores it, must be in NFKD with no run of more
// than 30 non-starters, the whole form or nothing within a limit, and, but for the
// grapheme joiners it puts into longer runs, the NFKD form ICU gives the whole text.
#include <sys/mman.h>
#include <unistd.h>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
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

// ICU's NFKD of the whole text in one call. Its time grows with the square of a run of
// marks, so it serves as the reference for short texts only.
constexpr std::size_t kLongestReference = 16384;

std::string icu_nfkd(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKDInstance(status);
  std::string out;
  normalizer->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))),
                        status)
      .toUTF8String(out);
  require(U_SUCCESS(status));
  return out;
}

bool is_nfkd(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKDInstance(status);
  const bool normalised = normalizer->isNormalized(
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))), status);
  return U_SUCCESS(status) && normalised;
}

std::size_t longest_run_of_non_starters(std::string_view text) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = decode_utf8_at(text, at);
    at += c.length;
    run = u_getCombiningClass(static_cast<UChar32>(c.scalar)) != 0 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

std::string without_joiners(std::string_view text) { return replace_all(text, "\u034F", ""); }

void check_decomposition(const std::string& text) {
  const std::string form = nfkd(text);
  require(is_valid_utf8(form) && is_nfkd(form) && longest_run_of_non_starters(form) <= 30);
  require(nfkd_within(text, form.size()) == form);
  require(form.empty() || !nfkd_within(text, form.size() - 1).has_value());
  if (text.size() > kLongestReference) return;
  const std::string valid = lossy_utf8(text);
  const std::string reference = icu_nfkd(valid);
  if (longest_run_of_non_starters(reference) <= 30) {
    require(form == reference);
  } else {
    require(icu_nfkd(without_joiners(form)) == icu_nfkd(without_joiners(valid)));
  }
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
    check_decomposition(*text);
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
