/*
 * Turns the plain failure texts of the backup, snapshot and swap code into coded command errors,
 * keeping the whole text as the message.
 */
#include "db/backup/backup_texts.hpp"

#include <array>

namespace orvek::db::backup {

std::string_view restore_error_code(std::string_view text) {
  static constexpr std::array kWholeTextCodes = {kRestoreBusy,      kExistingData,      kCorruptBackup,
                                                 kInvalidPassword,  kPasswordRequired,  kUnsupportedBackup,
                                                 kRestoreRecoveryPresent};
  for (const std::string_view code : kWholeTextCodes) {
    if (text == code) {
      return code;
    }
  }
  // Covers the swap's "restore_failed: ..." texts, such as "restore_failed: the restored database
  // did not reopen", which carry a reason after the code.
  if (text.starts_with(kRestoreFailed)) {
    return kRestoreFailed;
  }
  // Matches both kInsideProductionProfile and kSnapshotInsideProductionProfile;
  // kProductionUnresolvedForBackup lacks the phrase and ends as backup_failed.
  if (text.find("inside the production profile") != std::string_view::npos) {
    return kBackupInsideProfile;
  }
  return kBackupFailed;
}

CommandError backup_error(std::string text) {
  const std::string_view code = restore_error_code(text);
  return coded_error(code, std::move(text));
}

}  // namespace orvek::db::backup
