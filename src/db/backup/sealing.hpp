// Makes an encrypted copy of a plaintext database under the profile's key and proves it:
// the same row counts per table, the same content digest over messages and chunks, a clean
// integrity check and a reopen under the key. Only private connections are used; the
// shared database slot is never touched.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>

#include "core/error.hpp"
#include "db/database_key.hpp"
#include "db/database_slot.hpp"

namespace orvek::db::backup {

// Table name to row count, in name order.
using RowCounts = std::map<std::string, std::int64_t>;

// assistants, conversations, messages, documents, chunks, settings and chunks_fts.
Result<RowCounts> verify_migration_counts(DatabaseSlot& slot);

// Lower-case hex SHA-256 over messages (id text, 0x00, content) by id, then chunks
// (id as 8 bytes little-endian, 0x01, content) by id.
Result<std::string> content_hashes(DatabaseSlot& slot);

// PRAGMA integrity_check must answer exactly "ok".
Status integrity_check(DatabaseSlot& slot);

// {"name": count, ...} as the mismatch message shows it.
std::string format_row_counts(const RowCounts& counts);

// The destination must not exist; the caller removes what a failed call left behind.
// `resource_dir` holds vec0.so for the connections it opens.
std::expected<void, std::string> encrypt_plaintext_database(const std::filesystem::path& source,
                                                            const std::filesystem::path& destination,
                                                            const DatabaseKey& key,
                                                            const std::filesystem::path& resource_dir);

}  // namespace orvek::db::backup
