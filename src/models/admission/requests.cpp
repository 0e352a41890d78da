/*
 * Builds admission requests for model keys and judges them against the live machine.
 * admission_request_for joins the key's parts, the model file's size on disk and the matching
 * admission table row. chat_engine_preflight adds the memory that replacing running engines would
 * free to a fresh resource snapshot and passes both to preflight_model. prepare_chat_engine turns
 * a blocking verdict into an error, and get_memory_assessments runs the same judgement for every
 * file in the table.
 */
#include "models/admission/requests.hpp"

#include <system_error>

#include "models/catalog/model_keys.hpp"
#include "models/engine/lifecycle.hpp"
#include "models/engine/options.hpp"
#include "models/engine/status.hpp"

namespace orvek::models {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  // Unsigned addition wraps, so a sum smaller than a means overflow, and the result is pinned to
  // the maximum.
  return sum < a ? UINT64_MAX : sum;
}

std::optional<std::uint64_t> model_file_size(LocalEngine& engine, std::string_view model_key) {
  auto path = model_path_for_key(engine.models_dir, engine.models_read_dir, model_key);
  // A key with no path and a failed stat both mean the size is unknown, which leaves the table's
  // size to be used.
  if (!path) return std::nullopt;
  std::error_code error;
  const auto size = std::filesystem::file_size(*path, error);  // follows links
  if (error) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

}  // namespace

AdmissionRequest admission_request_for(LocalEngine& engine, std::string_view model_key, bool embedding_role) {
  const ModelKeyParts parts = split_model_key(model_key);
  AdmissionRequest request;
  request.model_id = parts.model_id;
  request.quant = parts.quant;
  const std::uint32_t configured = configured_context_size(engine.engine_settings);
  request.is_embedding = embedding_role;
  {
    auto table = engine.admission_table.read();
    const std::optional<std::uint64_t> disk_size = model_file_size(engine, model_key);
    // The disk size wins over the table's size; the value stays 0 when neither is known, which the
    // rules treat as an unknown size.
    request.file_size_bytes = disk_size.value_or(0);
    for (const auto& limits : *table) {
      // With no matching row, the request keeps no alternatives, no context limit and a min_ram_gb
      // of 0.
      if (limits.id != parts.model_id) continue;
      std::vector<ModelFile> files;
      for (const auto& file : limits.files) {
        // Only the quant, size and RAM minimum are carried into the candidate list; the url and
        // hash are left empty.
        files.push_back({.quant = file.quant, .url = {}, .size_bytes = file.size_bytes, .sha256 = {},
                         .min_ram_gb = file.min_ram_gb});
        if (file.quant == parts.quant) {
          request.min_ram_gb = file.min_ram_gb;
          if (!disk_size) request.file_size_bytes = file.size_bytes;
        }
      }
      request.alternatives =
          find_alternative_quant(parts.model_id, files, parts.quant, engine.models_dir, engine.models_read_dir);
      request.context_length = limits.context_length;
      // A table row of embedding kind makes this an embedding request even when the caller asked
      // for the chat role.
      request.is_embedding = embedding_role || limits.kind == ModelKind::embedding;
      break;
    }
  }
  // Chat requests use the configured context, while the embedding role always asks for
  // kEmbeddingContextSize.
  request.requested_context = embedding_role ? kEmbeddingContextSize : configured;
  return request;
}

Preflight chat_engine_preflight(LocalEngine& engine, std::string_view model_key, bool embedding_role) {
  const AdmissionRequest request = admission_request_for(engine, model_key, embedding_role);
  std::uint64_t reclaimable = 0;
  // Reclaimable memory is counted only for the chat role, so an embedding admission sees none. An
  // engine with no readable resident size adds 0.
  if (!embedding_role) {
    const EngineStatus status = engine_status_snapshot(*engine.supervisor);
    if (status.chat && status.chat->model_key != model_key) {
      reclaimable = saturating_add(reclaimable, engine_process_rss(*engine.supervisor, EngineRole::chat).value_or(0));
    }
    if (engine_concurrency(engine) == kLowMemoryLevel) {
      reclaimable =
          saturating_add(reclaimable, engine_process_rss(*engine.supervisor, EngineRole::embedding).value_or(0));
    }
  }
  ResourceSnapshot snapshot = resource_snapshot(engine, request.requested_context);
  // This replaces whatever the snapshot reported as reclaimable with the sum computed above.
  snapshot.reclaimable_bytes = reclaimable;
  snapshot.embedding_jobs = embedding_job_count(*engine.activity);
  return preflight_model(snapshot, request);
}

LaunchOptions admitted_launch_options(LocalEngine& engine, std::string_view model_key, bool embedding_role,
                                      const Preflight& preflight) {
  LaunchOptions options =
      launch_options_for(engine.engine_settings, engine.models_dir, engine.models_read_dir, embedding_role, model_key);
  options.context_size = preflight.launch_context;
  return options;
}

Result<Preflight> prepare_chat_engine(LocalEngine& engine, std::string_view model_key) {
  Preflight preflight = chat_engine_preflight(engine, model_key, false);
  // The options are built before the verdict is checked because a blocked verdict is still
  // returned as success when the running chat engine already matches them.
  const LaunchOptions options = admitted_launch_options(engine, model_key, false, preflight);
  if (!preflight.blocks_activation) return preflight;
  if (engine_matches_request(*engine.supervisor, EngineRole::chat, options)) return preflight;
  // admission_code keeps the reason only when it is one of the known codes; otherwise the error
  // carries ok.
  return std::unexpected(coded_error(admission_code(preflight.reason), preflight.message));
}

nlohmann::ordered_json get_memory_assessments(LocalEngine& engine) {
  const std::uint64_t chat_rss = engine_process_rss(*engine.supervisor, EngineRole::chat).value_or(0);
  const std::uint64_t embedding_rss = engine_process_rss(*engine.supervisor, EngineRole::embedding).value_or(0);
  const ResourceSnapshot base = provider_resource_snapshot(engine);
  // The table is copied and the temporary read guard ends with this statement, so the loop's calls
  // to admission_request_for take the lock afresh with no guard held here.
  const AdmissionTable table = *engine.admission_table.read();

  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& model : table) {
    const bool embedding = model.kind == ModelKind::embedding;
    for (const auto& file : model.files) {
      const std::string key = make_model_key(model.id, file.quant);
      const AdmissionRequest request = admission_request_for(engine, key, embedding);
      ResourceSnapshot snapshot = base;
      if (!embedding) {
        // Unlike chat_engine_preflight, this adds to the reclaimable bytes already in the provider
        // snapshot and uses the snapshot's own concurrency level.
        if (base.chat_model != key) snapshot.reclaimable_bytes = saturating_add(snapshot.reclaimable_bytes, chat_rss);
        if (concurrency_level(snapshot) == kLowMemoryLevel) {
          snapshot.reclaimable_bytes = saturating_add(snapshot.reclaimable_bytes, embedding_rss);
        }
      }
      nlohmann::ordered_json row;
      row["modelId"] = model.id;
      row["quant"] = file.quant;
      row["preflight"] = serialize_preflight(preflight_model(snapshot, request));
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

}  // namespace orvek::models
