// Addresses as the logs may hold them: the scheme and the host alone. The rest of an address
// the page was refused (its path, query or fragment, or the recipient of a mail link) may
// carry what a reply was made to leak, and the logs are plain text.
#pragma once

#include <string>
#include <string_view>

namespace orvek::shell {

// "scheme://host" ("[...]" around an IPv6 host), "scheme:" without a host, or
// "an unreadable address".
std::string address_for_log(std::string_view address);

}  // namespace orvek::shell
