#include "db/backup/snapshot.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/clock.hpp"
#include "db/connection.hpp"
#include "db/statement.hpp"

namespace orvek::db::backup {

namespace {

Status run_with_path(sqlite3* connection, std::string_view sql, const std::filesystem::path& path) {
  auto statement = Statement::prepare(connection, sql);
  if (!statement) {
    return std::unexpected(statement.error());
  }
  if (auto bound = statement->bind_text(1, path.native()); !bound) {
    return bound;
  }
  return statement->run();
}

// ATTACH creates a missing file only when the connection itself was opened with the
// create flag, and the connection a restore reopens is not (a missing database must not
// come back empty). So the target is made here, private to the owner, and the attachment
// only ever opens it. An existing file is left as it is.
Status make_target_file(const std::filesystem::path& target) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(io_error_from_errno(errno));
  }
  ::close(fd);
  return {};
}

}  // namespace

Status vacuum_snapshot(DatabaseSlot& slot, const std::filesystem::path& target) {
  auto lock = lock_database(slot);
  if (!lock) {
    return std::unexpected(lock.error());
  }
  if (auto checkpoint = execute_batch(lock->connection(), "PRAGMA wal_checkpoint(FULL);"); !checkpoint) {
    return checkpoint;
  }
  return run_with_path(lock->connection(), "VACUUM INTO ?1", target);
}

Status export_plaintext_copy(DatabaseSlot& slot, const std::filesystem::path& target) {
  auto lock = lock_database(slot);
  if (!lock) {
    return std::unexpected(lock.error());
  }
  sqlite3* connection = lock->connection();
  if (auto checkpoint = execute_batch(connection, "PRAGMA wal_checkpoint(FULL);"); !checkpoint) {
    return checkpoint;
  }
  auto version = query_integer(connection, "PRAGMA user_version");
  if (!version) {
    return std::unexpected(version.error());
  }
  if (auto made = make_target_file(target); !made) {
    return made;
  }
  if (auto attached = run_with_path(connection, "ATTACH DATABASE ?1 AS plaintext KEY ''", target); !attached) {
    return attached;
  }
  Status exported = execute_batch(connection, "SELECT sqlcipher_export('plaintext');");
  if (exported) {
    exported = execute_batch(connection, "PRAGMA plaintext.user_version = " + std::to_string(*version) + ";");
  }
  // Left attached, the name would make every later backup fail until a restart.
  Status detached = execute_batch(connection, "DETACH DATABASE plaintext;");
  return exported ? detached : exported;
}

Result<Manifest> backup_manifest_counts(DatabaseSlot& slot) {
  auto lock = lock_database(slot);
  if (!lock) {
    return std::unexpected(lock.error());
  }
  sqlite3* connection = lock->connection();
  Manifest manifest;
  auto schema = query_integer(connection, "PRAGMA user_version");
  if (!schema) {
    return std::unexpected(schema.error());
  }
  manifest.schema_version = static_cast<std::uint32_t>(*schema);
  struct Count {
    const char* sql;
    std::int64_t Manifest::*field;
  };
  static constexpr Count kCounts[] = {
      {"SELECT count(*) FROM conversations", &Manifest::conversations},
      {"SELECT count(*) FROM messages", &Manifest::messages},
      {"SELECT count(*) FROM documents", &Manifest::documents},
      {"SELECT count(*) FROM chunks", &Manifest::chunks},
  };
  for (const Count& count : kCounts) {
    auto value = query_integer(connection, count.sql);
    if (!value) {
      return std::unexpected(value.error());
    }
    manifest.*count.field = *value;
  }
  manifest.created_unix_ms = static_cast<std::uint64_t>(now_millis());
  return manifest;
}

}  // namespace orvek::db::backup
