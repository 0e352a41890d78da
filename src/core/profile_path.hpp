// The lexical check of a profile path (ORVEK_DATA_DIR, ORVEK_MODELS_READ_DIR, the
// production directory): absolute, no escape above the root, no NUL, "." and repeated
// separators removed, ".." applied. Nothing on disk is consulted.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace orvek {

// Fails with a message error naming the problem ("profile path is empty", ...).
Result<std::filesystem::path> validate_profile_path(std::string_view text);

}  // namespace orvek
