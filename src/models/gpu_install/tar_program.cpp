#include "models/gpu_install/tar_program.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "core/search_path.hpp"
#include "core/text.hpp"
#include "core/unique_fd.hpp"

namespace orvek::models {

namespace {

Result<std::string> read_back(int fd) {
  std::string text;
  char buffer[65536];
  off_t offset = 0;
  for (;;) {
    ssize_t count = ::pread(fd, buffer, sizeof buffer, offset);
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error_from_errno(errno));
    }
    if (count == 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
    offset += count;
  }
  return text;
}

}  // namespace

Result<TarRun> run_tar(const std::vector<std::string>& arguments) {
  const char* path_variable = std::getenv("PATH");
  std::string search_path = path_variable != nullptr ? path_variable : "/usr/bin:/bin";
  const auto program = find_on_search_path("tar", search_path);
  if (!program) return std::unexpected(io_error_from_errno(ENOENT, "tar"));

  // Anonymous in-memory files: the child writes freely and nothing is left on disk.
  UniqueFd output(::memfd_create("tar-output", MFD_CLOEXEC));
  if (!output.valid()) return std::unexpected(io_error_from_errno(errno));
  UniqueFd errors(::memfd_create("tar-errors", MFD_CLOEXEC));
  if (!errors.valid()) return std::unexpected(io_error_from_errno(errno));

  SpawnRequest request{.program = *program,
                       .arguments = arguments,
                       // The C locale keeps the listing formats stable; PATH lets tar find gzip.
                       // Run as root, tar would give the extracted files the archive's owners
                       // and set-user-ID bits; these options make them ours, under the umask.
                       .environment = {"PATH=" + search_path, "LC_ALL=C",
                                       "TAR_OPTIONS=--no-same-owner --no-same-permissions"},
                       .output_fd = output.get(),
                       .error_fd = errors.get()};
  auto child = ChildProcess::spawn(request);
  if (!child) return std::unexpected(std::move(child.error()));
  std::optional<ExitStatus> status;
  while (!status) {
    auto waited = child->wait_for(std::chrono::minutes(10));
    if (!waited) return std::unexpected(std::move(waited.error()));
    status = *waited;
  }

  auto output_text = read_back(output.get());
  if (!output_text) return std::unexpected(std::move(output_text.error()));
  auto error_text = read_back(errors.get());
  if (!error_text) return std::unexpected(std::move(error_text.error()));
  return TarRun{.status = *status, .output = lossy_utf8(*output_text), .errors = lossy_utf8(*error_text)};
}

}  // namespace orvek::models
