// The key of the recommended chat model file when it can be used as it stands: the
// settings offer it as selectableDefaultModel and a reply falls back to it when nothing
// names a model.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "models/catalog/store.hpp"

namespace orvek::models {

// The catalogue's recommended file for this machine (assess_device) when its reason is not
// low_ram and the file is installed in either directory. Never waits for the catalogue:
// while a writer holds it there is no key.
std::optional<std::string> recommended_chat_model_key(const CatalogSlot& catalog,
                                                      const std::filesystem::path& models_dir,
                                                      const std::optional<std::filesystem::path>& models_read_dir);

}  // namespace orvek::models
