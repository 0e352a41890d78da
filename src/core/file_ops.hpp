// File operations shared by the start-up clean-up, the backup, the restore and the downloads.
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace orvek {

// Overwrites a regular file with zeros up to its current length, flushes it to stable
// storage and deletes it, so a plaintext copy leaves nothing readable behind. Nothing at
// the path: success. A symbolic link or any other non-regular entry is unlinked without
// being written; the file is opened without following links and without blocking, and
// checked again once open. A failed write or flush returns the error and keeps the file.
Status wipe_file(const std::filesystem::path& path);

// Creates `path` and its missing parents, each new directory with mode 0700 whatever the
// umask, so what the program keeps there is its user's alone. Directories already there
// keep their modes. Fails as std::filesystem::create_directories does.
Status create_private_directories(const std::filesystem::path& path);

// Sets an existing directory (not a link) to mode 0700; anything else is left alone.
void make_directory_private(const std::filesystem::path& path);

// Renames already done, in order, each (from, to).
using MoveList = std::vector<std::pair<std::filesystem::path, std::filesystem::path>>;

// Renames each `to` back to its `from`, the last move first. A failing rename is skipped
// and the next one still tried.
void undo_renames(const MoveList& moves);

// Writes every byte to the descriptor, retrying short and interrupted writes.
Status write_all(int fd, std::string_view bytes);

// Flushes an open file or directory to stable storage, retrying when interrupted.
Status sync_file(int fd);

// Flushes a file or a directory (links followed) to stable storage: a file's bytes before
// it is renamed into place, a directory's entries after a rename in it.
Status sync_path(const std::filesystem::path& path);

// Writes `bytes` to a fresh temporary file beside `target` (mode 0600, created without
// following a link), flushes it, renames it over `target` and flushes the directory. A
// link at `target` is replaced, never written through. When the write, flush or rename
// fails the temporary file is removed and `target` is as it was.
Status replace_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace orvek
