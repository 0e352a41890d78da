// The 32-byte database key and the texts made from it. Every copy is overwritten with
// zeros when it is released; the key is never logged or written in the clear.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <span>
#include <string>

#include "core/hex.hpp"  // append_hex, which writes the key's texts into their secret buffers

namespace orvek::db {

inline constexpr std::size_t kDatabaseKeySize = 32;

class DatabaseKey {
 public:
  using Bytes = std::array<unsigned char, kDatabaseKeySize>;

  static DatabaseKey from_bytes(std::span<const unsigned char, kDatabaseKeySize> bytes);

  DatabaseKey(DatabaseKey&& other) noexcept;
  DatabaseKey& operator=(DatabaseKey&& other) noexcept;
  DatabaseKey(const DatabaseKey&) = delete;
  DatabaseKey& operator=(const DatabaseKey&) = delete;
  ~DatabaseKey();

  const Bytes& bytes() const { return bytes_; }

 private:
  DatabaseKey() = default;
  Bytes bytes_{};
};

// 32 bytes from the cryptographically secure generator; the error is a plain text.
std::expected<DatabaseKey, std::string> new_database_key();

// A text holding secret material: its whole buffer is wiped when it is released. Reserve
// the final size up front so that appending never leaves a stale copy behind.
class SecretText {
 public:
  explicit SecretText(std::size_t capacity) { text_.reserve(capacity); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText();

  std::string& text() { return text_; }
  const char* c_str() const { return text_.c_str(); }

 private:
  std::string text_;
};

}  // namespace orvek::db
