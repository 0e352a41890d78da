// The staged copy behind a model import: the bytes go to a temporary file in the
// destination's directory, held locked while it is written, and replace the destination
// by one rename.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace orvek::models {

// Copies the bytes and the permission bits of `source` (links followed) to `destination`,
// creating or replacing it at once. A source that is not a regular file (a directory, a
// device, a named pipe) is refused as open_regular_file refuses it, before anything is
// read. On failure the destination is untouched and the temporary file is gone.
Status copy_into_place(const std::filesystem::path& source, const std::filesystem::path& destination);

// Deletes the temporary files in `dir` that no running import holds (those a crash left).
void sweep_stale_import_files(const std::filesystem::path& dir);

// True for a name that copy_into_place uses for its temporary files.
bool is_import_staging_name(std::string_view name);

}  // namespace orvek::models
