// The two settings that name the models in use, as the model commands reach them: the
// application passes readers and writers over its database so that this area needs none.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace orvek::models {

inline constexpr std::string_view kActiveModelSetting = "activeModel";
inline constexpr std::string_view kEmbeddingModelSetting = "embeddingModel";

struct ModelChoiceSettings {
  // Never fails: the stored value, or the key's default when it cannot be read.
  std::function<std::string(std::string_view key)> read;
  // Stores the value under the database lock; the lock's or the database's error.
  std::function<Status(std::string_view key, std::string_view value)> write;
};

}  // namespace orvek::models
