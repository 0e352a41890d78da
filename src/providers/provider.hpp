// The model provider interface: the one door through which chat and knowledge reach a
// language model, and the registry that picks a provider by model key.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "providers/chat_stream.hpp"

namespace orvek::providers {

struct PromptMessage {
  std::string role;  // "system", "user" or "assistant"
  std::string content;
};

struct ChatRequest {
  std::string model;  // for the local provider, the model key
  std::vector<PromptMessage> messages;
  double temperature = 0.0;
  double top_p = 1.0;
  std::int64_t max_tokens = 0;
};

using Embeddings = std::vector<std::vector<float>>;

// Shared between threads; every operation may run on several at once.
class Provider {
 public:
  virtual ~Provider() = default;
  virtual std::string_view provider_name() const = 0;
  // True when serving `model` needs an engine (re)start first. Never fails.
  virtual bool provider_prepare(std::string_view model) = 0;
  virtual Result<ChatOutcome> provider_chat(const ChatRequest& request, const DeltaSink& sink,
                                            std::stop_token stop) = 0;
  // One vector per returned item, in the items' index order.
  virtual Result<Embeddings> provider_embed(std::string_view model, std::span<const std::string> texts) = 0;
};

struct ProviderRegistry {
  std::map<std::string, std::shared_ptr<Provider>, std::less<>> providers;
  std::string default_provider;
};

struct ResolvedProvider {
  std::shared_ptr<Provider> provider;
  std::string model;
};

inline constexpr std::string_view kNoProviderRegistered = "no provider registered";

// "name:rest" with a provider registered under name gives that provider and rest (only
// the first ":" counts); otherwise the default provider and the whole key.
Result<ResolvedProvider> resolve_provider(const ProviderRegistry& registry, std::string_view model_key);

}  // namespace orvek::providers
