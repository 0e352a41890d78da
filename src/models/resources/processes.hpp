// The processes of this machine as /proc lists them, with their resident memory, for the
// resource status. The parsers take the files' text so every case can be tried on a fixed text.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::models {

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string name;  // /proc/<pid>/comm: at most 15 bytes
  std::optional<std::uint64_t> rss_bytes;
};

struct ProcStat {
  std::string name;
  pid_t parent = 0;
};

// /proc/<pid>/stat: the name between the first "(" and the last ")" and the parent pid
// that follows the state; none when the text has no such shape.
std::optional<ProcStat> parse_proc_stat(std::string_view text);

// /proc/<pid>/statm: the resident pages (second figure) times the page size; none for
// an unreadable text or 0 pages.
std::optional<std::uint64_t> parse_statm_rss(std::string_view text, std::uint64_t page_size);

// Every process readable now; ones that vanish while being read are left out.
std::vector<ProcessEntry> read_process_table();

// The summed memory of `root` and its descendants whose name contains "webkit" in any
// case (the web view's processes, which its sandbox may place a level further down);
// none when no process matched.
std::optional<std::uint64_t> webview_rss(std::span<const ProcessEntry> processes, pid_t root);

}  // namespace orvek::models
