/*
 * Reads the three settings into a config whose limits keep their defaults; nothing here fails.
 */
#include "updater/updater_config.hpp"

namespace orvek::updater {
namespace {

std::string text_setting(const nlohmann::ordered_json& settings, const char* key) {
  const auto it = settings.find(key);
  return it != settings.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

UpdaterConfig updater_config_from_settings(const nlohmann::ordered_json& settings) {
  UpdaterConfig config;
  // A value that is not an object gives no endpoints and an empty key; non-text entries in
  // endpoints are skipped.
  if (!settings.is_object()) return config;
  if (const auto endpoints = settings.find("endpoints"); endpoints != settings.end() && endpoints->is_array()) {
    for (const auto& endpoint : *endpoints) {
      if (endpoint.is_string()) config.endpoints.push_back(endpoint.get<std::string>());
    }
  }
  config.pubkey = text_setting(settings, "pubkey");
  config.ca_file = text_setting(settings, "caFile");
  return config;
}

}  // namespace orvek::updater
