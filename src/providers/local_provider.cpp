/*
 * Wires the local provider's operations to the model layer. Chat and embeddings each pass
 * admission checks, update the engine's shared activity counters, make sure an engine of the right
 * role is running with the admitted launch options, and then send the request through
 * engine_requests. Under the low-memory profile, chat first makes room and is refused while
 * embedding jobs are counted or a stop of the embedding engine has failed. Embeddings at the
 * low-memory level stop the chat engine first. new_local_provider builds the LocalEngine and its
 * tables from a catalogue, and make_local_provider registers the result.
 */
#include "providers/local_provider.hpp"

#include <optional>

#include "models/admission/requests.hpp"
#include "models/catalog/store.hpp"
#include "models/resources/snapshot.hpp"
#include "models/resources/status.hpp"
#include "providers/engine_requests.hpp"

namespace orvek::providers {

namespace {

// The message is the admission text for that code, so refusals read the same wherever they arise.
CommandError admission_refusal(std::string_view code) {
  return coded_error(code, std::string(models::admission_message(code)));
}

}  // namespace

bool prepare_model(models::LocalEngine& engine, std::string_view model_key) {
  const models::Preflight preflight = models::chat_engine_preflight(engine, model_key, false);
  const models::LaunchOptions options = models::admitted_launch_options(engine, model_key, false, preflight);
  // True exactly when the running chat engine does not match the options that would be used.
  return !models::engine_matches_request(*engine.supervisor, models::EngineRole::chat, options);
}

Result<ChatOutcome> stream_chat_completion(models::LocalEngine& engine, const net::HttpClient& http,
                                           const ChatRequest& request, const DeltaSink& sink, std::stop_token stop) {
  auto preflight = models::prepare_chat_engine(engine, request.model);
  if (!preflight) return std::unexpected(std::move(preflight.error()));
  // The low-memory case is recognised by comparing the preflight's profile name with that level's
  // name.
  const bool made_room = preflight->profile == models::memory_profile_name(models::kLowMemoryLevel);
  if (made_room) {
    if (auto room = models::make_room_for_chat(engine); !room) return std::unexpected(std::move(room.error()));
  }
  std::optional<std::string_view> refusal;
  {
    // The check and the increment happen under one lock, which is released before any refusal is
    // returned.
    auto counts = engine.activity->lock();
    // A failed embedding-engine stop is reported ahead of busy embedding jobs; both apply only
    // after room was made.
    if (made_room && counts->embedding_stop_failed) {
      refusal = models::kProcessCleanupFailed;
    } else if (made_room && counts->embedding_jobs != 0) {
      refusal = models::kEmbeddingBusy;
    } else {
      // A chat job is counted only when it was not refused.
      models::saturating_increment(counts->chat_jobs);
    }
  }
  if (refusal) return std::unexpected(admission_refusal(*refusal));
  models::ActivityGuard chat_activity(engine.activity, models::ActivityKind::chat);

  const models::LaunchOptions options = models::admitted_launch_options(engine, request.model, false, *preflight);
  // The stop token reaches the engine start as well as the stream that follows.
  auto connection = models::ensure_engine_running(*engine.supervisor, models::EngineRole::chat, options, stop);
  if (!connection) return std::unexpected(std::move(connection.error()));
  return stream_engine_chat(*connection, http, request, sink, std::move(stop));
}

Result<Embeddings> request_embeddings(models::LocalEngine& engine, const net::HttpClient& http,
                                      std::string_view model_key, std::span<const std::string> texts) {
  const int level = models::engine_concurrency(engine);
  // This must succeed before anything is stopped or started; on refusal nothing else happens.
  auto embedding_activity = models::try_begin_embedding_job(engine.activity, level != models::kLowMemoryLevel);
  if (!embedding_activity) return std::unexpected(std::move(embedding_activity.error()));
  if (level == models::kLowMemoryLevel) {
    // At the low level the chat engine is stopped before the embedding engine is started; a failed
    // stop returns its error at once.
    if (auto stopped = models::stop_engine_process(*engine.supervisor, models::EngineRole::chat); !stopped) {
      return std::unexpected(std::move(stopped.error()));
    }
  }
  const models::Preflight preflight = models::chat_engine_preflight(engine, model_key, true);
  if (preflight.blocks_activation) {
    return std::unexpected(coded_error(models::admission_code(preflight.reason), preflight.message));
  }
  const models::LaunchOptions options = models::admitted_launch_options(engine, model_key, true, preflight);
  // No stop token is passed here, so an embeddings request runs to its end.
  auto connection = models::ensure_engine_running(*engine.supervisor, models::EngineRole::embedding, options);
  if (!connection) return std::unexpected(std::move(connection.error()));
  return post_engine_embeddings(*connection, http, model_key, texts);
}

std::shared_ptr<LocalProvider> new_local_provider(std::shared_ptr<models::EngineSupervisor> supervisor,
                                                  std::shared_ptr<const net::HttpClient> http,
                                                  std::filesystem::path models_dir,
                                                  std::optional<std::filesystem::path> models_read_dir,
                                                  const models::Catalog& catalog) {
  auto engine =
      std::make_shared<models::LocalEngine>(std::move(supervisor), std::move(models_dir), std::move(models_read_dir));
  // The settings lock is held only for this assignment.
  engine->engine_settings.lock()->context_lengths = models::context_length_table(catalog);
  models::catalog_limits(engine->admission_table, catalog.models);
  return std::make_shared<LocalProvider>(std::move(engine), std::move(http));
}

void make_local_provider(ProviderRegistry& registry, std::shared_ptr<LocalProvider> provider) {
  // Any provider already registered under "local" is replaced.
  registry.providers[std::string(kLocalProviderName)] = std::move(provider);
  registry.default_provider = std::string(kLocalProviderName);
}

}  // namespace orvek::providers
