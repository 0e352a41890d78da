// The trusted SHA-256 digests of the pinned engine release's assets, compiled in from
// catalog/engine-hashes.json.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace orvek::models {

// The manifest's "assets" object (asset file name -> digest text), parsed on first use
// and kept for the process.
const nlohmann::json& engine_hash_manifest();

// The digest that `assets` gives for `asset_name` when it is a text of exactly 64
// hexadecimal digits; otherwise the coded error `engine_integrity` "no trusted SHA-256
// for <asset name>".
Result<std::string> trusted_engine_digest(const nlohmann::json& assets, std::string_view asset_name);

}  // namespace orvek::models
