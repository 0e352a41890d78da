// Why web search did not fetch a URL, each reason shown by its word.
#pragma once

#include <string_view>

#include <fmt/format.h>

namespace orvek::web_search {

enum class FetchRefusal {
  malformed,           // "malformed": no URL, no host, no port, or an answer neither success nor redirect
  scheme,              // "scheme": neither http nor https
  credentials,         // "credentials": a user name or password in the URL
  local_name,          // "local-name": a local host name, or a number that spells a non-public IPv4 address
  private_address,     // "private-address": a literal or resolved address that is not public
  dns_failed,          // "dns-failed": no address in time, or the transfer failed
  downgrade,           // "downgrade": plain HTTP reached by a redirect from HTTPS
  too_many_redirects,  // "too-many-redirects"
};

// The refusal's word.
std::string_view fmt_fetch_refusal(FetchRefusal refusal);

}  // namespace orvek::web_search

template <>
struct fmt::formatter<orvek::web_search::FetchRefusal> : fmt::formatter<std::string_view> {
  auto format(orvek::web_search::FetchRefusal refusal, fmt::format_context& context) const {
    return fmt::formatter<std::string_view>::format(orvek::web_search::fmt_fetch_refusal(refusal), context);
  }
};
