// The checks of the engine archive's listings, made before anything is extracted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace orvek::models {

// True for a relative name made of ordinary components (and "."): no root, no drive
// prefix, no "..", no NUL, backslashes read as slashes.
bool is_safe_archive_entry(std::string_view name);

// The lines of a listing split at line feeds, without an empty line after the last one.
std::vector<std::string_view> listing_lines(std::string_view text);

// Every line of the name listing ("tar -tf") must be a safe entry; otherwise
// `engine_integrity` "archive entry escapes the install directory".
Status check_entry_listing(std::string_view listing);

// No line of the long listing ("tar -tvf") may show a symbolic link (mode beginning with
// "l", or a " -> " target); otherwise `engine_integrity` "archive contains a symbolic link".
Status check_long_listing(std::string_view listing);

}  // namespace orvek::models
