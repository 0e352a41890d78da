/*
 * Copies a plaintext database into an encrypted one with sqlcipher_export, then checks the copy
 * against its source. encrypt_plaintext_database runs the steps in order: export through an ATTACH
 * under the raw key, and reject a destination that still reads as plaintext. Next, it compares
 * per-table row counts and a SHA-256 over messages and chunks on fresh connections, and runs the
 * integrity check. Last, it closes both connections and reopens the destination under the key.
 * Each connection is wrapped in its own DatabaseSlot so the shared locking helpers work on it.
 */
#include "db/backup/sealing.hpp"

#include <openssl/evp.h>

#include <memory>
#include <utility>

#include "db/backup/hex_digest.hpp"
#include "db/database_file.hpp"
#include "db/open_database.hpp"
#include "db/statement.hpp"

namespace orvek::db::backup {

namespace {

using Failure = std::unexpected<std::string>;

// chunks_fts is not in this list; it is counted separately afterwards and stored under its own
// name.
constexpr const char* kCountedTables[] = {"assistants", "conversations", "messages", "documents", "chunks", "settings"};
// Wraps the hex key as a blob literal, which SQLCipher takes as raw key bytes rather than a
// passphrase to derive a key from.
constexpr std::string_view kKeyTextPrefix = "x'";
constexpr std::string_view kKeyTextSuffix = "'";

// Deleter for the OpenSSL digest context, so every early return frees it.
struct DigestContext {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// A slot around a connection only this operation uses, so the shared access rule applies.
std::unique_ptr<DatabaseSlot> private_slot(Connection connection) {
  // The connection is moved in under the slot's own lock, and the slot holds it from then on.
  auto slot = std::make_unique<DatabaseSlot>();
  slot->lock()->connection = std::move(connection);
  return slot;
}

// Reduces a CommandError to its display text for the functions that report plain strings.
Failure display_failure(const CommandError& error) { return Failure(error_display(error)); }

}  // namespace

Result<RowCounts> verify_migration_counts(DatabaseSlot& slot) {
  auto lock = lock_database(slot);
  if (!lock) {
    return std::unexpected(lock.error());
  }
  RowCounts counts;
  for (const char* table : kCountedTables) {
    // Table names come only from the fixed list above, so the concatenated statement carries no
    // outside text.
    auto count = query_integer(lock->connection(), std::string("SELECT count(*) FROM ") + table);
    if (!count) {
      return std::unexpected(count.error());
    }
    // A missing table makes its query fail, and the whole count fails rather than recording zero.
    counts[table] = *count;
  }
  auto fts = query_integer(lock->connection(), "SELECT count(*) FROM chunks_fts");
  if (!fts) {
    return std::unexpected(fts.error());
  }
  counts["chunks_fts"] = *fts;
  return counts;
}

Result<std::string> content_hashes(DatabaseSlot& slot) {
  auto lock = lock_database(slot);
  if (!lock) {
    return std::unexpected(lock.error());
  }
  std::unique_ptr<EVP_MD_CTX, DigestContext> digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(message_error("SHA-256 is unavailable"));
  }
  auto messages = Statement::prepare(lock->connection(), "SELECT id, content FROM messages ORDER BY id");
  if (!messages) {
    return std::unexpected(messages.error());
  }
  for (;;) {
    auto row = messages->step();
    if (!row) {
      return std::unexpected(row.error());
    }
    if (!*row) {
      break;
    }
    const std::string id = messages->column_text(0);
    const std::string content = messages->column_text(1);
    // The zero byte keeps id and content apart: id "1" with content "23" and id "12" with content
    // "3" feed different bytes.
    const unsigned char separator = 0x00;
    EVP_DigestUpdate(digest.get(), id.data(), id.size());
    EVP_DigestUpdate(digest.get(), &separator, 1);
    EVP_DigestUpdate(digest.get(), content.data(), content.size());
  }
  auto chunks = Statement::prepare(lock->connection(), "SELECT id, content FROM chunks ORDER BY id");
  if (!chunks) {
    return std::unexpected(chunks.error());
  }
  for (;;) {
    auto row = chunks->step();
    if (!row) {
      return std::unexpected(row.error());
    }
    if (!*row) {
      break;
    }
    // Each integer id is written as 8 bytes, lowest first, then 0x01. For id 258 that gives 02 01
    // 00 00 00 00 00 00 01.
    const auto id = static_cast<std::uint64_t>(chunks->column_int(0));
    unsigned char id_bytes[9];
    for (int i = 0; i < 8; ++i) {
      id_bytes[i] = static_cast<unsigned char>(id >> (8 * i));
    }
    id_bytes[8] = 0x01;
    const std::string content = chunks->column_text(1);
    EVP_DigestUpdate(digest.get(), id_bytes, sizeof id_bytes);
    EVP_DigestUpdate(digest.get(), content.data(), content.size());
  }
  // Messages come before chunks, each in id order, so equal rows give an equal digest whatever the
  // physical row order.
  return finish_hex_digest(digest.get());
}

Status integrity_check(DatabaseSlot& slot) {
  auto lock = lock_database(slot);
  if (!lock) {
    return std::unexpected(lock.error());
  }
  auto answer = query_single_row(lock->connection(), "PRAGMA integrity_check");
  if (!answer) {
    return std::unexpected(answer.error());
  }
  // Anything other than a single "ok" fails, and the answer goes into the message; no row at all
  // reads as "no answer".
  if (!answer->has_value() || **answer != "ok") {
    return std::unexpected(message_error("integrity check failed: " + answer->value_or("no answer")));
  }
  return {};
}

std::string format_row_counts(const RowCounts& counts) {
  std::string text = "{";
  bool first = true;
  for (const auto& [name, count] : counts) {
    if (!first) {
      text += ", ";
    }
    first = false;
    // Names are quoted and counts left bare, for example {"assistants": 2, "chunks": 10}. std::map
    // iterates in name order, so both sides of a mismatch message line up.
    text += '"' + name + "\": " + std::to_string(count);
  }
  return text + "}";
}

std::expected<void, std::string> encrypt_plaintext_database(const std::filesystem::path& source,
                                                            const std::filesystem::path& destination,
                                                            const DatabaseKey& key,
                                                            const std::filesystem::path& resource_dir) {
  {
    auto opened = open_plaintext_database(source, resource_dir);
    if (!opened) {
      return display_failure(opened.error());
    }
    auto slot = private_slot(std::move(*opened));
    auto lock = lock_database(*slot);
    if (!lock) {
      return display_failure(lock.error());
    }
    sqlite3* connection = lock->connection();
    Status exported = [&]() -> Status {
      auto attach = Statement::prepare(connection, "ATTACH DATABASE ?1 AS encrypted KEY ?2");
      if (!attach) {
        return std::unexpected(attach.error());
      }
      // The length requested is the prefix, two hex digits per key byte and the suffix: 2n + 3
      // characters for an n-byte key.
      SecretText key_text(kKeyTextPrefix.size() + 2 * kDatabaseKeySize + kKeyTextSuffix.size());
      key_text.text().append(kKeyTextPrefix);
      append_hex(key_text.text(), key.bytes());
      key_text.text().append(kKeyTextSuffix);
      // The path and the key are bound as parameters, so neither appears in the statement text.
      Status attached = attach->bind_text(1, destination.native());
      if (attached) {
        attached = attach->bind_text(2, key_text.text());
      }
      if (attached) {
        attached = attach->run();
      }
      // The statement keeps a copy of the bound key until its bindings are cleared.
      sqlite3_clear_bindings(attach->get());
      if (!attached) {
        return attached;
      }
      Status copied = execute_batch(connection, "SELECT sqlcipher_export('encrypted');");
      // The source's user_version is written onto the attachment explicitly, so the schema version
      // carries over to the copy.
      std::optional<std::int64_t> version;
      if (copied) {
        auto read = query_integer(connection, "PRAGMA user_version");
        if (read) {
          version = *read;
        } else {
          copied = std::unexpected(read.error());
        }
      }
      if (copied) {
        copied = execute_batch(connection, "PRAGMA encrypted.user_version = " + std::to_string(*version) + ";");
      }
      // Detach runs on every path once attached. An export failure is returned in preference to a
      // detach failure.
      Status detached = execute_batch(connection, "DETACH DATABASE encrypted;");
      return copied ? detached : copied;
    }();
    if (!exported) {
      return Failure("could not export into the encrypted database: " + error_display(exported.error()));
    }
  }
  // A probe that cannot read the file does not stop this step; only a destination still read as
  // plaintext is rejected here.
  auto state = probe_database_file(destination);
  if (state && *state == DatabaseFileState::kPlaintext) {
    return Failure("the destination is still plaintext");
  }
  // Fresh connections on both files, so the comparison reads what is on disk rather than the
  // exporting connection's view.
  auto source_connection = open_plaintext_database(source, resource_dir);
  if (!source_connection) {
    return display_failure(source_connection.error());
  }
  auto source_slot = private_slot(std::move(*source_connection));
  auto destination_connection = open_encrypted_database(destination, key, resource_dir);
  if (!destination_connection) {
    return display_failure(destination_connection.error());
  }
  auto destination_slot = private_slot(std::move(*destination_connection));

  auto source_counts = verify_migration_counts(*source_slot);
  if (!source_counts) {
    return display_failure(source_counts.error());
  }
  auto destination_counts = verify_migration_counts(*destination_slot);
  if (!destination_counts) {
    return display_failure(destination_counts.error());
  }
  // The maps compare entry by entry, so any table whose count differs fails, with both sides
  // shown.
  if (*source_counts != *destination_counts) {
    return Failure("row counts differ after migration: " + format_row_counts(*source_counts) + " vs " +
                   format_row_counts(*destination_counts));
  }
  auto source_digest = content_hashes(*source_slot);
  if (!source_digest) {
    return display_failure(source_digest.error());
  }
  auto destination_digest = content_hashes(*destination_slot);
  if (!destination_digest) {
    return display_failure(destination_digest.error());
  }
  if (*source_digest != *destination_digest) {
    return Failure("content hashes differ after migration");
  }
  // The integrity check's own message is dropped here; only the fixed text is returned.
  if (!integrity_check(*destination_slot)) {
    return Failure("the encrypted database failed its integrity check");
  }
  // Both verification connections are closed before the final open, so the reopen shows the file
  // opens on its own under the key.
  destination_slot.reset();
  source_slot.reset();
  auto reopened = open_encrypted_database(destination, key, resource_dir);
  if (!reopened) {
    return Failure("the encrypted database did not reopen: " + error_display(reopened.error()));
  }
  auto reopened_slot = private_slot(std::move(*reopened));
  // Counting through the reopened connection makes it read the encrypted pages, since an SQLCipher
  // open alone does not check the key.
  if (auto counted = verify_migration_counts(*reopened_slot); !counted) {
    return display_failure(counted.error());
  }
  return {};
}

}  // namespace orvek::db::backup
