// Finishing a digest as the lower-case hexadecimal text the backup compares.
#pragma once

#include <openssl/evp.h>

#include <string>

namespace orvek::db::backup {

std::string finish_hex_digest(EVP_MD_CTX* digest);

}  // namespace orvek::db::backup
