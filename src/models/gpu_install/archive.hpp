// The downloaded engine archive: its digest check, its listing and extraction under
// strict checks, and the checks of what was extracted.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace orvek::models {

inline constexpr std::size_t kEngineHashBuffer = 64 * 1024;

// Reads the archive once through a 64 KiB buffer and compares its SHA-256 with
// `expected` (trimmed, ASCII case ignored). An unreadable archive, or one that does not
// match, is deleted and refused with `engine_integrity`.
Status hash_engine_archive(const std::filesystem::path& archive, std::string_view expected);

// Lists the archive twice with tar (names, then the long form), refusing unsafe names and
// symbolic links, then creates `staging` and extracts into it, and checks the result with
// verify_extracted_engine.
Status extract_engine_archive(const std::filesystem::path& archive, const std::filesystem::path& staging);

// Walks the extracted tree: no entry may be a symbolic link or resolve outside it.
Status verify_extracted_engine(const std::filesystem::path& staging);

// The first file named `name` (exactly) in a depth-first walk in listing order, where a
// directory is searched before the entries after it are looked at.
std::optional<std::filesystem::path> find_file_named(const std::filesystem::path& directory, std::string_view name);

// True when `path`, resolved, begins with `directory`, resolved, component by component
// (the directory itself included); false when either cannot be resolved.
bool is_inside_dir(const std::filesystem::path& directory, const std::filesystem::path& path);

}  // namespace orvek::models
