// Reads one call's arguments by their camelCase keys, checking each one's JSON kind. A
// missing or ill-typed argument yields the refusal text the page receives in place of a
// result (a plain text, not the {code, message} object), naming the command and the key.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvek {

// A value, or the text of the shell's refusal.
template <typename T>
using Refusable = std::expected<T, std::string>;

class ArgumentReader {
 public:
  // `arguments` must outlive the reader.
  ArgumentReader(std::string_view command, const nlohmann::json& arguments)
      : command_(command), arguments_(arguments) {}

  // A JSON string; absent and null are refused.
  Refusable<std::string> text(std::string_view key) const;
  // A JSON string, or none when the key is absent or null.
  Refusable<std::optional<std::string>> optional_text(std::string_view key) const;
  // true or false.
  Refusable<bool> boolean(std::string_view key) const;
  // An array whose elements are all strings.
  Refusable<std::vector<std::string>> text_list(std::string_view key) const;
  // Any present value (null included), for readers that check the value themselves.
  Refusable<std::reference_wrapper<const nlohmann::json>> present(std::string_view key) const;

  // A record read by its own strict reader, `reader(value)` returning Refusable<T> whose
  // error is the reader's reason; the refusal quotes that reason.
  template <typename Reader>
  auto record(std::string_view key, const Reader& reader) const
      -> Refusable<typename std::invoke_result_t<const Reader&, const nlohmann::json&>::value_type> {
    auto value = present(key);
    if (!value) {
      return std::unexpected(std::move(value.error()));
    }
    auto read = reader(value->get());
    if (!read) {
      return std::unexpected(invalid(key, read.error()));
    }
    return std::move(*read);
  }

  // The refusal for an argument whose value its own reader found invalid.
  std::string invalid(std::string_view key, std::string_view reason) const;

 private:
  std::string missing(std::string_view key) const;
  std::string wrong_kind(std::string_view key, std::string_view expected, const nlohmann::json& got) const;

  std::string_view command_;
  const nlohmann::json& arguments_;
};

}  // namespace orvek
