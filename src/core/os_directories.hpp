// Where the operating system keeps per-user data, configuration, caches and temporary
// files, by the XDG rules: an XDG_* variable counts only when set, non-empty and
// absolute; otherwise the default below HOME.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/environment.hpp"
#include "core/error.hpp"

namespace orvek {

inline constexpr std::string_view kDataDirectoryUnavailable =
    "the operating system data directory is unavailable; refusing to guess a profile";

// XDG_DATA_HOME (or HOME/.local/share) joined with the identifier; kDataDirectoryUnavailable
// when neither gives a directory.
Result<std::filesystem::path> os_data_directory(std::string_view identifier, const Environment& env);
Result<std::filesystem::path> os_data_directory(std::string_view identifier);

// XDG_CONFIG_HOME (or HOME/.config) and XDG_CACHE_HOME (or HOME/.cache) joined with the
// identifier; nothing when neither variable gives a directory.
std::optional<std::filesystem::path> os_config_directory(std::string_view identifier, const Environment& env);
std::optional<std::filesystem::path> os_cache_directory(std::string_view identifier, const Environment& env);

// TMPDIR when set and non-empty, else /tmp.
std::filesystem::path system_temp_directory(const Environment& env);

}  // namespace orvek
