/*
 * Parses catalogue JSON into Catalog records and writes them back as JSON. parse_catalog runs the
 * strict JSON parser, then reads the top level, each model and each file with a FieldReader. All
 * these readers share one error string, so the first problem anywhere silences every later read
 * and ends each loop, and the partial result is dropped. Serialisation emits keys in declaration
 * order with absent optional texts as null, and the built-in catalogue goes through the same
 * parser.
 */
#include "models/catalog/catalog.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/strict_json.hpp"
#include "models/embedded_data.hpp"

namespace orvek::models {

namespace {

using Json = nlohmann::ordered_json;

// Reads one JSON object's fields; the first problem is kept with the path to it, and
// every later read is a no-op, so a record is read in one straight pass.
class FieldReader {
 public:
  // A value that is not an object fails at the reader's own path; because ok() is then false, find
  // never searches a non-object.
  FieldReader(const Json& object, std::string path, std::string& error)
      : object_(object), path_(std::move(path)), error_(error) {
    if (!object_.is_object()) fail_at(path_, "expected an object");
  }

  bool ok() const { return error_.empty(); }

  // A missing key or a non-string fails and yields an empty string; the caller carries on, and the
  // shared error decides the outcome.
  std::string required_text(std::string_view key) {
    const Json* value = find(key, true);
    if (value == nullptr) return {};
    if (!value->is_string()) {
      fail(key, "expected a string");
      return std::string();
    }
    return value->get<std::string>();
  }

  // An absent key gives an empty string, but an explicit null is not a string and fails, unlike
  // optional_text.
  std::string text_or_empty(std::string_view key) {
    const Json* value = find(key, false);
    if (value == nullptr) return {};
    if (!value->is_string()) {
      fail(key, "expected a string");
      return std::string();
    }
    return value->get<std::string>();
  }

  // Absent and null both mean "none".
  std::optional<std::string> optional_text(std::string_view key) {
    const Json* value = find(key, false);
    if (value == nullptr || value->is_null()) return std::nullopt;
    if (!value->is_string()) {
      fail(key, "expected a string or null");
      return std::nullopt;
    }
    return value->get<std::string>();
  }

  // Accepts JSON unsigned or non-negative signed integers, then checks the target type's range.
  // For example, contextLength 5000000000 exceeds the uint32 maximum 4294967295 and fails as out
  // of range, while -1 or 4096.5 fail as not a non-negative integer.
  template <typename Unsigned>
  Unsigned integer(std::string_view key, bool required, Unsigned fallback) {
    const Json* value = find(key, required);
    if (value == nullptr) return fallback;
    std::uint64_t number = 0;
    if (value->is_number_unsigned()) {
      number = value->get<std::uint64_t>();
    } else if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
      number = static_cast<std::uint64_t>(value->get<std::int64_t>());
    } else {
      fail(key, "expected a non-negative integer");
      return fallback;
    }
    if (number > std::numeric_limits<Unsigned>::max()) {
      fail(key, "integer out of range");
      return fallback;
    }
    return static_cast<Unsigned>(number);
  }

  // Any JSON number, integers included, is read as a double; an absent key that is not required
  // gives the fallback.
  double number(std::string_view key, bool required, double fallback) {
    const Json* value = find(key, required);
    if (value == nullptr) return fallback;
    if (!value->is_number()) {
      fail(key, "expected a number");
      return fallback;
    }
    return value->get<double>();
  }

  // The array under `key`; null when absent (and not required) or on error.
  const Json* array(std::string_view key, bool required) {
    const Json* value = find(key, required);
    if (value == nullptr) return nullptr;
    if (!value->is_array()) {
      fail(key, "expected an array");
      return nullptr;
    }
    return value;
  }

  // For path "catalog", key "models" and index 2 this gives "catalog.models[2]", the path handed
  // to the nested reader.
  std::string child_path(std::string_view key, std::size_t index) const {
    return fmt::format("{}.{}[{}]", path_, key, index);
  }
  // The key may carry an index, as "tags[3]" does, to name an array element in the message.
  void fail(std::string_view key, std::string_view what) { fail_at(fmt::format("{}.{}", path_, key), what); }

 private:
  const Json* find(std::string_view key, bool required) {
    // After the first failure every lookup behaves as absent, so later reads return their
    // fallbacks without adding errors.
    if (!ok()) return nullptr;
    auto found = object_.find(key);
    if (found == object_.end()) {
      if (required) fail(key, "missing");
      return nullptr;
    }
    return &*found;
  }
  void fail_at(std::string_view where, std::string_view what) {
    // Only the first failure is kept, for example "catalog.models[2].files[0].sizeBytes: missing".
    if (error_.empty()) error_ = fmt::format("{}: {}", where, what);
  }

  const Json& object_;
  std::string path_;
  std::string& error_;
};

// Reads one downloadable file record: quant, url, sizeBytes and minRamGb are required, while
// sha256 may be absent or null.
ModelFile read_file(const Json& value, std::string path, std::string& error) {
  FieldReader reader(value, std::move(path), error);
  ModelFile file;
  file.quant = reader.required_text("quant");
  file.url = reader.required_text("url");
  file.size_bytes = reader.integer<std::uint64_t>("sizeBytes", true, 0);
  file.sha256 = reader.optional_text("sha256");
  file.min_ram_gb = reader.number("minRamGb", true, 0.0);
  return file;
}

// Reads one model record. Only id, kind, name and files are required; other texts default to
// empty, contextLength to 0 and recommendedCtx to 4096.
CatalogModel read_model(const Json& value, std::string path, std::string& error) {
  FieldReader reader(value, std::move(path), error);
  CatalogModel model;
  model.id = reader.required_text("id");
  const std::string kind = reader.required_text("kind");
  if (kind == "chat") {
    model.kind = ModelKind::chat;
  } else if (kind == "embedding") {
    model.kind = ModelKind::embedding;
  } else {
    // model.kind stays chat here, but the error now set makes parse_catalog reject the whole
    // catalogue.
    reader.fail("kind", "expected \"chat\" or \"embedding\"");
  }
  model.name = reader.required_text("name");
  model.name_ar = reader.text_or_empty("nameAr");
  model.description = reader.text_or_empty("description");
  model.description_ar = reader.text_or_empty("descriptionAr");
  model.family = reader.text_or_empty("family");
  model.params_b = reader.number("paramsB", false, 0.0);
  model.context_length = reader.integer<std::uint32_t>("contextLength", false, 0);
  model.recommended_ctx = reader.integer<std::uint32_t>("recommendedCtx", false, 4096);
  model.license = reader.text_or_empty("license");
  model.homepage = reader.text_or_empty("homepage");
  model.status = reader.text_or_empty("status");
  if (const Json* tags = reader.array("tags", false)) {
    for (std::size_t i = 0; i < tags->size() && reader.ok(); ++i) {
      if (!(*tags)[i].is_string()) {
        // The message path becomes, for example, "catalog.models[0].tags[3]: expected a string".
        reader.fail(fmt::format("tags[{}]", i), "expected a string");
        break;
      }
      model.tags.push_back((*tags)[i].get<std::string>());
    }
  }
  model.query_prefix = reader.optional_text("queryPrefix");
  model.passage_prefix = reader.optional_text("passagePrefix");
  if (const Json* files = reader.array("files", true)) {
    for (std::size_t i = 0; i < files->size() && reader.ok(); ++i) {
      // read_file gets the same error string, so a failure in a file also ends this loop and the
      // model loop in parse_catalog.
      model.files.push_back(read_file((*files)[i], reader.child_path("files", i), error));
    }
  }
  return model;
}

// nullopt maps to JSON null, and a present text maps to a string.
Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

std::string_view serialize_model_kind(ModelKind kind) {
  // Every value other than embedding serialises as "chat".
  return kind == ModelKind::embedding ? "embedding" : "chat";
}

Result<Catalog> parse_catalog(std::string_view text) {
  auto parsed = parse_strict_json(text);
  // A text the strict JSON parser rejects returns that parser's error unchanged.
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  std::string error;
  FieldReader reader(*parsed, "catalog", error);
  Catalog catalog;
  catalog.version = reader.integer<std::uint32_t>("version", true, 0);
  catalog.default_chat_model = reader.required_text("defaultChatModel");
  catalog.default_embedding_model = reader.required_text("defaultEmbeddingModel");
  if (const Json* models = reader.array("models", true)) {
    for (std::size_t i = 0; i < models->size() && reader.ok(); ++i) {
      catalog.models.push_back(read_model((*models)[i], reader.child_path("models", i), error));
    }
  }
  // Any field error discards the partly built catalogue and is reported as a json_error carrying
  // the first path and problem.
  if (!error.empty()) return std::unexpected(json_error(error));
  return catalog;
}

nlohmann::ordered_json serialize_catalog_model(const CatalogModel& model) {
  Json files = Json::array();
  for (const auto& file : model.files) {
    Json entry;
    entry["quant"] = file.quant;
    entry["url"] = file.url;
    entry["sizeBytes"] = file.size_bytes;
    entry["sha256"] = optional_json(file.sha256);
    entry["minRamGb"] = file.min_ram_gb;
    files.push_back(std::move(entry));
  }
  // ordered_json keeps insertion order, so each key's position in the output follows the order of
  // these assignments.
  Json out;
  out["id"] = model.id;
  out["kind"] = serialize_model_kind(model.kind);
  out["name"] = model.name;
  out["nameAr"] = model.name_ar;
  out["description"] = model.description;
  out["descriptionAr"] = model.description_ar;
  out["family"] = model.family;
  out["paramsB"] = model.params_b;
  out["contextLength"] = model.context_length;
  out["recommendedCtx"] = model.recommended_ctx;
  out["license"] = model.license;
  out["homepage"] = model.homepage;
  out["status"] = model.status;
  out["tags"] = model.tags;
  out["queryPrefix"] = optional_json(model.query_prefix);
  out["passagePrefix"] = optional_json(model.passage_prefix);
  out["files"] = std::move(files);
  return out;
}

nlohmann::ordered_json serialize_catalog(const Catalog& catalog) {
  Json models = Json::array();
  for (const auto& model : catalog.models) models.push_back(serialize_catalog_model(model));
  Json out;
  out["version"] = catalog.version;
  out["defaultChatModel"] = catalog.default_chat_model;
  out["defaultEmbeddingModel"] = catalog.default_embedding_model;
  out["models"] = std::move(models);
  return out;
}

// A linear scan that returns a pointer into the caller's storage, usable only while that storage
// lives unchanged; it returns null when no id matches.
const CatalogModel* find_catalog_model(std::span<const CatalogModel> models, std::string_view id) {
  for (const auto& model : models) {
    if (model.id == id) return &model;
  }
  return nullptr;
}

std::vector<CatalogModel> clone_catalog_models(std::span<const CatalogModel> models) {
  return {models.begin(), models.end()};
}

Catalog load_builtin_catalog() {
  auto catalog = parse_catalog(embedded::builtin_catalog_text);
  // Writes the parse error to stderr and aborts, so no caller ever receives an invalid built-in
  // catalogue.
  if (!catalog) {
    std::fputs(fmt::format("bundled catalog is valid: {}\n", error_display(catalog.error())).c_str(), stderr);
    std::abort();
  }
  return std::move(*catalog);
}

}  // namespace orvek::models
