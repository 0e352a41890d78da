/*
 * Resolves per-user base directories from an Environment by the XDG rules, with one shared helper
 * choosing between the XDG variable and a default under HOME. The data directory reports failure
 * as a message error, while the config and cache directories return none. The temp directory
 * always yields a path, and the one-argument data overload reads the current process environment.
 */
#include "core/os_directories.hpp"

#include <optional>

namespace orvek {

namespace {

// An XDG value counts only when it starts with '/', so an empty or relative value falls through to
// HOME. HOME is taken when non-empty but is not checked for being absolute; with XDG_DATA_HOME
// unset and HOME=/home/u the data base is /home/u/.local/share.
std::optional<std::filesystem::path> xdg_base(const Environment& env, std::string_view variable,
                                              std::string_view home_relative) {
  if (const auto value = env.get(variable); value && value->starts_with('/')) {
    return std::filesystem::path(*value);
  }
  if (const auto home = env.get("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / home_relative;
  }
  return std::nullopt;
}

}  // namespace

Result<std::filesystem::path> os_data_directory(std::string_view identifier, const Environment& env) {
  if (auto base = xdg_base(env, "XDG_DATA_HOME", ".local/share")) {
    // The identifier is joined with path's / operator, which replaces the base entirely if the
    // identifier is itself absolute.
    return *base / identifier;
  }
  return Unexpected(message_error(std::string(kDataDirectoryUnavailable)));
}

Result<std::filesystem::path> os_data_directory(std::string_view identifier) {
  return os_data_directory(identifier, Environment::from_process());
}

std::optional<std::filesystem::path> os_config_directory(std::string_view identifier, const Environment& env) {
  if (auto base = xdg_base(env, "XDG_CONFIG_HOME", ".config")) {
    return *base / identifier;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> os_cache_directory(std::string_view identifier, const Environment& env) {
  if (auto base = xdg_base(env, "XDG_CACHE_HOME", ".cache")) {
    return *base / identifier;
  }
  return std::nullopt;
}

std::filesystem::path system_temp_directory(const Environment& env) {
  if (const auto value = env.get("TMPDIR"); value && !value->empty()) {
    return std::filesystem::path(*value);
  }
  // Unlike the XDG bases, TMPDIR is taken even when relative.
  return "/tmp";
}

}  // namespace orvek
