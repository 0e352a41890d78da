// The guards that keep backup files and plaintext copies out of the production profile's
// data directory, whatever profile the program runs under.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace orvek::db::backup {

// The production profile's root (the OS data directory joined with com.orvekchat.app), or
// the reason it could not be determined.
using ProductionRoot = std::expected<std::filesystem::path, std::string>;

// True when the path names the root or lies below it; the unresolved root is the error
// kProductionUnresolvedForBackup.
std::expected<bool, std::string> inside_production_profile(const std::filesystem::path& path,
                                                           const ProductionRoot& production_root);

// kInsideProductionProfile when the path is inside; the unresolved root passes through.
std::expected<void, std::string> guard_backup_path(const std::filesystem::path& path,
                                                   const ProductionRoot& production_root);

}  // namespace orvek::db::backup
