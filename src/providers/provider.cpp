/*
 * Splits a model key into the provider that should serve it and the model name that provider
 * receives.
 */
#include "providers/provider.hpp"

namespace orvek::providers {

Result<ResolvedProvider> resolve_provider(const ProviderRegistry& registry, std::string_view model_key) {
  const auto colon = model_key.find(':');
  // With "local" registered, "local:a:b" gives model "a:b"; an unregistered prefix falls through,
  // and the default provider gets the whole key, colon included.
  if (colon != std::string_view::npos && !registry.providers.empty()) {
    auto named = registry.providers.find(model_key.substr(0, colon));
    if (named != registry.providers.end()) {
      return ResolvedProvider{.provider = named->second, .model = std::string(model_key.substr(colon + 1))};
    }
  }
  auto fallback = registry.providers.find(registry.default_provider);
  if (fallback != registry.providers.end()) {
    return ResolvedProvider{.provider = fallback->second, .model = std::string(model_key)};
  }
  // Reached when neither the prefix nor default_provider names an entry, as with an empty
  // registry.
  return std::unexpected(message_error(std::string(kNoProviderRegistered)));
}

}  // namespace orvek::providers
