// The shell's five directories for a profile: in development and test they point into the
// profile; in production they are the shell's defaults, with the data directory the
// profile root.
#pragma once

#include <string_view>

#include "app/profile.hpp"
#include "core/environment.hpp"
#include "shell/directories.hpp"

namespace orvek {

// Production: configuration and cache in XDG_CONFIG_HOME and XDG_CACHE_HOME (HOME/.config,
// HOME/.cache) under the identifier, data and local data the profile root, logs in its
// `logs`. Development and test: `config`, the root, `local`, `caches` and `logs`.
shell::ShellDirectories shell_directories_for(const Profile& profile, std::string_view identifier,
                                              const Environment& env);

}  // namespace orvek
