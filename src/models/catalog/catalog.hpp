// The model catalogue: the models the program offers and their downloadable files.
//
// The same strict reader serves the built-in copy, a fetched copy and the cached copy:
// a duplicate key, a missing required key or a value of the wrong kind anywhere makes the
// whole catalogue invalid (no entry is skipped on its own); unknown keys are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace orvek::models {

enum class ModelKind { chat, embedding };

struct ModelFile {
  std::string quant;  // with the model id and "@", the model key
  std::string url;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> sha256;  // expected digest, when the catalogue knows it
  double min_ram_gb = 0.0;            // total memory in GiB the file needs
};

struct CatalogModel {
  std::string id;
  ModelKind kind = ModelKind::chat;
  std::string name;
  std::string name_ar;
  std::string description;
  std::string description_ar;
  std::string family;
  double params_b = 0.0;
  std::uint32_t context_length = 0;  // 0: unknown
  std::uint32_t recommended_ctx = 4096;
  std::string license;
  std::string homepage;
  std::string status;
  std::vector<std::string> tags;
  std::optional<std::string> query_prefix;
  std::optional<std::string> passage_prefix;
  std::vector<ModelFile> files;  // in the order the recommendation tries them
};

struct Catalog {
  std::uint32_t version = 0;
  std::string default_chat_model;
  std::string default_embedding_model;
  std::vector<CatalogModel> models;
};

std::string_view serialize_model_kind(ModelKind kind);  // "chat" or "embedding"

// Reads a catalogue text; the error (a json_error) says where it first went wrong.
Result<Catalog> parse_catalog(std::string_view text);

// Every field in declaration order, absent optional texts as null.
nlohmann::ordered_json serialize_catalog(const Catalog& catalog);
nlohmann::ordered_json serialize_catalog_model(const CatalogModel& model);

// The first model whose id equals `id` byte for byte.
const CatalogModel* find_catalog_model(std::span<const CatalogModel> models, std::string_view id);

// A deep copy, so a reader can keep a snapshot after letting go of the catalogue's lock.
std::vector<CatalogModel> clone_catalog_models(std::span<const CatalogModel> models);

// The catalogue compiled into the program; parsed anew on every call. The built-in text
// is valid by construction: if it ever fails to parse, the program stops.
Catalog load_builtin_catalog();

}  // namespace orvek::models
