/*
 * Reads facts about a process from /proc so a caller can recognise it later: its start time, its
 * executable link and its argument list. Failure to read yields none or an empty list, not an
 * error. start_time_in_stat takes the stat text separately from the file read, so it can work on
 * any such text.
 */
#include "core/process_facts.hpp"

#include <charconv>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/read_whole_file.hpp"

namespace orvek {

namespace {

// Counted as in the stat format, where the pid is field 1; the loop below starts at 3, just after
// the name.
constexpr int kStartTimeField = 22;

std::string proc_path(pid_t pid, std::string_view file) { return fmt::format("/proc/{}/{}", pid, file); }

}  // namespace

std::optional<std::uint64_t> start_time_in_stat(std::string_view stat) {
  // The name in parentheses (field 2) may hold spaces and parentheses itself: the fields
  // after it begin after the last ')'.
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(name_end + 1);
  // Each turn skips blanks and then one field; in "12 (a) b) S 1 ..." the scan starts after the
  // last ')', so "S" is field 3.
  for (int field = 3;; ++field) {
    const std::size_t start = rest.find_first_not_of(' ');
    // Text that ends before field 22 yields none.
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    if (field == kStartTimeField) {
      std::uint64_t ticks = 0;
      const std::string_view text = rest.substr(0, end);
      const auto [last, error] = std::from_chars(text.data(), text.data() + text.size(), ticks);
      // The field must be all digits; trailing characters or a value past 64 bits give none.
      if (error != std::errc() || last != text.data() + text.size()) return std::nullopt;
      return ticks;
    }
    rest.remove_prefix(end);
  }
}

std::optional<std::uint64_t> process_start_time(pid_t pid) {
  auto stat = read_whole_file(proc_path(pid, "stat"));
  if (!stat) return std::nullopt;
  return start_time_in_stat(*stat);
}

std::optional<std::filesystem::path> process_executable(pid_t pid) {
  std::error_code unreadable;
  std::filesystem::path executable = std::filesystem::read_symlink(proc_path(pid, "exe"), unreadable);
  if (unreadable) return std::nullopt;
  return executable;
}

std::vector<std::string> process_arguments(pid_t pid) {
  std::vector<std::string> arguments;
  auto raw = read_whole_file(proc_path(pid, "cmdline"));
  // A missing process gives an empty list, the same as an empty command line.
  if (!raw) return arguments;
  std::string_view rest = *raw;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\0'), rest.size());
    arguments.emplace_back(rest.substr(0, end));
    // Each argument ends at a NUL; min also takes a last argument that has no trailing NUL.
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return arguments;
}

}  // namespace orvek
