// The per-launch key an engine demands on every request. It reaches the engine through a
// key file that only the owner can read, and exists nowhere else but in the process
// record; it is never logged.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "models/engine/role.hpp"

namespace orvek::models {

inline constexpr std::string_view kRedacted = "[redacted]";
inline constexpr std::size_t kShortestRedactedKey = 8;

// Owns a key file: deletes it when released (a failure is ignored).
class KeyFile {
 public:
  KeyFile() = default;
  explicit KeyFile(std::filesystem::path path) : path_(std::move(path)) {}
  KeyFile(KeyFile&& other) noexcept;
  KeyFile& operator=(KeyFile&& other) noexcept;
  KeyFile(const KeyFile&) = delete;
  KeyFile& operator=(const KeyFile&) = delete;
  ~KeyFile();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct EngineSecret {
  std::string key;       // 32 random bytes as 64 lower-case hexadecimal characters
  std::string file_tag;  // 16 further bytes, as 32 characters, for the file's name
};

// From /dev/urandom; fails with engine_failed "could not generate a local credential".
Result<EngineSecret> generate_engine_secret();

// keys_dir/"llama-<role>-<tag>.key" holding the key and one line feed, created only when
// no entry of that name exists (a link there is refused) with permission bits 0600.
Result<KeyFile> write_key_file(const std::filesystem::path& keys_dir, EngineRole role, const EngineSecret& secret);

// The text with every occurrence of the key replaced by "[redacted]"; a key shorter than
// 8 characters is left alone.
std::string redact_key(std::string text, std::string_view key);

}  // namespace orvek::models
