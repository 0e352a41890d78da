/*
 * Runs the start-up steps in the order later ones need: resolve the profile, clean stale staging,
 * prepare its directories, compute the shell's directories, then store the profile in the cell.
 * Storing comes last, so any failure before it leaves the cell empty.
 */
#include "app/profile_startup.hpp"

#include "app/profile_cell.hpp"
#include "app/profile_directories.hpp"
#include "app/profile_resolution.hpp"
#include "app/shell_directories.hpp"
#include "app/stale_staging_cleanup.hpp"
#include "core/file_ops.hpp"
#include "core/logging.hpp"
#include "core/os_directories.hpp"

namespace orvek {

Result<StartedProfile> prepare_profile(std::string_view identifier, const Environment& env) {
  auto profile = resolve_profile(env, identifier);
  if (!profile) {
    return Unexpected(std::move(profile.error()));
  }
  // Cleanup runs before directory preparation and returns nothing, so a cleanup problem never
  // stops start-up.
  clean_stale_staging(profile->layout, system_temp_directory(env));
  if (auto prepared = prepare_profile_directories(*profile); !prepared) {
    return Unexpected(std::move(prepared.error()));
  }
  StartedProfile started{
      .profile = *profile,
      .directories = shell_directories_for(*profile, identifier, env),
  };
  if (profile->kind == ProfileKind::production) {
    // Outside the root: made the user's alone before WebKit keeps anything below them.
    // When they cannot be made, WebKit tries again itself, as before.
    static_cast<void>(create_private_directories(started.directories.config));
    static_cast<void>(create_private_directories(started.directories.cache));
  }
  // The profile is moved into the cell only after started has taken its own copy.
  set_profile(std::move(*profile));
  return started;
}

void start_logging(const StartedProfile& started) {
  init_logging({started.directories.log / kShellLogFileName, started.profile.layout.log_dir / kProfileLogFileName});
}

}  // namespace orvek
