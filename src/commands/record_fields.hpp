// Reads the fields of a record argument (a JSON object) one after another, strictly: keys
// match exactly, unknown keys are skipped, and the first refusal names its key ("missing
// field `name`", "invalid type for field `id`: number, expected a string"); every read
// after it does nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvek::commands {

enum class Need { required, optional };

class FieldReader {
 public:
  explicit FieldReader(const nlohmann::json& object) : object_(object) {}

  const std::optional<std::string>& refusal() const { return refusal_; }

  // Each leaves `out` as it was when the key is absent, and when it refuses.
  void text(std::string_view key, std::string& out, Need need = Need::optional);
  void text_or_null(std::string_view key, std::optional<std::string>& out);
  void number(std::string_view key, double& out);  // always required
  // Written without a fraction or an exponent, within the signed 64-bit range.
  void integer(std::string_view key, std::int64_t& out, Need need = Need::optional);
  void boolean(std::string_view key, bool& out);
  void texts(std::string_view key, std::vector<std::string>& out);

 private:
  const nlohmann::json* find(std::string_view key, Need need);
  void refuse(std::string_view key, const nlohmann::json& value, std::string_view expected);

  const nlohmann::json& object_;
  std::optional<std::string> refusal_;
};

}  // namespace orvek::commands
