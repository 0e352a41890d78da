// Which file of the catalogue's default chat model suits this machine, and whether the
// machine is likely to struggle with it. The file is chosen by total memory; the warning
// looks at the memory situation right now.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "models/catalog/catalog.hpp"
#include "models/device/device.hpp"

namespace orvek::models {

inline constexpr const char* kWarningLowMemory = "low_memory";
inline constexpr const char* kWarningLowRam = "low_ram";

struct ModelRecommendation {
  std::string model_id;
  std::string quant;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> warning;  // kWarningLowMemory, kWarningLowRam or none
};

// Pure: reads only its two arguments. None when the default chat model is missing, is
// not a chat model, or has no files.
std::optional<ModelRecommendation> recommend_model_file(const Catalog& catalog, const DeviceAssessment& device);

// {modelId, quant, sizeBytes, warning}, or null for no recommendation.
nlohmann::ordered_json serialize_recommendation(const std::optional<ModelRecommendation>& recommendation);

}  // namespace orvek::models
