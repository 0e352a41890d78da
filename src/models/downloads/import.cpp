/*
 * Derives the key of an imported GGUF file and performs the import. imported_model_key checks the
 * ending, strips trailing ".gguf", cleans the stem and trims the outer dashes before adding
 * "custom-". import_model takes the key from the source's file name, sweeps leftover staging files
 * and copies into place. It then rescans the directory and returns the record whose key matches.
 */
#include "models/downloads/import.hpp"

#include "core/text.hpp"
#include "models/catalog/model_keys.hpp"
#include "models/downloads/import_copy.hpp"

namespace orvek::models {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kImportedKeyPrefix = "custom-";
constexpr std::string_view kGgufEnding = ".gguf";

// Length of the UTF-8 sequence that starts with `lead` (the text is valid UTF-8).
std::size_t sequence_length(unsigned char lead) {
  // Reads only the lead byte; a two-byte "é" yields 2, so the loop skips the whole character.
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// Lower-case ASCII letters, digits, "-", "." and "_" stay (A to Z lowered); every other
// character, of whatever length, becomes one "-".
std::string clean_stem(std::string_view stem) {
  std::string cleaned;
  for (std::size_t at = 0; at < stem.size();) {
    const auto c = static_cast<unsigned char>(stem[at]);
    if (c >= 'A' && c <= 'Z') {
      cleaned += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_') {
      cleaned += static_cast<char>(c);
    } else {
      cleaned += '-';
    }
    // Advancing by the sequence length turns a multi-byte character into a single "-".
    at += sequence_length(c);
  }
  return cleaned;
}

std::string import_name(const fs::path& source) {
  std::string name = source.filename().native();
  // A path ending in a separator has an empty file name. That name, or one that is not UTF-8,
  // imports as "model.gguf", which gives the key "custom-model".
  if (name.empty() || !is_valid_utf8(name)) return std::string(kFallbackImportName);
  return name;
}

}  // namespace

Result<std::string> imported_model_key(std::string_view file_name) {
  if (!ascii_lowercase(file_name).ends_with(kGgufEnding)) {
    return std::unexpected(coded_error(kUnsupportedFileCode, std::string(kUnsupportedFileMessage)));
  }
  std::string_view stem = file_name;
  while (stem.ends_with(kGgufEnding)) stem.remove_suffix(kGgufEnding.size());
  std::string cleaned = clean_stem(stem);
  const auto first = cleaned.find_first_not_of('-');
  const auto last = cleaned.find_last_not_of('-');
  std::string key(kImportedKeyPrefix);
  // For example, "--My Model--.gguf" cleans to "--my-model--" and trims to "custom-my-model". A
  // stem of only dashes leaves just "custom-".
  if (first != std::string::npos) key += std::string_view(cleaned).substr(first, last - first + 1);
  return key;
}

Result<InstalledModel> import_model(const CatalogSlot& catalog, const fs::path& models_dir, const fs::path& source) {
  auto key = imported_model_key(import_name(source));
  if (!key) return std::unexpected(std::move(key.error()));
  const auto destination = model_file_name(models_dir, *key);
  if (!destination) return std::unexpected(message_error(std::string(kImportFailedMessage)));

  sweep_stale_import_files(models_dir);
  if (auto copied = copy_into_place(source, *destination); !copied) return std::unexpected(std::move(copied.error()));

  std::vector<InstalledModel> listed;
  {
    // The catalogue's read lock is held only for the scan and ends with the block.
    auto current = catalog.read();
    listed = scan_model_dir(models_dir, current->models);
  }
  for (InstalledModel& model : listed) {
    if (model.key == *key) return std::move(model);
  }
  // A copy that the rescan does not list as this key counts as a failed import.
  return std::unexpected(message_error(std::string(kImportFailedMessage)));
}

}  // namespace orvek::models
