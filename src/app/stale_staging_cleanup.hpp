// Removes what an interrupted backup or restore left behind, at every start and before any
// database is opened: plaintext snapshots, partial archives, sealed copies with their side
// files, and staging directories. Database files are wiped (zeroed and flushed) before
// deletion. Files whose name contains "before-restore" stay for the restore recovery of the
// setup sequence.
// Links are never followed, and a staging directory another running instance still holds
// locked (DirectoryLock) is left alone. Every failure is ignored.
#pragma once

#include <filesystem>

#include "app/profile.hpp"

namespace orvek {

// `temp_dir` is the system temporary directory, where the production profile stages its
// backups and restores.
void clean_stale_staging(const ProfileLayout& layout, const std::filesystem::path& temp_dir);

}  // namespace orvek
