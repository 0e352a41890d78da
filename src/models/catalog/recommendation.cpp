/*
 * Picks a file of the catalogue's default chat model by comparing each file's min_ram_gb with
 * total memory, and judges current memory separately to attach a warning. Files are walked in
 * catalogue order and the first that fits wins, so that order sets the preference. When none fits,
 * the last file is offered with the low_ram warning.
 */
#include "models/catalog/recommendation.hpp"

namespace orvek::models {

namespace {

// The memory situation calls for a warning even though a file fits the total.
bool short_of_memory(const DeviceAssessment& device) {
  // With 16 GiB total, 6 GiB available and a load of 92 this is true: total is under 24 GiB, the
  // load is at least 90 and available is under 8 GiB. When available memory is unknown, the 4 GiB
  // and 8 GiB tests cannot apply.
  if (device.total_ram_bytes < 10 * kGiB) return true;
  if (device.available_ram_known && device.available_ram_bytes < 4 * kGiB) return true;
  const bool plenty_available = device.available_ram_known && device.available_ram_bytes >= 8 * kGiB;
  return device.total_ram_bytes < 24 * kGiB && device.memory_load_percent && *device.memory_load_percent >= 90 &&
         !plenty_available;
}

}  // namespace

std::optional<ModelRecommendation> recommend_model_file(const Catalog& catalog, const DeviceAssessment& device) {
  const CatalogModel* model = find_catalog_model(catalog.models, catalog.default_chat_model);
  if (model == nullptr || model->kind != ModelKind::chat || model->files.empty()) return std::nullopt;

  // The quarter-GiB slack lets a machine reporting 7.8 GiB (budget 8.05) take a file whose
  // min_ram_gb is 8.
  const double budget_gib = static_cast<double>(device.total_ram_bytes) / static_cast<double>(kGiB) + 0.25;
  for (const ModelFile& file : model->files) {
    if (file.min_ram_gb <= budget_gib) {
      return ModelRecommendation{model->id, file.quant, file.size_bytes,
                                 short_of_memory(device) ? std::optional<std::string>(kWarningLowMemory)
                                                         : std::nullopt};
    }
  }
  // Reached only when no file fits; the emptiness check above guarantees back() exists.
  const ModelFile& last = model->files.back();
  return ModelRecommendation{model->id, last.quant, last.size_bytes, std::string(kWarningLowRam)};
}

nlohmann::ordered_json serialize_recommendation(const std::optional<ModelRecommendation>& recommendation) {
  if (!recommendation) return nullptr;
  nlohmann::ordered_json out;
  out["modelId"] = recommendation->model_id;
  out["quant"] = recommendation->quant;
  out["sizeBytes"] = recommendation->size_bytes;
  // The warning key is always present, as null when there is no warning.
  out["warning"] = recommendation->warning ? nlohmann::ordered_json(*recommendation->warning)
                                           : nlohmann::ordered_json(nullptr);
  return out;
}

}  // namespace orvek::models
