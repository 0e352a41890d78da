// Tools that an assistant could call. The registry is built empty at start and nothing
// adds to it; list_tools lists it.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace orvek {

class Tool {
 public:
  virtual ~Tool() = default;
  virtual std::string name() const = 0;
  virtual std::string description() const = 0;
  virtual nlohmann::ordered_json parameters() const = 0;  // describes the tool's parameters
};

// By tool name, walked in ascending key order.
using ToolRegistry = std::map<std::string, std::shared_ptr<const Tool>>;

}  // namespace orvek
