/*
 * Merges several rankings of chunk ids into one by reciprocal-rank fusion, summing each id's share
 * across rankings and keeping the top_k best.
 */
#include "rag/retrieval/fusion.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace orvek::rag {

std::vector<std::int64_t> fuse_rankings(std::span<const std::vector<std::int64_t>> rankings, std::size_t top_k) {
  std::vector<std::pair<std::int64_t, double>> scored;  // in the order first met
  std::unordered_map<std::int64_t, std::size_t> position;
  for (const auto& ranking : rankings) {
    for (std::size_t rank = 1; rank <= ranking.size(); ++rank) {
      const std::int64_t id = ranking[rank - 1];
      const auto [at, fresh] = position.try_emplace(id, scored.size());
      if (fresh) scored.emplace_back(id, 0.0);
      // An id at rank 1 in one ranking and rank 3 in another scores 1/61 + 1/63, about 0.0323.
      scored[at->second].second += 1.0 / (kFusionConstant + static_cast<double>(rank));
    }
  }
  // Being stable, the sort leaves tied ids in the order they were first met.
  std::ranges::stable_sort(scored, [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::int64_t> kept;
  for (std::size_t i = 0; i < scored.size() && i < top_k; ++i) kept.push_back(scored[i].first);
  return kept;
}

}  // namespace orvek::rag
