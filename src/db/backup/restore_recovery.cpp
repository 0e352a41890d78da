/*
 * At start-up, after a restore was cut short in the middle of its swap, this moves the kept
 * database and any kept side files back to the database path.
 */
#include "db/backup/restore_recovery.hpp"

#include <sys/stat.h>

#include "core/file_ops.hpp"
#include "core/paths.hpp"
#include "db/backup/database_swap.hpp"

namespace orvek::db::backup {

void recover_interrupted_restore(const std::filesystem::path& database) {
  const std::filesystem::path kept = kept_database_path(database);
  struct stat st {};
  // lstat finding anything at the database path, even a dangling link, means there is nothing to
  // put back.
  if (!is_plain_file(kept) || ::lstat(database.c_str(), &st) == 0) {
    return;
  }
  MoveList moves;
  moves.emplace_back(database, kept);
  for (const char* suffix : {"-wal", "-shm"}) {
    const auto kept_side = side_file(kept, suffix);
    if (is_plain_file(kept_side)) {
      moves.emplace_back(side_file(database, suffix), kept_side);
    }
  }
  undo_renames(moves);  // "-shm" first, the database last
}

}  // namespace orvek::db::backup
