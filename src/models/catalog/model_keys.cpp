/*
 * Turns model keys into file paths inside one or two model directories and checks which directory
 * holds the model file. Each path builder first rejects a key that is_valid_model_key refuses, so
 * the existence checks report false for such a key and model_path_for_key returns none.
 * model_path_for_key consults the read-only directory only when the writable one lacks the file.
 */
#include "models/catalog/model_keys.hpp"

#include <system_error>

namespace orvek::models {

ModelKeyParts split_model_key(std::string_view key) {
  // The split is at the last "@", so "m@a@Q4" gives id "m@a" and quant "Q4"; a key without "@" is
  // all id.
  const auto at = key.rfind('@');
  if (at == std::string_view::npos) return {std::string(key), {}};
  return {std::string(key.substr(0, at)), std::string(key.substr(at + 1))};
}

// The "@" is added even for an empty quant: ("m", "") gives "m@", which splits back to id "m" and
// an empty quant.
std::string make_model_key(std::string_view model_id, std::string_view quant) {
  std::string key(model_id);
  key += '@';
  key += quant;
  return key;
}

bool is_valid_model_key(std::string_view key) {
  // Only these two characters are checked; every other character may appear in a key.
  return key.find('/') == std::string_view::npos && key.find('\0') == std::string_view::npos;
}

std::optional<std::filesystem::path> model_file_name(const std::filesystem::path& dir, std::string_view key) {
  if (!is_valid_model_key(key)) return std::nullopt;
  std::string name(key);
  name += '.';
  name += kModelExtension;
  return dir / name;
}

std::optional<std::filesystem::path> partial_file_name(const std::filesystem::path& dir, std::string_view key) {
  if (!is_valid_model_key(key)) return std::nullopt;
  std::string name(key);
  name += '.';
  name += kPartialExtension;
  return dir / name;
}

bool model_file_exists_in(const std::filesystem::path& dir, std::string_view key) {
  auto path = model_file_name(dir, key);
  std::error_code failure;
  // The error_code overload turns a failing status query into false instead of an exception; an
  // invalid key returns false before any file-system call.
  return path && std::filesystem::is_regular_file(*path, failure);
}

bool model_file_exists(const std::filesystem::path& writable_dir,
                       const std::optional<std::filesystem::path>& read_only_dir, std::string_view key) {
  return model_file_exists_in(writable_dir, key) || (read_only_dir && model_file_exists_in(*read_only_dir, key));
}

std::optional<std::filesystem::path> model_path_for_key(const std::filesystem::path& writable_dir,
                                                        const std::optional<std::filesystem::path>& read_only_dir,
                                                        std::string_view key) {
  auto writable = model_file_name(writable_dir, key);
  if (!writable) return std::nullopt;
  // The writable directory is checked first, so a file present in both resolves to the writable
  // copy.
  if (model_file_exists_in(writable_dir, key)) return writable;
  if (read_only_dir && model_file_exists_in(*read_only_dir, key)) return model_file_name(*read_only_dir, key);
  // With no copy in either directory, the writable path is still returned, so a valid key always
  // yields a path.
  return writable;
}

}  // namespace orvek::models
