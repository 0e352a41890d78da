/*
 * Parses the compiled-in inference profile text into an InferenceFile and picks a model's chat
 * flags from it. parse_inference_file walks the JSON through member, read_u32, read_text and
 * read_flags. Each of these turns a missing or mistyped key into a json_error that names where it
 * was found, and the first such error ends the parse. load_inference_profiles parses the embedded
 * text once into a function-local static, and chat_flags_for looks up a key's model id in it.
 */
#include "models/engine/profiles.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "models/catalog/model_keys.hpp"
#include "models/embedded_data.hpp"

namespace orvek::models {

namespace {

using nlohmann::json;

// Returns a pointer into `object`, valid only while that JSON value lives; `where` only prefixes
// the error text.
Result<const json*> member(const json& object, std::string_view key, std::string_view where) {
  auto found = object.find(key);
  if (found == object.end()) {
    return Unexpected(json_error(fmt::format("{}: missing key {}", where, key)));
  }
  return &*found;
}

Result<std::uint32_t> read_u32(const json& object, std::string_view key) {
  auto value = member(object, key, "inference profile");
  if (!value) return Unexpected(value.error());
  const json& number = **value;
  // Floating-point numbers fail is_number_integer. An unsigned value must not exceed 4294967295
  // and a signed one must not be negative, so 4294967296, -1 and 2.0 are all refused.
  if (!number.is_number_integer() || (number.is_number_unsigned() ? number.get<std::uint64_t>() >
                                                                        std::numeric_limits<std::uint32_t>::max()
                                                                  : number.get<std::int64_t>() < 0)) {
    return Unexpected(json_error(fmt::format("inference profile: {} is not an unsigned 32-bit integer", key)));
  }
  // Reading as 64-bit unsigned is exact here, because the check above leaves only values in
  // 0..4294967295.
  return static_cast<std::uint32_t>(number.get<std::uint64_t>());
}

Result<std::string> read_text(const json& object, std::string_view key, std::string_view where) {
  auto value = member(object, key, where);
  if (!value) return Unexpected(value.error());
  if (!(*value)->is_string()) return Unexpected(json_error(fmt::format("{}: {} is not a string", where, key)));
  return (*value)->get<std::string>();
}

Result<Flags> read_flags(const json& object, std::string_view where) {
  // Every key is required. The checks run through jinja, flashAttn, reasoning and reasoningFormat
  // in that order, and the first failure is the one reported.
  if (!object.is_object()) return Unexpected(json_error(fmt::format("{} is not an object", where)));
  auto jinja = member(object, "jinja", where);
  if (!jinja) return Unexpected(jinja.error());
  if (!(*jinja)->is_boolean()) return Unexpected(json_error(fmt::format("{}: jinja is not a boolean", where)));
  auto flash_attn = read_text(object, "flashAttn", where);
  if (!flash_attn) return Unexpected(flash_attn.error());
  auto reasoning = read_text(object, "reasoning", where);
  if (!reasoning) return Unexpected(reasoning.error());
  auto reasoning_format = read_text(object, "reasoningFormat", where);
  if (!reasoning_format) return Unexpected(reasoning_format.error());
  return Flags{.jinja = (*jinja)->get<bool>(),
               .flash_attn = std::move(*flash_attn),
               .reasoning = std::move(*reasoning),
               .reasoning_format = std::move(*reasoning_format)};
}

}  // namespace

Result<InferenceFile> parse_inference_file(std::string_view text) {
  // Parsing without exceptions yields a discarded value on malformed text, which the next line
  // turns into an error.
  json root = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) return Unexpected(json_error("inference profile is not valid JSON"));
  if (!root.is_object()) return Unexpected(json_error("inference profile is not an object"));

  InferenceFile file;
  auto version = read_u32(root, "version");
  if (!version) return Unexpected(version.error());
  file.version = *version;
  auto layers = read_u32(root, "cpuGpuLayers");
  if (!layers) return Unexpected(layers.error());
  file.cpu_gpu_layers = *layers;

  auto defaults = member(root, "defaults", "inference profile");
  if (!defaults) return Unexpected(defaults.error());
  auto default_flags = read_flags(**defaults, "defaults");
  if (!default_flags) return Unexpected(default_flags.error());
  file.defaults = std::move(*default_flags);

  auto models = member(root, "models", "inference profile");
  if (!models) return Unexpected(models.error());
  if (!(*models)->is_object()) return Unexpected(json_error("inference profile: models is not an object"));
  // Each entry is checked under its own label, such as models.<id>, so an error names the model
  // whose flags are wrong; one bad entry fails the whole file.
  for (const auto& [id, entry] : (*models)->items()) {
    auto flags = read_flags(entry, fmt::format("models.{}", id));
    if (!flags) return Unexpected(flags.error());
    file.models.insert_or_assign(id, std::move(*flags));
  }
  return file;
}

const InferenceFile& load_inference_profiles() {
  static const InferenceFile profiles = [] {
    auto parsed = parse_inference_file(embedded::builtin_inference_text);
    if (!parsed) {
      // The embedded text is part of the build, so a parse failure cannot be recovered from: the
      // process writes a line to standard error and aborts.
      std::fputs("catalog/inference.json is valid\n", stderr);
      std::abort();
    }
    return std::move(*parsed);
  }();
  return profiles;
}

const Flags& chat_flags_for(const InferenceFile& profiles, std::string_view model_key) {
  // Only the model id part of the key is looked up. The returned reference points into `profiles`,
  // so it lives as long as that file does.
  auto parts = split_model_key(model_key);
  auto found = profiles.models.find(parts.model_id);
  return found != profiles.models.end() ? found->second : profiles.defaults;
}

}  // namespace orvek::models
