// Swapping a newly unpacked engine into the profile's engine directory: the new files
// are gathered in a fresh incoming directory beside it, and the previous engine is kept
// aside until the new one is in place.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

#include "core/error.hpp"

namespace orvek::models {

// Renames `from` to `to`; the error is empty on success.
using DirectoryRename = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;

// std::filesystem::rename.
std::error_code rename_directory(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies the server, its shared libraries and licence files from `source` (its own
// entries only) into ".<name>.incoming" beside `engine_dir`, writes VERSION, then moves
// `engine_dir` to ".<name>.backup", the incoming directory to `engine_dir`, and removes
// the backup. When the second move fails the backup is moved back. `rename` performs the
// two moves and the move back.
Status replace_engine_dir(const std::filesystem::path& source, const std::filesystem::path& engine_dir,
                          std::string_view version, const DirectoryRename& rename = rename_directory);

// Whether an entry of the unpacked release belongs in the engine directory, by its name.
bool is_engine_file_name(std::string_view name);

}  // namespace orvek::models
