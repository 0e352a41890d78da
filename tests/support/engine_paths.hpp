// Where the build put the engine and the snapshot files that come with it.
#pragma once

#include <filesystem>

namespace orvek::test {

// <build>/llama/llama-server, installed by scripts/build-engine.
std::filesystem::path engine_executable();
// <build>/llama/src: the snapshot's gguf-py and vocabulary files.
std::filesystem::path engine_snapshot_dir();

}  // namespace orvek::test
