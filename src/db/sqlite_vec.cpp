/*
 * Loads the sqlite-vec library from the resource directory once per process and registers its
 * entry point, so SQLite connections opened afterwards get the extension.
 */
#include "db/sqlite_vec.hpp"

#include <dlfcn.h>
#include <sqlite3.h>

#include <mutex>
#include <optional>

namespace orvek::db {

namespace {

using EntryPoint = void (*)();

Status load_and_register(const std::filesystem::path& resource_dir) {
  const auto library = resource_dir / kSqliteVecFileName;
  // The handle stays open for the life of the process: connections call into it.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return std::unexpected(message_error("could not load sqlite-vec: " + std::string(dlerror())));
  }
  auto entry = reinterpret_cast<EntryPoint>(dlsym(handle, "sqlite3_vec_init"));
  if (entry == nullptr) {
    return std::unexpected(message_error("sqlite-vec has no sqlite3_vec_init entry point"));
  }
  // Auto extensions apply only to connections opened after this call.
  const int rc = sqlite3_auto_extension(entry);
  if (rc != SQLITE_OK) {
    return std::unexpected(db_error(rc, sqlite3_errstr(rc)));
  }
  return {};
}

}  // namespace

Status register_sqlite_vec(const std::filesystem::path& resource_dir) {
  static std::once_flag once;
  static std::optional<Status> outcome;
  // The first call's outcome, success or failure, is kept; later calls return it without loading
  // again, even with another directory.
  std::call_once(once, [&] { outcome = load_and_register(resource_dir); });
  return *outcome;
}

}  // namespace orvek::db
