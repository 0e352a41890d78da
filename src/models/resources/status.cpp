/*
 * Frees memory for a reply on low-memory machines by stopping the embedding engine. It also
 * assembles the resource status from a provider snapshot, each engine's memory, this program's own
 * memory and its web view processes' memory taken from the process table, and the live job counts.
 * The result is serialized in a fixed key order.
 */
#include "models/resources/status.hpp"

#include <unistd.h>

#include <limits>

#include "models/admission/rules.hpp"
#include "models/engine/lifecycle.hpp"
#include "models/resources/processes.hpp"

namespace orvek::models {

namespace {

// Unknown figures become JSON null instead of being left out, so every key is always present.
nlohmann::ordered_json or_null(const std::optional<std::uint64_t>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json or_null(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

Status make_room_for_chat(LocalEngine& engine) {
  // The level comes from a fresh snapshot, so it reflects the memory free at this moment.
  if (engine_concurrency(engine) != kLowMemoryLevel) return {};
  if (embedding_job_count(*engine.activity) != 0) {
    return std::unexpected(coded_error(kEmbeddingBusy, std::string(admission_message(kEmbeddingBusy))));
  }
  // The failure flag is written on success too, clearing an earlier failure, and the stop's own
  // result is passed back to the caller.
  Status stopped = stop_engine_process(*engine.supervisor, EngineRole::embedding);
  engine.activity->lock()->embedding_stop_failed = !stopped.has_value();
  return stopped;
}

nlohmann::ordered_json serialize_resource_status(const ResourceSnapshot& snapshot, const ResourceFigures& figures) {
  const std::string_view profile = memory_profile_name(concurrency_level(snapshot));
  std::optional<std::uint64_t> summed;
  // Sums only the known figures, with saturation: chat 3 GiB and host 1 GiB with the others
  // unknown give 4 GiB, and all four unknown give null.
  for (const auto& figure : {figures.chat_rss, figures.embedding_rss, figures.host_rss, figures.webview_rss}) {
    if (!figure) continue;
    const std::uint64_t sum = summed.value_or(0) + *figure;
    summed = sum < *figure ? std::numeric_limits<std::uint64_t>::max() : sum;
  }
  // ordered_json keeps insertion order, so the keys come out in exactly the order they are
  // assigned below.
  nlohmann::ordered_json out;
  out["totalRamBytes"] = snapshot.total_ram_bytes;
  out["availableRamBytes"] = snapshot.available_ram_known ? nlohmann::ordered_json(snapshot.available_ram_bytes)
                                                          : nlohmann::ordered_json(nullptr);
  out["memoryLoadPercent"] =
      snapshot.pressure_known ? nlohmann::ordered_json(snapshot.memory_load_percent) : nlohmann::ordered_json(nullptr);
  out["physicalCores"] = snapshot.physical_cores;
  out["logicalCores"] = snapshot.logical_cores;
  out["arch"] = snapshot.arch;
  out["cpuBrand"] = figures.cpu_brand;
  out["backend"] = snapshot.backend;
  out["profile"] = profile;
  out["chatModel"] = or_null(snapshot.chat_model);
  out["embeddingModel"] = or_null(snapshot.embedding_model);
  out["chatRssBytes"] = or_null(figures.chat_rss);
  out["embeddingRssBytes"] = or_null(figures.embedding_rss);
  out["hostRssBytes"] = or_null(figures.host_rss);
  out["webviewRssBytes"] = or_null(figures.webview_rss);
  out["summedRssBytes"] = or_null(summed);
  out["summedRssNote"] = kSummedRssNote;
  out["configuredContext"] = snapshot.configured_context;
  // The suggested context follows the profile derived from this same snapshot, so the two cannot
  // disagree.
  out["suggestedContext"] = suggested_context_for(profile);
  out["embeddingJobs"] = snapshot.embedding_jobs;
  out["chatJobs"] = figures.chat_jobs;
  return out;
}

nlohmann::ordered_json get_resource_status(LocalEngine& engine) {
  ResourceFigures figures;
  figures.cpu_brand = assess_device().cpu_brand;
  const ResourceSnapshot snapshot = provider_resource_snapshot(engine);
  figures.chat_rss = engine_process_rss(*engine.supervisor, EngineRole::chat);
  figures.embedding_rss = engine_process_rss(*engine.supervisor, EngineRole::embedding);
  const pid_t self = ::getpid();
  const std::vector<ProcessEntry> processes = read_process_table();
  for (const auto& process : processes) {
    // If this process is missing from the table, its memory stays unknown.
    if (process.pid == self) figures.host_rss = process.rss_bytes;
  }
  // The walk starts at this process, so the web view's processes are found at any depth below it.
  figures.webview_rss = webview_rss(processes, self);
  figures.chat_jobs = chat_job_count(*engine.activity);
  return serialize_resource_status(snapshot, figures);
}

}  // namespace orvek::models
