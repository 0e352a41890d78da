// What the GPU engine installation's tests share: files written and read whole, release
// archives packed with GNU tar, and their digests.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "models/downloads/digest.hpp"
#include "support/child_process.hpp"
#include "support/files.hpp"

namespace orvek::test {

inline unsigned mode_bits(const std::filesystem::path& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// The layout of the published release, its server nested two levels down: the server
// (stored without execute bits), the libraries beside it, and what must stay behind.
inline void release_tree(const std::filesystem::path& root) {
  const auto bin = root / "build" / "bin";
  write_file(bin / "llama-server", "#!/bin/sh\necho gpu build\n");
  std::filesystem::permissions(bin / "llama-server", std::filesystem::perms(0600));
  write_file(bin / "libggml-base.so.0", "base");
  write_file(bin / "libllama.so", "llama");
  write_file(bin / "libggml-vulkan.so", "vulkan");
  write_file(bin / "LICENSE-curl", "licence");
  write_file(bin / "llama-server-impl.so", "server impl");
  write_file(bin / "libggml-cpu-impl.so", "cpu impl");
  write_file(bin / "llama-cli", "cli");
  write_file(bin / "README.md", "readme");
}

// Packs `members` of `root` into a gzip-compressed `archive`; `options` go before them.
inline void pack(const std::filesystem::path& root, const std::filesystem::path& archive,
                 const std::vector<std::string>& members, const std::vector<std::string>& options = {}) {
  std::vector<std::string> argv{"/usr/bin/tar", "-czf", archive.string(), "-C", root.string()};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), members.begin(), members.end());
  if (!run_program(argv, archive.string() + ".log")) throw std::runtime_error("tar could not pack " + archive.string());
}

inline std::string sha256_of(const std::filesystem::path& file) {
  auto digest = models::file_sha256_hex(file);
  if (!digest) throw std::runtime_error("unreadable " + file.string());
  return *digest;
}

}  // namespace orvek::test
