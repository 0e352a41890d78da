// Semantic versions (SemVer 2.0.0): reading the text strictly and comparing by precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers, none for a release
  std::string build;                     // after "+"; plays no part in precedence
};

// "MAJOR.MINOR.PATCH[-pre.release][+build]" with no leading "v", no leading zeros in
// numbers, no empty identifiers; anything else is nothing.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: numbers first, a pre-release below its release, pre-release identifiers
// compared in turn (numeric below alphanumeric, numbers by value, text in ASCII order, a
// shorter list below a longer one that begins with it); build metadata is ignored.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace orvek::updater
