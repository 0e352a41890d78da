/*
 * Replaces the program's executable with a downloaded package in a fixed order. First the ELF
 * header is read through the staged file's descriptor. Then the dynamic loader is run with --list
 * on the staged path. Only after both checks pass is the installed file touched. The package then
 * takes the installed file's permission bits and is flushed, and the old executable gets a second
 * name as the previous copy before the rename, so its file never loses every name; a failed flush
 * of the directory afterwards is only logged.
 */
#include "updater/package_install.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "core/child_process.hpp"
#include "core/file_ops.hpp"
#include "core/logging.hpp"
#include "core/unique_fd.hpp"
#include "updater/updater_config.hpp"

extern char** environ;

namespace orvek::updater {
namespace {

constexpr std::uint16_t kMachineX86_64 = 62;

std::string system_text(std::string_view what, int error) { return fmt::format("{}: {}", what, std::strerror(error)); }

// Reads the first 20 bytes with pread at offset 0, so the descriptor's offset is untouched and a
// shorter file fails like a wrong header; bytes 4 and 5 are class and byte order, 18–19 the
// little-endian machine field, e.g. 0x3E 0x00 gives 62.
std::expected<void, std::string> check_elf_header(int fd) {
  std::array<unsigned char, 20> header{};
  if (::pread(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) {
    return std::unexpected(std::string("the update package is not an x86-64 ELF executable"));
  }
  const bool elf = header[0] == 0x7F && header[1] == 'E' && header[2] == 'L' && header[3] == 'F';
  const bool elf64 = header[4] == 2;  // ELFCLASS64
  const bool little = header[5] == 1;  // ELFDATA2LSB
  const auto machine = static_cast<std::uint16_t>(header[18] | (header[19] << 8));
  if (!elf || !elf64 || !little || machine != kMachineX86_64) {
    return std::unexpected(std::string("the update package is not an x86-64 ELF executable"));
  }
  return {};
}

std::vector<std::string> process_environment() {
  std::vector<std::string> variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) variables.emplace_back(*entry);
  return variables;
}

// The loader lists what the package needs; a missing library makes it exit non-zero, a
// missing symbol version only makes it complain on standard error.
std::expected<void, std::string> check_loads(const std::filesystem::path& package, const LoaderCheck& check) {
  // The loader's standard error goes into an anonymous memory file whose text is read back from
  // offset 0 once the child has ended.
  UniqueFd errors(::memfd_create("orvek-loader-check", MFD_CLOEXEC));
  if (!errors.valid()) return std::unexpected(system_text("cannot check the update package", errno));
  auto child = ChildProcess::spawn(SpawnRequest{.program = check.loader,
                                                .arguments = {"--list", package.string()},
                                                .environment = process_environment(),
                                                .output_fd = -1,
                                                .error_fd = errors.get()});
  if (!child) return std::unexpected("cannot check the update package: " + error_display(child.error()));
  // A failed wait or an empty result, the time limit having run out, kills the loader and fails
  // the check.
  auto status = child->wait_for(check.time_limit);
  if (!status || !*status) {
    static_cast<void>(child->kill());
    return std::unexpected(std::string("the update package could not be checked in time"));
  }
  // At most 511 bytes of the complaint are read and quoted; any output at all fails the check,
  // even with exit status zero.
  std::array<char, 512> complaint{};
  const ssize_t said = ::pread(errors.get(), complaint.data(), complaint.size() - 1, 0);
  if (!(*status)->success() || said != 0) {
    return std::unexpected(fmt::format("the update package cannot start on this system ({}): {}",
                                       exit_status_text(**status),
                                       said > 0 ? std::string_view(complaint.data(), static_cast<std::size_t>(said))
                                                : std::string_view()));
  }
  return {};
}

}  // namespace

std::filesystem::path previous_copy_path(const std::filesystem::path& executable) {
  return executable.parent_path() / kPreviousCopyName;
}

std::expected<void, std::string> install_package(StagedFile& staged, const std::filesystem::path& executable,
                                                 const LoaderCheck& loader) {
  if (auto elf = check_elf_header(staged.fd()); !elf) return elf;
  if (auto loads = check_loads(staged.path(), loader); !loads) return loads;

  struct stat installed {};
  if (::stat(executable.c_str(), &installed) != 0) {
    return std::unexpected(system_text("cannot read the installed program", errno));
  }
  // Only the permission bits are copied, the mask dropping set-id and sticky bits, and the data is
  // flushed before the rename makes it the executable.
  if (::fchmod(staged.fd(), installed.st_mode & 0777) != 0 || ::fsync(staged.fd()) != 0) {
    return std::unexpected(system_text("cannot prepare the update file", errno));
  }

  const auto previous = previous_copy_path(executable);
  // A stale copy from an earlier update is removed first because link fails on an existing name;
  // an absent one is fine.
  if (::unlink(previous.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(system_text("cannot replace the previous copy", errno));
  }
  if (::link(executable.c_str(), previous.c_str()) != 0) {
    return std::unexpected(system_text("cannot keep a copy of the installed program", errno));
  }
  // If the rename fails, the link just made is removed, so no previous copy remains for an update
  // that never happened.
  if (::rename(staged.path().c_str(), executable.c_str()) != 0) {
    const int error = errno;
    ::unlink(previous.c_str());
    return std::unexpected(system_text("cannot install the update", error));
  }
  // The staged name no longer exists; clearing it keeps the handle's destructor from unlinking
  // that name.
  staged.mark_installed();
  // The rename has happened: a failed flush is reported but does not undo it.
  if (auto synced = sync_path(executable.parent_path()); !synced) {
    logger(kLogTarget)->warn("the program's directory could not be flushed after the update: {}",
                             error_display(synced.error()));
  }
  return {};
}

}  // namespace orvek::updater
