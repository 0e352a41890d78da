/*
 * Installs the GPU build of the engine. install_gpu_engine gathers the asset address, the
 * compiled-in digests, the Vulkan probe's backend and the directories, and install_gpu_engine_with
 * does the work under a process-wide try-lock. Unless the engine directory already holds the
 * server and a matching VERSION, fetch_and_replace looks up the digest, makes a private staging
 * directory, streams the archive under a size cap, hashes it, extracts it, finds the server and
 * swaps its directory into place. The supervisor's location then points at the new executable,
 * keeping an earlier executable as the CPU fallback, and the status is returned as JSON.
 */
#include "models/gpu_install/install.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/file_ops.hpp"
#include "core/text.hpp"
#include "core/unique_fd.hpp"
#include "models/device/vulkan_probe.hpp"
#include "models/engine/location.hpp"
#include "models/engine/log.hpp"
#include "models/engine/status.hpp"
#include "models/gpu_install/archive.hpp"
#include "models/gpu_install/engine_hashes.hpp"
#include "models/gpu_install/install_texts.hpp"
#include "models/gpu_install/replace.hpp"
#include "models/gpu_install/staging.hpp"

namespace orvek::models {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReleasesAddress = "https://github.com/ggml-org/llama.cpp/releases/download/";

// Function-local static, so every installation in the process shares this one mutex.
std::mutex& install_lock() {
  static std::mutex lock;
  return lock;
}

bool regular_file_at(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

// Any missing server, unreadable VERSION, read error or invalid UTF-8 gives false, which leads to
// a fresh download. VERSION "x\n" is trimmed to "x" and then compared.
bool already_installed(const fs::path& engine_dir, std::string_view version) {
  if (!regular_file_at(engine_dir / kEngineExecutableName)) return false;
  std::ifstream in(engine_dir / kEngineVersionFileName, std::ios::binary);
  if (!in) return false;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return !in.bad() && is_valid_utf8(text) && trim_unicode_whitespace(text) == version;
}

CommandError too_large() { return coded_error(kEngineIntegrityCode, std::string(kArchiveTooLargeMessage)); }

// Streams the archive into `archive`, refusing more than the size limit whether it is
// announced or only counted. The archive is never resumed.
Status download_archive(const net::HttpClient& http, const std::string& url, const fs::path& archive) {
  net::HttpRequest request;
  request.url = url;
  request.timeout = kEngineDownloadTimeout;

  // The callbacks can only return false, so each one records its reason here. That reason takes
  // precedence over the result of stream.
  std::optional<CommandError> failure;
  UniqueFd file;
  std::uint64_t received = 0;
  const auto on_head = [&](const net::HttpResponseHead& head) {
    if (auto success = net::require_success(head); !success) {
      failure = std::move(success.error());
      return false;
    }
    // The comparison is strict: an announced length of exactly the limit is accepted.
    if (head.content_length && *head.content_length > kEngineArchiveLimit) {
      failure = too_large();
      return false;
    }
    // The file is opened only once the head has been accepted. It is created 0600 and truncated,
    // and O_NOFOLLOW refuses a symbolic link at the archive path.
    file = UniqueFd(::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) {
      failure = io_error_from_errno(errno);
      return false;
    }
    return true;
  };
  const auto on_data = [&](std::string_view piece) {
    // The running total is checked before each write, so no more than the limit is ever written.
    // With a limit of 83886080, a piece that brings the total to 83886081 is dropped and the file
    // is removed.
    received += piece.size();
    if (received > kEngineArchiveLimit) {
      // Closes the descriptor before the partial file is removed.
      file.reset();
      std::error_code ignored;
      fs::remove(archive, ignored);
      failure = too_large();
      return false;
    }
    if (auto written = write_all(file.get(), piece); !written) {
      failure = std::move(written.error());
      return false;
    }
    return true;
  };

  auto ended = http.stream(request, on_head, on_data);
  if (failure) return std::unexpected(std::move(*failure));
  if (!ended) return std::unexpected(std::move(ended.error()));
  // A failure of close is reported as an I/O error instead of being lost.
  if (file.close() != 0) return std::unexpected(io_error_from_errno(errno));
  return {};
}

// Steps 5 to 12: download, check, unpack and swap into the engine directory.
Status fetch_and_replace(EngineSupervisor& supervisor, const GpuEngineInstall& install, std::string_view version) {
  const std::string asset = gpu_engine_asset_name();
  // The digest is looked up before any download, so an asset without a trusted digest is never
  // fetched.
  auto digest = trusted_engine_digest(install.trusted_digests, asset);
  if (!digest) return std::unexpected(std::move(digest.error()));

  engine_install_log().info("downloading {}", install.archive_url);
  // The staging object's destructor removes the whole working directory when this function
  // returns, on success or failure.
  auto staging = InstallStaging::create(install.caches_dir, asset);
  if (!staging) return std::unexpected(std::move(staging.error()));
  if (auto fetched = download_archive(supervisor.http(), install.archive_url, staging->archive()); !fetched) {
    return fetched;
  }
  if (auto hashed = hash_engine_archive(staging->archive(), *digest); !hashed) return hashed;
  if (auto extracted = extract_engine_archive(staging->archive(), staging->staging()); !extracted) return extracted;

  auto server = find_file_named(staging->staging(), kEngineExecutableName);
  if (!server) {
    return std::unexpected(
        coded_error(kEngineIntegrityCode, fmt::format(kServerNotFoundMessage, kEngineExecutableName, asset)));
  }
  // The found path is checked again after resolution, on top of the walk done at extraction.
  if (!is_inside_dir(staging->staging(), *server)) {
    return std::unexpected(coded_error(kEngineIntegrityCode, std::string(kServerOutsideMessage)));
  }
  if (!server->has_parent_path()) return std::unexpected(message_error(std::string(kServerNoParentMessage)));
  // The server's own directory is the source; only the engine files at its top level are copied.
  return replace_engine_dir(server->parent_path(), install.engine_dir, version);
}

}  // namespace

std::string gpu_engine_asset_name() {
  return fmt::format("llama-{}-bin-ubuntu-vulkan-{}.tar.gz", kPinnedEngineRelease, "x64");
}

std::string gpu_engine_archive_url() {
  return fmt::format("{}{}/{}", kReleasesAddress, kPinnedEngineRelease, gpu_engine_asset_name());
}

Result<nlohmann::ordered_json> install_gpu_engine(EngineSupervisor& supervisor, const fs::path& profile_root,
                                                  const fs::path& caches_dir) {
  return install_gpu_engine_with(supervisor, GpuEngineInstall{.archive_url = gpu_engine_archive_url(),
                                                              .trusted_digests = engine_hash_manifest(),
                                                              .gpu = vulkan_probe_once().backend,
                                                              .engine_dir = profile_root / "engine",
                                                              .caches_dir = caches_dir});
}

Result<nlohmann::ordered_json> install_gpu_engine_with(EngineSupervisor& supervisor, const GpuEngineInstall& install) {
  // Two installations would share the incoming and backup directories beside the engine.
  std::unique_lock running(install_lock(), std::try_to_lock);
  // try_to_lock returns at once with busy instead of waiting for the running installation.
  if (!running.owns_lock()) return std::unexpected(coded_error(kInstallBusyCode, std::string(kInstallBusyMessage)));

  const EngineLocation before = supervisor.location();
  // Read before anything changes. The earlier fallback wins; otherwise the earlier executable
  // becomes the fallback.
  const std::optional<fs::path> fallback = before.cpu_fallback ? before.cpu_fallback : before.executable;
  // A CPU-only probe is refused before any download or change.
  if (install.gpu == EngineBackend::cpu) {
    return std::unexpected(coded_error(kGpuUnavailableCode, std::string(kGpuUnavailableMessage)));
  }

  const std::string version = expected_engine_version(install.gpu);
  // When the right version is already installed, nothing is downloaded, but the location is still
  // updated below.
  if (!already_installed(install.engine_dir, version)) {
    if (auto replaced = fetch_and_replace(supervisor, install, version); !replaced) {
      return std::unexpected(std::move(replaced.error()));
    }
  }

  supervisor.replace_location(
      EngineLocation{.executable = install.engine_dir / kEngineExecutableName,
                     .cpu_fallback = fallback && regular_file_at(*fallback) ? fallback : std::nullopt,
                     .backend = install.gpu});
  // Publishes that the engine is located, after the new location is in place.
  supervisor.located().publish(true);
  return serialize_engine_status(engine_status_snapshot(supervisor));
}

}  // namespace orvek::models
