// The update manifest the update servers publish:
//   {"version": "<SemVer>", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<Base64 .minisig>"}}}
// `notes` and `pub_date` are optional; keys the reader does not know are ignored, a key
// named twice anywhere is refused.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "updater/semver.hpp"

namespace orvek::updater {

inline constexpr std::string_view kPlatformKey = "linux-x86_64";

struct Manifest {
  std::string version;  // as written; the signature must name exactly this
  SemVer parsed_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // of the package, https
  std::string signature;  // Base64 of the package's .minisig text
  nlohmann::ordered_json raw;  // the whole manifest as received
};

// The manifest, or a text saying what is wrong with it.
std::expected<Manifest, std::string> read_manifest(std::string_view body);

}  // namespace orvek::updater
