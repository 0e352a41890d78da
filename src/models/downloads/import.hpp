// `import_model`: brings a GGUF file of the user's into the writable model directory under
// a key of its own, "custom-" and a cleaned form of the file's name.
//
// The copy is written under a temporary name that never lists as a model nor resumes as a
// download, made durable, and renamed into place: a half-copied file never shows, and a
// re-import never truncates a file that a running engine has mapped. A temporary file
// that a crash left behind is swept by the next import.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "models/catalog/installed_models.hpp"
#include "models/catalog/store.hpp"

namespace orvek::models {

inline constexpr std::string_view kUnsupportedFileCode = "unsupported_file";
inline constexpr std::string_view kUnsupportedFileMessage = "only .gguf files can be imported";
inline constexpr std::string_view kImportFailedMessage = "import failed";
// The name a path without a usable last component is imported under.
inline constexpr std::string_view kFallbackImportName = "model.gguf";

// The key for a file of this name, or `unsupported_file` when the name does not end in
// ".gguf" in any letter case. The name is the file's last path component as UTF-8 text.
Result<std::string> imported_model_key(std::string_view file_name);

// Copies the file at `source` (a symbolic link is followed) to the key's model file,
// replacing one already there, and answers the new file's record as a listing shows it.
Result<InstalledModel> import_model(const CatalogSlot& catalog, const std::filesystem::path& models_dir,
                                    const std::filesystem::path& source);

}  // namespace orvek::models
