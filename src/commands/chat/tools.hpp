// `list_tools`: the tool registry as [{name, description, parameters}], walked in the
// ascending order of its keys. The registry never changes after start-up, so no lock.
#pragma once

#include <nlohmann/json.hpp>

namespace orvek::commands::chat {

// `Registry`: an ordered map from a tool's name to a shared tool offering name(),
// description() and parameters() (the JSON that describes its parameters).
template <typename Registry>
nlohmann::ordered_json list_tools(const Registry& tools) {
  nlohmann::ordered_json answer = nlohmann::ordered_json::array();
  for (const auto& [key, tool] : tools) {
    nlohmann::ordered_json info;
    info["name"] = tool->name();
    info["description"] = tool->description();
    info["parameters"] = tool->parameters();
    answer.push_back(std::move(info));
  }
  return answer;
}

}  // namespace orvek::commands::chat
