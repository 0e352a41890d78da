// The compiled-in launch profiles (catalog/inference.json): the chat switches of each
// known model and the defaults for every other one.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace orvek::models {

struct Flags {
  bool jinja = true;  // "--jinja", else "--no-jinja"
  std::string flash_attn;
  std::string reasoning;
  std::string reasoning_format;
};

struct InferenceFile {
  std::uint32_t version = 0;
  std::uint32_t cpu_gpu_layers = 0;  // "-ngl" value for an engine without the GPU
  Flags defaults;
  std::map<std::string, Flags, std::less<>> models;  // catalogue model id to its flags
};

// Reads the keys above, all required; any other key is ignored.
Result<InferenceFile> parse_inference_file(std::string_view text);

// The compiled-in file, parsed once per process on first use. The text is part of the
// build: if it ever fails to parse, the program stops.
const InferenceFile& load_inference_profiles();

// The flags of the key's model id (exact and case-sensitive; the quant plays no part),
// else the defaults.
const Flags& chat_flags_for(const InferenceFile& profiles, std::string_view model_key);

}  // namespace orvek::models
