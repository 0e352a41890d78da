// Model keys and the files they name.
//
// A model key is a catalogue model id and a quantisation label joined by "@", split at
// its last "@". The key is also the file name: key K is the file "K.gguf" in a model
// directory. A key is one file-name component, so a key holding "/" names no file; nor
// does one holding a NUL byte, which a file-system call would silently cut short.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvek::models {

inline constexpr std::string_view kModelExtension = "gguf";
inline constexpr std::string_view kPartialExtension = "gguf.part";

struct ModelKeyParts {
  std::string model_id;
  std::string quant;  // empty when the key has no "@"
};

ModelKeyParts split_model_key(std::string_view key);
std::string make_model_key(std::string_view model_id, std::string_view quant);

// False for a key that cannot be a single file-name component.
bool is_valid_model_key(std::string_view key);

// dir/K.gguf; none for an invalid key.
std::optional<std::filesystem::path> model_file_name(const std::filesystem::path& dir, std::string_view key);
// dir/K.gguf.part, where a download in progress writes; none for an invalid key.
std::optional<std::filesystem::path> partial_file_name(const std::filesystem::path& dir, std::string_view key);

// The key's model file in `dir` is a regular file (a link counts when it leads to one).
bool model_file_exists_in(const std::filesystem::path& dir, std::string_view key);

// In the writable directory, or else in the read-only one when there is one.
bool model_file_exists(const std::filesystem::path& writable_dir,
                       const std::optional<std::filesystem::path>& read_only_dir, std::string_view key);

// The file the engine should open: the writable directory's when it is a regular file,
// else the read-only directory's when that one is, else the writable directory's path
// (which then does not exist). None for an invalid key.
std::optional<std::filesystem::path> model_path_for_key(const std::filesystem::path& writable_dir,
                                                        const std::optional<std::filesystem::path>& read_only_dir,
                                                        std::string_view key);

}  // namespace orvek::models
