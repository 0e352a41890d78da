// Host names with characters beyond ASCII, turned into their ASCII (Punycode) form by
// UTS #46 as URL parsers do it: non-transitional, with the bidi and joiner checks, without
// the hyphen and DNS-length checks. ICU does the work, never the locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvek::web_search {

// None when the name is not valid UTF-8 or breaks a UTS #46 rule.
std::optional<std::string> domain_to_ascii(std::string_view host);

}  // namespace orvek::web_search
