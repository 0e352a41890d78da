// The guard the restore runs before it migrates or seals a database file: never touch a
// file of the production profile from elsewhere.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvek::db {

inline constexpr std::string_view kProductionUnresolved =
    "the production profile could not be resolved, so migration was refused";

// `production_root` is the production profile's root (the OS data directory joined with
// com.orvekchat.app) or the reason it could not be resolved. Fails when the path lies
// below that root or names the root itself.
std::expected<void, std::string> refuse_production_migration(
    const std::filesystem::path& path, const std::expected<std::filesystem::path, std::string>& production_root);

}  // namespace orvek::db
