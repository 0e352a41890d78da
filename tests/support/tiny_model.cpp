#include "support/tiny_model.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "support/child_process.hpp"
#include "support/engine_paths.hpp"

namespace orvek::test {
namespace {

constexpr int seed = 1;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// FNV-1a: a stable digest of the generator, so an edited generator writes new files
// instead of serving stale ones.
std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const unsigned char byte : bytes) {
    hash = (hash ^ byte) * 1099511628211ULL;
  }
  return hash;
}

}  // namespace

std::filesystem::path tiny_model(TinyModel model) {
  const auto generator = std::filesystem::path(ORVEK_SOURCE_DIR) / "scripts" / "make-tiny-model";
  const std::string kind = model == TinyModel::chat ? "chat" : "embedding";
  const auto directory = std::filesystem::path(ORVEK_BUILD_DIR) / "tiny-models";
  const auto file =
      directory / fmt::format("{}-{}-{:016x}.gguf", kind, seed, fnv1a(read_file(generator)));
  if (std::filesystem::is_regular_file(file)) {
    return file;
  }
  std::filesystem::create_directories(directory);
  // The generator renames a finished file into place, so concurrent tests never read a
  // partial model; at worst two of them write the same bytes.
  const auto log = std::filesystem::path(file).replace_extension(".log");
  const bool written = run_program({"/usr/bin/python3", generator.string(), "--snapshot",
                                    engine_snapshot_dir().string(), "--kind", kind, "--seed",
                                    std::to_string(seed), file.string()},
                                   log);
  if (!written || !std::filesystem::is_regular_file(file)) {
    throw std::runtime_error("make-tiny-model failed; see " + log.string());
  }
  return file;
}

}  // namespace orvek::test
