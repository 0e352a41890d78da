// The path tests that the program's file-system safety rests on: is this a symbolic link,
// a plain file, the same place as that one, strictly below it. They never fail: unreadable
// metadata counts as "not a link", "not a file", "not existing".
//
// Comparisons are component by component; repeated separators and "." components are
// ignored, so /a//b/. and /a/b are the same.
#pragma once

#include <filesystem>
#include <string>

namespace orvek {

// The path itself (not followed) is a symbolic link, dangling or not.
bool is_reparse_point(const std::filesystem::path& path);

// A regular file once links are followed, and not itself a symbolic link.
bool is_plain_file(const std::filesystem::path& path);

// The path without a leading "\\?\" verbatim prefix. Bytes are kept as they are.
std::filesystem::path strip_verbatim_prefix(const std::filesystem::path& path);

// The path with links resolved as far as it exists. A tail that does not exist yet is
// applied lexically (its ".." included) to the resolved part, and what then exists is
// resolved again: a caller about to create the missing parents gets the place it will
// really write to.
std::filesystem::path normalize_components(const std::filesystem::path& path);

// True when `path` lies strictly below `base` once both are normalised; never for itself.
bool normalized_starts_with(const std::filesystem::path& path, const std::filesystem::path& base);

// True when both name the same location: by their canonical forms when both exist, else
// by their lexical forms.
bool same_resolved_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The path as UTF-8 text for messages, invalid sequences replaced.
std::string path_display(const std::filesystem::path& path);

}  // namespace orvek
