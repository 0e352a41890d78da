/*
 * Holds the two setup checks: the shell's data directory must resolve to the profile root, and
 * storage is guarded according to the profile's kind. For development and test, only the database
 * path is checked against the production directory. For production, the root, models and logs are
 * created and then every listed directory is made private.
 */
#include "app/setup_guards.hpp"

#include <fmt/format.h>

#include "core/file_ops.hpp"
#include "core/os_directories.hpp"
#include "core/paths.hpp"

namespace orvek {

Status check_shell_data_directory(const std::filesystem::path& shell_data_dir, const Profile& profile) {
  if (same_resolved_path(shell_data_dir, profile.root)) return {};
  return std::unexpected(message_error(fmt::format("the shell's data directory {} does not match the resolved {} profile {}",
                                                   path_display(shell_data_dir), profile.name,
                                                   path_display(profile.root))));
}

Status guard_profile_storage(const Profile& profile, std::string_view identifier, const Environment& env) {
  const ProfileLayout& layout = profile.layout;
  if (profile.kind != ProfileKind::production) {
    auto production = os_data_directory(identifier, env);
    if (!production) return std::unexpected(production.error());
    // The database path is tested rather than the root, so a profile whose database alone lies
    // below production is still refused.
    if (normalized_starts_with(layout.database_file, *production)) {
      return std::unexpected(message_error(std::string(kDatabaseInsideProduction)));
    }
    return {};
  }
  for (const std::filesystem::path* directory : {&layout.root_dir, &layout.models_dir, &layout.log_dir}) {
    if (auto created = create_private_directories(*directory); !created) return created;
  }
  // The user's data is theirs alone, also in a profile an earlier version laid out.
  for (const std::filesystem::path* directory : {&layout.root_dir, &layout.config_dir, &layout.cache_dir,
                                                 &layout.log_dir, &layout.local_dir, &layout.documents_dir,
                                                 &layout.models_dir, &layout.engine_dir}) {
    // The outcome is not checked here, so a directory that cannot be changed does not stop setup.
    make_directory_private(*directory);
  }
  return {};
}

}  // namespace orvek
