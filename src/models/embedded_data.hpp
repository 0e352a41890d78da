// Data files compiled into the program (catalog/ at the top of the source tree).
#pragma once

#include <string_view>

namespace orvek::embedded {

extern const std::string_view builtin_catalog_text;    // catalog/models.json
extern const std::string_view builtin_inference_text;  // catalog/inference.json

}  // namespace orvek::embedded
