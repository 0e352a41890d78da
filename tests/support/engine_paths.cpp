/*
 * Builds the engine executable and snapshot directory paths under the compile-time
 * ORVEK_BUILD_DIR.
 */
#include "support/engine_paths.hpp"

namespace orvek::test {

std::filesystem::path engine_executable() {
  return std::filesystem::path(ORVEK_BUILD_DIR) / "llama" / "llama-server";
}

std::filesystem::path engine_snapshot_dir() {
  return std::filesystem::path(ORVEK_BUILD_DIR) / "llama" / "src";
}

}  // namespace orvek::test
