/*
 * Copies a resolved profile's name and layout directories into the flat ProfilePaths record that
 * setup hands on, turning the name into an owned string.
 */
#include "app/profile_paths.hpp"

namespace orvek {

ProfilePaths profile_paths(const Profile& profile) {
  const ProfileLayout& layout = profile.layout;
  return ProfilePaths{
      .profile_name = std::string(profile.name),
      .root_dir = layout.root_dir,
      .database_file = layout.database_file,
      .models_dir = layout.models_dir,
      .models_read_dir = layout.models_read_dir,
      .log_dir = layout.log_dir,
      .cache_dir = layout.cache_dir,
      .documents_dir = layout.documents_dir,
      .config_dir = layout.config_dir,
      .catalog_file = layout.catalog_file,
  };
}

}  // namespace orvek
