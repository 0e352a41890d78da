// The installed models: the ".gguf" files of the writable model directory and of the
// optional read-only one, named by their keys. Nothing is cached; every listing reads the
// directories afresh, and nothing here fails (an unlistable directory lists nothing).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/catalog/catalog.hpp"

namespace orvek::models {

struct InstalledModel {
  std::string key;
  std::string model_id;
  std::string quant;
  std::string name;  // the catalogue's name, else the model id
  ModelKind kind = ModelKind::chat;
  std::uint64_t size_bytes = 0;  // of the entry itself, links not followed
  std::string path;              // display text
  bool custom = false;           // the catalogue does not know the model id
  bool read_only = false;        // found only in the read-only directory
};

// One other quantisation of a catalogue model, offered when the requested one does not fit.
struct AlternativeFile {
  std::string quant;
  std::uint64_t size_bytes = 0;
  double min_ram_gb = 0.0;
  bool installed = false;
};

// The record for `dir`/`file_name`, or none when the name is not "<valid UTF-8 key>.gguf".
// The decision rests on the name alone; the entry's type is not tested.
std::optional<InstalledModel> installed_model_from_entry(const std::filesystem::path& dir,
                                                         const std::filesystem::path& file_name,
                                                         std::span<const CatalogModel> catalog);

// One directory, sorted by key in byte order, every record writable.
std::vector<InstalledModel> scan_model_dir(const std::filesystem::path& dir, std::span<const CatalogModel> catalog);

// Both directories merged, sorted by key; a key in both is listed once, as the writable file.
std::vector<InstalledModel> list_installed_gguf(const std::filesystem::path& writable_dir,
                                                const std::optional<std::filesystem::path>& read_only_dir,
                                                std::span<const CatalogModel> catalog);

nlohmann::ordered_json serialize_installed_model(const InstalledModel& model);
nlohmann::ordered_json serialize_installed_models(std::span<const InstalledModel> models);

// The files of `model_id` (in `files` order) other than `requested_quant`, each with
// whether its model file is installed.
std::vector<AlternativeFile> find_alternative_quant(std::string_view model_id, std::span<const ModelFile> files,
                                                    std::string_view requested_quant,
                                                    const std::filesystem::path& writable_dir,
                                                    const std::optional<std::filesystem::path>& read_only_dir);

}  // namespace orvek::models
