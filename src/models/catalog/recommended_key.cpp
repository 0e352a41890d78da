/*
 * Combines the catalogue, a fresh device assessment and the model directories into a usable
 * default chat model key. The catalogue handle lives only in the inner block, so it is released
 * before the file checks run.
 */
#include "models/catalog/recommended_key.hpp"

#include "models/catalog/model_keys.hpp"
#include "models/catalog/recommendation.hpp"
#include "models/device/device.hpp"

namespace orvek::models {

std::optional<std::string> recommended_chat_model_key(const CatalogSlot& catalog,
                                                      const std::filesystem::path& models_dir,
                                                      const std::optional<std::filesystem::path>& models_read_dir) {
  std::optional<ModelRecommendation> recommendation;
  {
    auto current = catalog.try_read();
    if (!current) return std::nullopt;
    recommendation = recommend_model_file(**current, assess_device());
  }
  // A low_memory warning still yields a key; only low_ram, meaning no file fits total memory,
  // drops it.
  if (!recommendation || recommendation->warning == kWarningLowRam) return std::nullopt;
  std::string key = make_model_key(recommendation->model_id, recommendation->quant);
  if (!model_file_exists(models_dir, models_read_dir, key)) return std::nullopt;
  return key;
}

}  // namespace orvek::models
