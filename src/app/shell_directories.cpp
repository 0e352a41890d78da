#include "app/shell_directories.hpp"

#include "core/os_directories.hpp"

namespace orvek {

shell::ShellDirectories shell_directories_for(const Profile& profile, std::string_view identifier,
                                              const Environment& env) {
  const ProfileLayout& layout = profile.layout;
  if (profile.kind != ProfileKind::production) {
    return {
        .config = layout.config_dir,
        .data = layout.root_dir,
        .local_data = layout.local_dir,
        .cache = layout.cache_dir,
        .log = layout.log_dir,
    };
  }
  // Without HOME the production root came from XDG_DATA_HOME; a missing XDG_CONFIG_HOME or
  // XDG_CACHE_HOME then falls back to the profile's own directories rather than a guess.
  return {
      .config = os_config_directory(identifier, env).value_or(layout.config_dir),
      .data = layout.root_dir,
      .local_data = layout.root_dir,
      .cache = os_cache_directory(identifier, env).value_or(layout.cache_dir),
      .log = layout.log_dir,
  };
}

}  // namespace orvek
