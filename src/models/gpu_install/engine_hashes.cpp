/*
 * Supplies trusted SHA-256 digests for engine assets from a manifest compiled into the program.
 * The manifest is parsed once into a function-local static. trusted_engine_digest looks up an
 * asset name in a given assets object and accepts only a 64-character hexadecimal string, so a
 * missing, non-string or malformed entry becomes an engine_integrity error.
 */
#include "models/gpu_install/engine_hashes.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "models/embedded_data.hpp"
#include "models/gpu_install/install_texts.hpp"

namespace orvek::models {

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

const nlohmann::json& engine_hash_manifest() {
  // The compiled-in file is part of the program and always parses.
  static const nlohmann::json assets = nlohmann::json::parse(embedded::engine_hashes_text).at("assets");
  return assets;
}

Result<std::string> trusted_engine_digest(const nlohmann::json& assets, std::string_view asset_name) {
  if (assets.is_object()) {
    auto found = assets.find(std::string(asset_name));
    if (found != assets.end() && found->is_string()) {
      const auto& digest = found->get_ref<const std::string&>();
      // Either letter case passes here; no normalisation is applied.
      if (digest.size() == 64 && std::ranges::all_of(digest, is_hex_digit)) return digest;
    }
  }
  return std::unexpected(coded_error(kEngineIntegrityCode, fmt::format(kNoTrustedDigestMessage, asset_name)));
}

}  // namespace orvek::models
