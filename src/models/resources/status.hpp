// Clearing the embedding engine out of a reply's way, and the command `get_resource_status`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "models/engine/local_engine.hpp"
#include "models/resources/snapshot.hpp"

namespace orvek::models {

inline constexpr std::string_view kSummedRssNote =
    "Summing process RSS can count shared memory more than once. It is not unique physical RAM.";

// At level 0: refused with embedding_busy while an indexing job runs, else the embedding
// engine is stopped and whether that failed is recorded. Nothing to do at levels 1 and 2.
Status make_room_for_chat(LocalEngine& engine);

struct ResourceFigures {
  std::string cpu_brand;
  std::optional<std::uint64_t> chat_rss;
  std::optional<std::uint64_t> embedding_rss;
  std::optional<std::uint64_t> host_rss;
  std::optional<std::uint64_t> webview_rss;
  std::uint32_t chat_jobs = 0;
};

// `ResourceStatus`: its 21 keys in order.
nlohmann::ordered_json serialize_resource_status(const ResourceSnapshot& snapshot, const ResourceFigures& figures);

// `get_resource_status`: the machine, the engines and this program's processes now.
nlohmann::ordered_json get_resource_status(LocalEngine& engine);

}  // namespace orvek::models
