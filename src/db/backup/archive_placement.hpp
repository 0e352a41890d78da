// Putting a finished archive at the path the user chose. The archive is written and flushed
// in the work directory and renamed into place. Where that rename fails (the chosen path is
// on another file system) the archive is written to a partial file beside the chosen path,
// flushed, and renamed over it, so the chosen name never holds a cut archive: a crash
// leaves the earlier file there, or nothing. A partial file stays locked (flock, where the
// file system has locks) while its backup writes it; one that a crash left is removed by the
// next backup to that directory.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvek::db::backup {

inline constexpr std::string_view kBesidePartialPrefix = ".orvek-backup-";
inline constexpr std::string_view kBesidePartialSuffix = ".partial";

// Exactly ".orvek-backup-", 32 lower-case hexadecimal digits and ".partial".
bool is_beside_partial_name(std::string_view name);

// Removes from `directory` the partial files of backups that never finished: regular files
// of this user (never links) with exactly that name, which no running backup holds locked.
// Failures are ignored.
void remove_abandoned_partials(const std::filesystem::path& directory);

// Removes the abandoned partial files beside `path`, then renames `written` (the flushed
// archive in the work directory) to `path`; when that fails, writes `archive` beside `path`
// and renames it over `path` instead. A failure is the
// operating system's text, and leaves neither the partial file nor anything new at `path`.
std::expected<void, std::string> place_archive(const std::filesystem::path& written, std::string_view archive,
                                               const std::filesystem::path& path);

}  // namespace orvek::db::backup
