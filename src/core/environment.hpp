// The environment variables that start-up reads, as raw bytes. Start-up code takes an
// Environment rather than reading the process's own, so each decision can be tested alone.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvek {

class Environment {
 public:
  Environment() = default;
  Environment(std::initializer_list<std::pair<const std::string, std::string>> values) : values_(values) {}

  static Environment from_process();

  void set(std::string name, std::string value) { values_.insert_or_assign(std::move(name), std::move(value)); }
  // The value when the variable is set (possibly empty).
  std::optional<std::string_view> get(std::string_view name) const;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace orvek
