/*
 * Converts a host name to ASCII through one process-wide ICU UTS #46 converter, created on first
 * use. If creating it fails, every conversion gives none. After a conversion, any reported error
 * outside the ignored set refuses the name.
 */
#include "web_search/domain_to_ascii.hpp"

#include <unicode/uidna.h>

#include <cstdint>

namespace orvek::web_search {

namespace {

// What URL parsers leave unchecked (CheckHyphens and VerifyDnsLength are off).
constexpr std::uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

const UIDNA* uts46() {
  // A function-local static is initialised once, even under concurrent first calls, so all callers
  // share one handle or one null.
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* created = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
    return U_SUCCESS(status) ? created : nullptr;
  }();
  return instance;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view host) {
  const UIDNA* idna = uts46();
  if (idna == nullptr) return std::nullopt;
  // Four bytes per input byte plus 64 is only a first guess. On overflow ICU returns the length it
  // needs, the buffer is resized to it, and the second attempt fits.
  std::string out(host.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(idna, host.data(), static_cast<int32_t>(host.size()), out.data(),
                                                  static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    // Errors in kIgnoredErrors pass, so a label such as "-abc-" still converts; a bidi or joiner
    // error refuses the name.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

}  // namespace orvek::web_search
