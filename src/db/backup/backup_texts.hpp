// The texts backup and restore fail with. Inside the archive, snapshot and swap code a
// failure is a plain text that is itself a code or begins with one; the two commands turn
// it into a coded error with restore_error_code.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace orvek::db::backup {

inline constexpr std::string_view kPasswordRequired = "password_required";
inline constexpr std::string_view kCorruptBackup = "corrupt_backup";
inline constexpr std::string_view kUnsupportedBackup = "unsupported_backup";
inline constexpr std::string_view kInvalidPassword = "invalid_password";
inline constexpr std::string_view kBackupFailed = "backup_failed";
inline constexpr std::string_view kRestoreBusy = "restore_busy";
inline constexpr std::string_view kExistingData = "existing_data";
inline constexpr std::string_view kRestoreRecoveryPresent = "restore_recovery_present";
inline constexpr std::string_view kRestoreFailed = "restore_failed";
inline constexpr std::string_view kBackupInsideProfile = "backup_inside_profile";

inline constexpr std::string_view kProductionUnresolvedForBackup =
    "the production profile could not be resolved, so the backup was refused";
inline constexpr std::string_view kInsideProductionProfile =
    "refusing to read or write a backup inside the production profile";
inline constexpr std::string_view kSnapshotInsideProductionProfile =
    "refusing to write a backup snapshot inside the production profile";
inline constexpr std::string_view kOverOwnDatabase =
    "refusing to write a backup over the profile's own database or key";

// The error text's code: the seven bare codes by whole text, then "restore_failed..." by
// prefix, then "...inside the production profile..." anywhere, else backup_failed.
std::string_view restore_error_code(std::string_view text);

// The coded error with restore_error_code of the text as its code and the text as message.
CommandError backup_error(std::string text);

}  // namespace orvek::db::backup
