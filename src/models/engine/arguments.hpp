// The engine's command line. Each argument is one argv element: nothing is joined,
// quoted or passed through a shell.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "models/engine/profiles.hpp"
#include "models/engine/role.hpp"

namespace orvek::models {

// The arguments after the program name, in the engine's fixed order. A chat engine takes
// its model's switches from `profiles`; an embedding engine takes none.
std::vector<std::string> engine_arguments(const InferenceFile& profiles, const std::filesystem::path& model_path,
                                          std::string_view model_key, const std::filesystem::path& key_file,
                                          std::uint32_t context_size, std::uint32_t threads, std::uint16_t port,
                                          EngineRole role, bool gpu);

// The same with the compiled-in launch profiles.
std::vector<std::string> engine_arguments(const std::filesystem::path& model_path, std::string_view model_key,
                                          const std::filesystem::path& key_file, std::uint32_t context_size,
                                          std::uint32_t threads, std::uint16_t port, EngineRole role, bool gpu);

}  // namespace orvek::models
