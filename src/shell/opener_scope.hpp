// The opener's address scope: only mailto:, tel:, http:// and https:// addresses leave the
// program, and only after they parse as addresses.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvek::shell {

// "url {} is not allowed by the opener scope"
std::string opener_refusal_text(std::string_view url);

// The address as it will be handed to the system (parsed and re-serialised; a mailto
// address keeps only its addresses and its first subject and body fields), or the refusal
// text. Schemes compare without ASCII case; http and https need a host.
std::expected<std::string, std::string> checked_opener_url(std::string_view url);

// True for the schemes whose links the window hands to the system handler.
bool is_external_link_scheme(std::string_view scheme);

}  // namespace orvek::shell
