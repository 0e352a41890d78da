// The opener's address scope: only mailto:, tel:, http:// and https:// addresses leave the
// program, and only after they parse as addresses.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace orvek::shell {

// A mail program takes its link as one argument of its command line: a longer mail link
// would fail there, or reach it cut.
inline constexpr std::size_t kMaxMailLinkBytes = 8192;

// "url {} is not allowed by the opener scope"
std::string opener_refusal_text(std::string_view url);

// True for a mail link longer than kMaxMailLinkBytes, whose refusal says so without
// quoting it.
bool is_overlong_mail_link(std::string_view url);

// The address as it will be handed to the system (parsed and re-serialised), or the refusal
// text. Schemes compare without ASCII case; http and https need a host. A mail link keeps
// only its plain addresses (decoded, then encoded again) and its first subject and body
// fields without line breaks or NULs, and must hold at most kMaxMailLinkBytes.
std::expected<std::string, std::string> checked_opener_url(std::string_view url);

// True for the schemes whose links the window hands to the system handler.
bool is_external_link_scheme(std::string_view scheme);

}  // namespace orvek::shell
