/*
 * Builds the installed-model list from directory entries. Each file name ending in the model
 * extension becomes a record keyed by its stem and matched by model id against the catalogue.
 * scan_model_dir reads one directory without throwing, and list_installed_gguf merges the writable
 * and read-only directories, with the writable one winning on a shared key; both sort by key.
 * find_alternative_quant offers a model's other catalogue files with their install state.
 */
#include "models/catalog/installed_models.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "models/catalog/model_keys.hpp"

namespace orvek::models {

namespace {

std::uint64_t entry_size(const std::filesystem::path& path) {
  // lstat measures a symbolic link itself rather than its target; a failed call or a negative size
  // gives 0.
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0 || info.st_size < 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

void sort_by_key(std::vector<InstalledModel>& models) {
  // std::string's default ordering compares bytes, so "Zeta" sorts before "alpha".
  std::ranges::stable_sort(models, {}, &InstalledModel::key);
}

}  // namespace

std::optional<InstalledModel> installed_model_from_entry(const std::filesystem::path& dir,
                                                         const std::filesystem::path& file_name,
                                                         std::span<const CatalogModel> catalog) {
  const std::string& name = file_name.native();
  const auto dot = name.rfind('.');
  // For "a.b.gguf" the last dot is used, giving key "a.b"; a name whose only dot is the first
  // character, as in ".gguf", is rejected.
  if (dot == std::string::npos || dot == 0) return std::nullopt;  // no extension (".gguf" has none)
  if (std::string_view(name).substr(dot + 1) != kModelExtension) return std::nullopt;
  std::string key = name.substr(0, dot);
  if (!is_valid_utf8(key)) return std::nullopt;

  const std::filesystem::path path = dir / file_name;
  ModelKeyParts parts = split_model_key(key);
  // Only the model id is looked up; an unknown id keeps the file as a custom chat model named by
  // its id.
  const CatalogModel* known = find_catalog_model(catalog, parts.model_id);
  InstalledModel model;
  model.name = known != nullptr ? known->name : parts.model_id;
  model.kind = known != nullptr ? known->kind : ModelKind::chat;
  model.key = std::move(key);
  model.model_id = std::move(parts.model_id);
  model.quant = std::move(parts.quant);
  model.size_bytes = entry_size(path);
  model.path = path_display(path);
  model.custom = known == nullptr;
  model.read_only = false;
  return model;
}

std::vector<InstalledModel> scan_model_dir(const std::filesystem::path& dir, std::span<const CatalogModel> catalog) {
  std::vector<InstalledModel> models;
  std::error_code failure;
  // The error_code overloads keep iteration from throwing: an unopenable directory yields an empty
  // list, and a failure midway stops with the entries already gathered.
  std::filesystem::directory_iterator entries(dir, failure);
  if (failure) return models;
  for (; entries != std::filesystem::directory_iterator(); entries.increment(failure)) {
    if (failure) break;
    if (auto model = installed_model_from_entry(dir, entries->path().filename(), catalog)) {
      models.push_back(std::move(*model));
    }
  }
  sort_by_key(models);
  return models;
}

std::vector<InstalledModel> list_installed_gguf(const std::filesystem::path& writable_dir,
                                                const std::optional<std::filesystem::path>& read_only_dir,
                                                std::span<const CatalogModel> catalog) {
  std::vector<InstalledModel> models = scan_model_dir(writable_dir, catalog);
  if (read_only_dir) {
    std::set<std::string, std::less<>> writable_keys;
    for (const auto& model : models) writable_keys.insert(model.key);
    for (auto& model : scan_model_dir(*read_only_dir, catalog)) {
      // A read-only file whose key also exists in the writable directory is dropped, so writable
      // {b} and read-only {a, b} list a as read-only and b as writable.
      if (writable_keys.contains(model.key)) continue;
      model.read_only = true;
      models.push_back(std::move(model));
    }
  }
  // The list is re-sorted because the read-only records were appended after the writable ones.
  sort_by_key(models);
  return models;
}

nlohmann::ordered_json serialize_installed_model(const InstalledModel& model) {
  nlohmann::ordered_json out;
  out["key"] = model.key;
  out["modelId"] = model.model_id;
  out["quant"] = model.quant;
  out["name"] = model.name;
  out["kind"] = serialize_model_kind(model.kind);
  out["sizeBytes"] = model.size_bytes;
  out["path"] = model.path;
  out["custom"] = model.custom;
  out["readOnly"] = model.read_only;
  return out;
}

nlohmann::ordered_json serialize_installed_models(std::span<const InstalledModel> models) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& model : models) out.push_back(serialize_installed_model(model));
  return out;
}

std::vector<AlternativeFile> find_alternative_quant(std::string_view model_id, std::span<const ModelFile> files,
                                                    std::string_view requested_quant,
                                                    const std::filesystem::path& writable_dir,
                                                    const std::optional<std::filesystem::path>& read_only_dir) {
  std::vector<AlternativeFile> alternatives;
  for (const ModelFile& file : files) {
    // Every file except the requested quant is kept in catalogue order, marked installed as
    // model_file_exists reports for the key built from the model id and quant.
    if (file.quant == requested_quant) continue;
    alternatives.push_back({file.quant, file.size_bytes, file.min_ram_gb,
                            model_file_exists(writable_dir, read_only_dir, make_model_key(model_id, file.quant))});
  }
  return alternatives;
}

}  // namespace orvek::models
