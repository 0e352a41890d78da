// The log target of the knowledge library's work (the embedding pass, retrieval).
#pragma once

#include <string_view>

namespace orvek::rag {

inline constexpr std::string_view kRagLogTarget = "orvekchat_lib::rag";

}  // namespace orvek::rag
