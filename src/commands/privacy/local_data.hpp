// The work behind the privacy page's two short commands: what the profile holds and
// whether it is encrypted, and the deletion of all chats and imported knowledge on
// confirmation. Sizes and deletions never follow a symbolic link.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "db/database_slot.hpp"

namespace orvek::commands {

// Sent by the page only after the user typed the confirmation word of their language; it
// is compared byte for byte. The page's copy must be this same text.
inline constexpr std::string_view kDeleteConfirmationToken = "delete-local-data";
static_assert(kDeleteConfirmationToken.size() == 17);

inline constexpr std::string_view kDeleteCancelledCode = "delete_cancelled";
inline constexpr std::string_view kDeleteCancelledMessage = "local data was not deleted";

// What the two commands read of the shared state.
struct LocalDataScope {
  db::DatabaseSlot& database;
  const std::atomic<bool>& database_encrypted;
  std::string_view profile_name;  // "production", "development" or "test"
  std::filesystem::path root_dir;
  std::filesystem::path cache_dir;
  std::filesystem::path log_dir;
};

// "windows-app-data", "development-profile" or "test-profile" for the profile's name.
std::string_view storage_label(std::string_view profile_name);

// Bytes of the files below the directory; links are neither followed nor counted, and the
// sum saturates. 0 for a link, a non-directory or an unreadable directory.
std::uint64_t directory_size(const std::filesystem::path& directory);

// Removes everything inside the directory except symbolic links (and the directories that
// still hold one); the directory itself stays. Failures are skipped.
void remove_tree_contents(const std::filesystem::path& directory);

// What `get_privacy_status` answers: databaseEncrypted, profileId, storageLabel,
// appDataBytes, lastBackupAt ("" when never set), in this order.
Result<nlohmann::ordered_json> privacy_status(const LocalDataScope& scope);

// What `delete_local_user_data` does: conversations (with their messages) and documents
// (with their chunks) go; assistants and settings stay; caches and logs are emptied.
Status delete_local_data(const LocalDataScope& scope, std::string_view confirmation);

}  // namespace orvek::commands
