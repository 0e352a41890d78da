/*
 * Finalizes an OpenSSL digest context and returns the bytes as hex text from append_hex; SHA-256
 * gives 32 bytes, 64 characters.
 */
#include "db/backup/hex_digest.hpp"

#include <span>

#include "db/database_key.hpp"

namespace orvek::db::backup {

std::string finish_hex_digest(EVP_MD_CTX* digest) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(digest, out, &length);
  std::string hex;
  append_hex(hex, std::span<const unsigned char>(out, length));
  return hex;
}

}  // namespace orvek::db::backup
