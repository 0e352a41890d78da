/*
 * Parses the texts of /proc/meminfo, /proc/cpuinfo and /proc/pressure/memory into the figures the
 * device assessment needs. The parsers share split_lines, trim and value_after_colon and return
 * views into the caller's text. Bad lines are skipped rather than thrown on, and missing values
 * fall back to 0, empty or none. Byte arithmetic saturates at the uint64 maximum instead of
 * wrapping.
 */
#include "models/device/proc_readings.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <vector>

namespace orvek::models {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// When a exceeds max - b the sum would wrap, so the maximum is returned instead.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }
// The b != 0 test keeps the overflow check from dividing by zero.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) { return b != 0 && a > kMax / b ? kMax : a * b; }

// The same six characters isspace accepts in the C locale, without consulting any locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Lines split at line feeds; a final line feed yields a last, empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

// The text after the first ":" of the line, trimmed; empty without ":".
std::string_view value_after_colon(std::string_view line) {
  const auto colon = line.find(':');
  return colon == std::string_view::npos ? std::string_view() : trim(line.substr(colon + 1));
}

}  // namespace

MemoryFigures parse_meminfo(std::string_view text) {
  std::map<std::string_view, std::uint64_t, std::less<>> kilobytes;
  for (std::string_view line : split_lines(text)) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view number = value_after_colon(line);
    // A value like "16318540 kB" is cut at its unit to "16318540", which later becomes 16710184960
    // bytes.
    number = number.substr(0, number.find_first_of(" \t"));
    std::uint64_t value = 0;
    auto [end, failure] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The whole token must be digits; from_chars also refuses a sign, so "-5" or "12x" skips the
    // line.
    if (failure != std::errc() || end != number.data() + number.size()) continue;
    // emplace keeps the first of two lines with the same name.
    kilobytes.emplace(line.substr(0, colon), value);
  }
  const auto bytes = [&](std::string_view key) -> std::optional<std::uint64_t> {
    auto found = kilobytes.find(key);
    if (found == kilobytes.end()) return std::nullopt;
    return saturating_mul(found->second, 1024);
  };
  MemoryFigures figures;
  figures.total_bytes = bytes("MemTotal").value_or(0);
  if (auto available = bytes("MemAvailable")) {
    figures.available_bytes = *available;
  } else {
    std::uint64_t sum = 0;
    for (std::string_view key : {"MemFree", "Buffers", "Cached", "SReclaimable"}) {
      sum = saturating_add(sum, bytes(key).value_or(0));
    }
    const std::uint64_t shared = bytes("Shmem").value_or(0);
    // If Shmem exceeds the sum, the result is 0 rather than wrapping.
    figures.available_bytes = sum > shared ? sum - shared : 0;
  }
  return figures;
}

std::uint64_t count_physical_cores(std::string_view cpuinfo) {
  std::set<std::string> cores;
  std::string processor;
  std::string core_id;
  std::string physical_id;
  // Ids are paired as "core id + space + physical id", so core 0 of two packages counts twice
  // while hyperthreads sharing a pair count once. A block with neither ids nor a processor number
  // adds nothing.
  const auto end_block = [&] {
    if (!core_id.empty() && !physical_id.empty()) {
      cores.insert(core_id + " " + physical_id);
    } else if (!processor.empty()) {
      cores.insert(processor);
    }
    processor.clear();
    core_id.clear();
    physical_id.clear();
  };
  for (std::string_view line : split_lines(cpuinfo)) {
    if (line.empty()) {
      end_block();
    } else if (line.starts_with("processor")) {
      processor = value_after_colon(line);
    } else if (line.starts_with("core id")) {
      core_id = value_after_colon(line);
    } else if (line.starts_with("physical id")) {
      physical_id = value_after_colon(line);
    }
  }
  // Closes a final block that has no trailing blank line; after a blank line the state is already
  // cleared, so this adds nothing.
  end_block();
  return cores.size();
}

std::uint64_t physical_cores(const std::optional<std::string>& cpuinfo, std::uint64_t logical_cores) {
  if (cpuinfo) return count_physical_cores(*cpuinfo);
  // Eight logical processors give 4; one gives 1.
  return std::max<std::uint64_t>(logical_cores / 2, 1);
}

std::string cpu_brand(std::string_view cpuinfo) {
  for (std::string_view line : split_lines(cpuinfo)) {
    if (line.starts_with("model name")) return std::string(value_after_colon(line));
  }
  return {};
}

std::optional<std::uint8_t> parse_memory_pressure(std::string_view text) {
  for (std::string_view line : split_lines(text)) {
    // Only "some " lines are read; "full" lines are ignored.
    if (!line.starts_with("some ")) continue;
    std::string_view rest = line.substr(5);
    while (!rest.empty()) {
      while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
      // find_first_of returns npos for the last token, which min turns into the remaining length.
      const auto token_end = std::min(rest.find_first_of(" \t\n\r\v\f"), rest.size());
      std::string_view token = rest.substr(0, token_end);
      rest.remove_prefix(token_end);
      // A "some " line without avg10 lets the search go on to later lines.
      if (!token.starts_with("avg10=")) continue;
      token.remove_prefix(6);
      double figure = 0;
      auto [end, failure] = std::from_chars(token.data(), token.data() + token.size(), figure);
      // A malformed figure such as "avg10=4.5x" returns none at once, without looking at later
      // lines.
      if (token.empty() || failure != std::errc() || end != token.data() + token.size()) return std::nullopt;
      // 12.5 becomes 13, 99.6 becomes 100, and 250 is clamped to 100.
      const double rounded = std::round(figure);  // halves away from zero
      if (!(rounded > 0)) return std::uint8_t{0};  // negative, zero or not a number
      return static_cast<std::uint8_t>(std::min(rounded, 100.0));
    }
  }
  return std::nullopt;
}

}  // namespace orvek::models
