/*
 * Builds a process table from /proc by reading each numeric directory's stat and statm files, then
 * walks that table as a parent-to-children tree to sum the memory of web view processes under a
 * root. The parsers return none for any text they do not expect, so a vanished or odd process is
 * dropped instead of failing the table.
 */
#include "models/resources/processes.hpp"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <set>

#include "core/text.hpp"

namespace orvek::models {

namespace {

// Reads to the end of the stream instead of by a stated size, since /proc files report a size of
// 0.
std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

template <typename T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "12a" and an empty text both give none.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Splits on runs of spaces, tabs and newlines, so " 5  7\n" gives "5" and "7".
std::vector<std::string_view> fields(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < text.size() && text[end] != ' ' && text[end] != '\n' && text[end] != '\t') ++end;
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view text) {
  const auto open = text.find('(');
  // The last ")" is used because the name may itself hold parentheses or spaces: "42 (a) b) S 1
  // ..." gives the name "a) b" and, after the state S, parent 1.
  const auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  const auto rest = fields(text.substr(close + 1));
  if (rest.size() < 2) return std::nullopt;
  auto parent = parse_number<pid_t>(rest[1]);
  if (!parent) return std::nullopt;
  return ProcStat{.name = std::string(text.substr(open + 1, close - open - 1)), .parent = *parent};
}

std::optional<std::uint64_t> parse_statm_rss(std::string_view text, std::uint64_t page_size) {
  const auto figures = fields(text);
  if (figures.size() < 2) return std::nullopt;
  auto pages = parse_number<std::uint64_t>(figures[1]);
  if (!pages || *pages == 0) return std::nullopt;
  // Saturates at the 64-bit maximum instead of wrapping when pages times page size overflows.
  if (page_size != 0 && *pages > std::numeric_limits<std::uint64_t>::max() / page_size) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return *pages * page_size;
}

std::vector<ProcessEntry> read_process_table() {
  std::vector<ProcessEntry> table;
  const long page = ::sysconf(_SC_PAGESIZE);
  const std::uint64_t page_size = page > 0 ? static_cast<std::uint64_t>(page) : 4096;
  std::error_code error;
  // With the error_code form, an unreadable /proc yields an empty table instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    auto pid = parse_number<pid_t>(entry.path().filename().native());
    if (!pid) continue;
    auto stat_text = read_small_file(entry.path() / "stat");
    if (!stat_text) continue;
    auto stat = parse_proc_stat(*stat_text);
    if (!stat) continue;
    ProcessEntry process{.pid = *pid, .parent = stat->parent, .name = std::move(stat->name), .rss_bytes = {}};
    // A process whose statm cannot be read is still listed, with its memory unknown.
    if (auto statm = read_small_file(entry.path() / "statm")) process.rss_bytes = parse_statm_rss(*statm, page_size);
    table.push_back(std::move(process));
  }
  return table;
}

std::optional<std::uint64_t> webview_rss(std::span<const ProcessEntry> processes, pid_t root) {
  std::multimap<pid_t, const ProcessEntry*> children;
  const ProcessEntry* root_entry = nullptr;
  for (const auto& process : processes) {
    // The root is kept out of the children map, so it is counted once and is never entered as its
    // own child.
    if (process.pid == root) root_entry = &process;
    else children.emplace(process.parent, &process);
  }
  std::optional<std::uint64_t> total;
  auto count = [&](const ProcessEntry& process) {
    if (ascii_lowercase(process.name).find("webkit") == std::string::npos) return;
    const std::uint64_t rss = process.rss_bytes.value_or(0);
    const std::uint64_t sum = total.value_or(0) + rss;
    // Adds with saturation; a matching process of unknown memory adds 0 yet still makes the total
    // known, so the result is none only when nothing matched.
    total = sum < rss ? std::numeric_limits<std::uint64_t>::max() : sum;
  };
  if (root_entry != nullptr) count(*root_entry);
  std::vector<pid_t> pending{root};
  // Each pid is visited at most once, so the walk ends even if parent links form a loop.
  std::set<pid_t> seen{root};
  while (!pending.empty()) {
    const pid_t parent = pending.back();
    pending.pop_back();
    auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      if (!seen.insert(it->second->pid).second) continue;
      count(*it->second);
      pending.push_back(it->second->pid);
    }
  }
  return total;
}

}  // namespace orvek::models
