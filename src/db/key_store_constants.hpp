// The key file's fixed names and every text the key store answers with. Key-store failures
// are plain texts: start-up ends with them and the restore maps them to its own codes.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvek::db {

inline constexpr std::string_view kKeyFileName = "db-key.dpapi";
// Nine bytes, written unterminated at the start of the file and compared with memcmp over exactly
// that length.
inline constexpr std::string_view kKeyFileMagic = "ORVEKKEY1";
// The magic and at least 32 sealed bytes.
inline constexpr std::size_t kKeyFileMinimumSize = 41;

// The four texts ending in ": " are prefixes; the operating system's or filesystem's reason is
// appended after each of them.
inline constexpr std::string_view kKeyReadFailed = "could not read the encryption key: ";
inline constexpr std::string_view kKeyWriteFailed = "could not write the encryption key: ";
inline constexpr std::string_view kKeyDeleteFailed = "could not delete the encryption key: ";
inline constexpr std::string_view kKeyDirectoryFailed = "could not create the key directory: ";
// Returned when the file is shorter than the minimum or lacks the magic; no keyring call is made
// in that case.
inline constexpr std::string_view kKeyFileCorrupt =
    "the encryption key file is corrupt, so the database was not opened";
// Returned only when no regular key file exists beside an existing database; no new key is made in
// that case.
inline constexpr std::string_view kKeyMissing =
    "the encryption key is missing, so the existing database was not opened or replaced";

inline constexpr std::string_view kKeyringMissingItem =
    "the database key is not in the system keyring, so the database was not opened";
inline constexpr std::string_view kKeyringUnavailableUnseal =
    "the system keyring is locked or not running, so the database key could not be unsealed";
inline constexpr std::string_view kKeyringUnavailableSeal =
    "the system keyring is locked or not running, so a database key was not stored";
inline constexpr std::string_view kKeyringUnavailableForget =
    "the system keyring is locked or not running, so the database key was not removed from it";
inline constexpr std::string_view kSealedKeyUnreadable =
    "the encryption key file is not in a form this program reads, so the database was not opened";
inline constexpr std::string_view kSealedKeyMismatch =
    "the encryption key file does not match its keyring item, so the database was not opened";
// Returned by new_database_key when RAND_bytes fails.
inline constexpr std::string_view kRandomFailedNewKey =
    "the secure random generator failed, so no database key was made";
inline constexpr std::string_view kRandomFailedSeal =
    "the secure random generator failed, so a database key was not stored";
inline constexpr std::string_view kSealFailed = "the database key could not be sealed";

}  // namespace orvek::db
