// The provider that runs the work on this machine's own engines: admission first, then
// the activity counters, then the engine of the role, then the request.
#pragma once

#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "models/engine/local_engine.hpp"
#include "net/http_client.hpp"
#include "providers/provider.hpp"

namespace orvek::providers {

inline constexpr std::string_view kLocalProviderName = "local";

// True when the chat engine must be (re)started to serve `model_key` at the admitted context.
bool prepare_model(models::LocalEngine& engine, std::string_view model_key);

Result<ChatOutcome> stream_chat_completion(models::LocalEngine& engine, const net::HttpClient& http,
                                           const ChatRequest& request, const DeltaSink& sink, std::stop_token stop);

Result<Embeddings> request_embeddings(models::LocalEngine& engine, const net::HttpClient& http,
                                      std::string_view model_key, std::span<const std::string> texts);

class LocalProvider final : public Provider {
 public:
  LocalProvider(std::shared_ptr<models::LocalEngine> engine, std::shared_ptr<const net::HttpClient> http)
      : engine_(std::move(engine)), http_(std::move(http)) {}

  std::string_view provider_name() const override { return kLocalProviderName; }
  bool provider_prepare(std::string_view model) override { return prepare_model(*engine_, model); }
  Result<ChatOutcome> provider_chat(const ChatRequest& request, const DeltaSink& sink, std::stop_token stop) override {
    return stream_chat_completion(*engine_, *http_, request, sink, std::move(stop));
  }
  Result<Embeddings> provider_embed(std::string_view model, std::span<const std::string> texts) override {
    return request_embeddings(*engine_, *http_, model, texts);
  }

  models::LocalEngine& engine() const { return *engine_; }

 private:
  std::shared_ptr<models::LocalEngine> engine_;
  std::shared_ptr<const net::HttpClient> http_;
};

// The provider over the supervisor and the model directories, its context-length and
// admission tables built from `catalog` (the built-in catalogue at start).
std::shared_ptr<LocalProvider> new_local_provider(std::shared_ptr<models::EngineSupervisor> supervisor,
                                                  std::shared_ptr<const net::HttpClient> http,
                                                  std::filesystem::path models_dir,
                                                  std::optional<std::filesystem::path> models_read_dir,
                                                  const models::Catalog& catalog);

// Registers the provider under "local" and makes it the default.
void make_local_provider(ProviderRegistry& registry, std::shared_ptr<LocalProvider> provider);

}  // namespace orvek::providers
