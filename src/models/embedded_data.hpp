// Data files compiled into the program (catalog/ at the top of the source tree).
#pragma once

#include <string_view>

namespace orvek::embedded {

extern const std::string_view builtin_catalog_text;    // catalog/models.json
extern const std::string_view builtin_inference_text;  // catalog/inference.json
extern const std::string_view engine_hashes_text;      // catalog/engine-hashes.json

}  // namespace orvek::embedded
