// The first repair of a finished reply: citation markers and web links that point at
// nothing the reply cites are removed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvek::rag {

// What grounding needs of one citation of the reply.
struct CitationKey {
  std::uint64_t index = 0;
  std::optional<std::string> url;  // web citations only
};

// With no citation keys the reply as it is. Otherwise: a marker "[" 1-4 ASCII digits "]"
// is written back without leading zeros when its number is cited and removed when not;
// an http(s) link stays only when it and a cited url are a byte prefix of one another
// and have the same authority (so a cited address extended by a path stays, another host
// that merely starts with the cited one does not).
std::string remove_uncited_markers_and_links(std::string_view reply, std::span<const CitationKey> citations);

}  // namespace orvek::rag
