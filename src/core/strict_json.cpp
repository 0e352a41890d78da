#include "core/strict_json.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace orvek {

namespace {

using Json = nlohmann::ordered_json;

// Builds the value like nlohmann's own DOM parser, but stops at a repeated key and at a
// container nested too deep, as the options ask.
class StrictBuilder {
 public:
  StrictBuilder(Json& root, const StrictJsonOptions& options) : root_(root), options_(options) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return put(Json(value)); }
  bool string(Json::string_t& value) { return put(Json(std::move(value))); }
  bool binary(Json::binary_t& value) { return put(Json(std::move(value))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& name) {
    const bool checked = !options_.unique_keys_only_at_level || stack_.size() == *options_.unique_keys_only_at_level;
    if (checked && stack_.back()->contains(name)) {
      error_ = fmt::format("duplicate key \"{}\"", name);
      return false;
    }
    pending_key_ = std::move(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& failure) {
    error_ = failure.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // Places a value where the parser is: the root, the next array element, or under the
  // key just read. Returns a pointer to the stored value.
  Json* place(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    Json& slot = parent[pending_key_];
    slot = std::move(value);
    return &slot;
  }
  bool put(Json value) {
    place(std::move(value));
    return true;
  }
  bool open(Json container) {
    if (options_.maximum_depth && stack_.size() >= *options_.maximum_depth) {
      error_ = fmt::format("nested deeper than {} levels", *options_.maximum_depth);
      return false;
    }
    stack_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  Json& root_;
  const StrictJsonOptions& options_;
  std::vector<Json*> stack_;
  std::string pending_key_;
  std::string error_;
};

}  // namespace

Result<nlohmann::ordered_json> parse_strict_json(std::string_view text, const StrictJsonOptions& options) {
  // nlohmann skips a byte order mark; for us it is a byte before the value.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(json_error("byte order mark before the value"));
  Json root;
  StrictBuilder builder(root, options);
  bool complete = false;
  try {
    complete = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& failure) {
    return std::unexpected(json_error(failure.what()));
  }
  if (!complete) {
    return std::unexpected(json_error(builder.error().empty() ? "invalid JSON" : builder.error()));
  }
  return root;
}

}  // namespace orvek
