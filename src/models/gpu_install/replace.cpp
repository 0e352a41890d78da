/*
 * Builds a replacement engine directory beside the current one and swaps it in with renames.
 * replace_engine_dir clears and recreates a private incoming directory, copies into it the source
 * entries that is_engine_file_name accepts, writes VERSION, and requires the server to be present.
 * It then renames the current directory to a backup, renames the incoming one into place and
 * removes the backup. All moves go through the DirectoryRename the caller passes, which defaults
 * to rename_directory.
 */
#include "models/gpu_install/replace.hpp"

#include <fcntl.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "core/file_ops.hpp"
#include "core/text.hpp"
#include "core/unique_fd.hpp"
#include "models/engine/location.hpp"
#include "models/gpu_install/install_texts.hpp"

namespace orvek::models {

namespace {

namespace fs = std::filesystem;

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

Status write_version_file(const fs::path& path, std::string_view version) {
  // The trailing newline is trimmed again when already_installed compares the text.
  const std::string text = std::string(version) + "\n";
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file.valid()) return std::unexpected(io_error_from_errno(errno));
  if (auto written = write_all(file.get(), text); !written) return written;
  if (file.close() != 0) return std::unexpected(io_error_from_errno(errno));
  return {};
}

// Copies the source's own engine files into `incoming`; the server gets 0755, every other
// copy the source's bits without set-user-ID and set-group-ID.
Status copy_engine_files(const fs::path& source, const fs::path& incoming) {
  std::error_code failure;
  fs::directory_iterator it(source, failure);
  for (fs::directory_iterator end; !failure && it != end; it.increment(failure)) {
    const fs::path& entry = it->path();
    // Only the source's top-level entries are considered. A name that is not UTF-8 is converted
    // lossily, and only for this test.
    if (!is_engine_file_name(lossy_utf8(entry.filename().native()))) continue;
    const fs::path target = incoming / entry.filename();
    std::error_code copy_failure;
    // A false result without an error code is still reported, as a generic I/O error.
    if (!fs::copy_file(entry, target, copy_failure) || copy_failure) {
      return std::unexpected(io_error(copy_failure ? copy_failure : std::make_error_code(std::errc::io_error)));
    }
    const fs::perms copied = fs::status(target, copy_failure).permissions();
    if (copy_failure) return std::unexpected(io_error(copy_failure));
    // The server always gets 0755, so it is executable whatever bits the archive gave it.
    const fs::perms mode = entry.filename() == kEngineExecutableName
                               ? fs::perms(0755)
                               : copied & ~(fs::perms::set_uid | fs::perms::set_gid);
    fs::permissions(target, mode, fs::perm_options::replace, copy_failure);
    if (copy_failure) return std::unexpected(io_error(copy_failure));
  }
  if (failure) return std::unexpected(io_error(failure));
  return {};
}

}  // namespace

std::error_code rename_directory(const fs::path& from, const fs::path& to) {
  std::error_code failure;
  fs::rename(from, to, failure);
  return failure;
}

bool is_engine_file_name(std::string_view name) {
  // The match ignores ASCII case, so "LICENSE" and "license" are treated alike.
  const std::string lower = ascii_lowercase(name);
  const auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
  // Back-end internals ship as "-impl." libraries; only those of the server are needed.
  if (has("-impl.") && !has("server") && !has("common")) return false;
  // "libggml-vulkan.so.1" passes through ".so", and "LICENSE-curl" passes as a licence name of 7
  // or more characters. A name such as "libfoo-impl.so" without "server" or "common" was already
  // refused above.
  return lower == "llama-server" || lower == "llama-server.exe" || lower.ends_with(".dll") ||
         lower.ends_with(".dylib") || lower.ends_with(".metal") || has(".so") ||
         (lower.size() >= 7 && lower.starts_with("license"));
}

Status replace_engine_dir(const fs::path& source, const fs::path& engine_dir, std::string_view version,
                          const DirectoryRename& rename) {
  const fs::path name = engine_dir.filename();
  if (name.empty()) return std::unexpected(message_error(std::string(kEngineDirNoNameMessage)));
  // A bare name such as "engine" gets "." as its parent.
  const fs::path parent = engine_dir.has_parent_path() ? engine_dir.parent_path() : fs::path(".");
  // For /p/engine this gives /p/.engine.incoming and /p/.engine.backup.
  const fs::path incoming = parent / ("." + name.string() + ".incoming");
  const fs::path backup = parent / ("." + name.string() + ".backup");

  // Clears an incoming directory left by an earlier failed attempt.
  remove_quietly(incoming);
  // 0700, like every directory of the profile: it becomes the engine directory.
  if (auto created = create_private_directories(incoming); !created) return created;
  // A failure from here to VERSION leaves the incoming directory; the next attempt clears it.
  if (auto copied = copy_engine_files(source, incoming); !copied) return copied;
  if (auto written = write_version_file(incoming / kEngineVersionFileName, version); !written) return written;
  std::error_code ignored;
  // The server must be among the copies; otherwise the incoming directory is removed.
  if (!fs::is_regular_file(incoming / kEngineExecutableName, ignored)) {
    remove_quietly(incoming);
    return std::unexpected(coded_error(kEngineIntegrityCode, std::string(kReplacementMissingServerMessage)));
  }

  // Clears any stale backup so the rename below has a free target.
  remove_quietly(backup);
  // symlink_status counts a link at the engine path, even a dangling one, as existing, and the
  // link itself is moved aside.
  const bool had_engine = fs::exists(fs::symlink_status(engine_dir, ignored));
  // A non-empty error code converts to true, which means the rename failed.
  if (had_engine && rename(engine_dir, backup)) {
    remove_quietly(incoming);
    return std::unexpected(coded_error(kEngineIntegrityCode, std::string(kCannotPreserveMessage)));
  }
  if (std::error_code moved = rename(incoming, engine_dir)) {
    // Moves the previous engine back; the result of this rename is ignored.
    if (had_engine) static_cast<void>(rename(backup, engine_dir));
    remove_quietly(incoming);
    return std::unexpected(coded_error(kEngineIntegrityCode, fmt::format(kCannotReplaceMessage, moved.message())));
  }
  // The backup is removed only once the new directory is in place.
  remove_quietly(backup);
  return {};
}

}  // namespace orvek::models
