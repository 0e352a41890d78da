// Reciprocal-rank fusion of the keyword and vector rankings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvek::rag {

inline constexpr double kFusionConstant = 60.0;

// Each id at 1-based rank r of a ranking adds 1 / (60 + r) to its score; ids by score,
// highest first, at most `top_k`. Equal scores keep the order in which the rankings first
// met the ids (the first ranking's ids, then ids only a later one has), so the same
// question over the same passages gives the same answer.
std::vector<std::int64_t> fuse_rankings(std::span<const std::vector<std::int64_t>> rankings, std::size_t top_k);

}  // namespace orvek::rag
