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
// instead of serving stale ones, and of a variant's options.
std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const unsigned char byte : bytes) {
    hash = (hash ^ byte) * 1099511628211ULL;
  }
  return hash;
}

// Writes the model `name` with the generator's `options` once; later calls find the file.
std::filesystem::path generated_model(const std::string& name, const std::vector<std::string>& options) {
  const auto generator = std::filesystem::path(ORVEK_SOURCE_DIR) / "scripts" / "make-tiny-model";
  const auto directory = std::filesystem::path(ORVEK_BUILD_DIR) / "tiny-models";
  const auto file = directory / fmt::format("{}-{:016x}.gguf", name, fnv1a(read_file(generator)));
  if (std::filesystem::is_regular_file(file)) {
    return file;
  }
  std::filesystem::create_directories(directory);
  // The generator renames a finished file into place, so concurrent tests never read a
  // partial model; at worst two of them write the same bytes.
  const auto log = std::filesystem::path(file).replace_extension(".log");
  std::vector<std::string> argv{"/usr/bin/python3", generator.string(), "--snapshot", engine_snapshot_dir().string()};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(file.string());
  if (!run_program(argv, log) || !std::filesystem::is_regular_file(file)) {
    throw std::runtime_error("make-tiny-model failed; see " + log.string());
  }
  return file;
}

}  // namespace

std::filesystem::path tiny_model(TinyModel model) {
  const std::string kind = model == TinyModel::chat ? "chat" : "embedding";
  return generated_model(fmt::format("{}-{}", kind, seed), {"--kind", kind, "--seed", std::to_string(seed)});
}

std::filesystem::path tiny_chat_model(const std::vector<TinyToken>& tokens,
                                      const std::optional<std::string>& chat_template) {
  std::vector<std::string> options{"--kind", "chat", "--seed", std::to_string(seed)};
  for (const TinyToken& token : tokens) {
    options.insert(options.end(), {"--token", std::to_string(token.id), std::to_string(token.type), token.text});
  }
  if (chat_template) options.insert(options.end(), {"--chat-template", *chat_template});
  std::string variant;
  for (const std::string& option : options) variant += option + '\0';
  return generated_model(fmt::format("chat-{}-{:016x}", seed, fnv1a(variant)), options);
}

}  // namespace orvek::test
