/*
 * Screens tar listings line by line before extraction. The name listing must hold only relative
 * entries without "..", and the long listing must show no symbolic link. Both checks split the
 * text with listing_lines and stop at the first offending line with an engine_integrity error.
 */
#include "models/gpu_install/archive_entries.hpp"

#include <algorithm>
#include <ranges>

#include "core/text.hpp"
#include "models/gpu_install/install_texts.hpp"

namespace orvek::models {

bool is_safe_archive_entry(std::string_view raw) {
  std::string_view trimmed = trim_unicode_whitespace(raw);
  // A line that is empty after trimming is refused, so a blank line inside a listing refuses the
  // whole archive.
  if (trimmed.empty() || trimmed.find('\0') != std::string_view::npos) return false;
  std::string name(trimmed);
  std::ranges::replace(name, '\\', '/');
  // The second-character colon catches a drive prefix such as "C:foo". It also refuses any name
  // like "a:b".
  if (name.front() == '/' || (name.size() >= 2 && name[1] == ':')) return false;
  // What remains is relative: each piece is "", "." or an ordinary name unless it is "..".
  for (auto piece : std::views::split(name, '/')) {
    // "a/../b" is refused; "a/./b" and "a//b" pass, because their pieces are ".", "" or ordinary
    // names.
    if (std::string_view(piece.begin(), piece.end()) == "..") return false;
  }
  return true;
}

// "a\nb\n" gives ["a", "b"], and "a\n\nb" gives ["a", "", "b"]. A carriage return before a line
// feed stays in the line.
std::vector<std::string_view> listing_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return lines;
}

Status check_entry_listing(std::string_view listing) {
  for (std::string_view line : listing_lines(listing)) {
    if (!is_safe_archive_entry(line)) {
      return std::unexpected(coded_error(kEngineIntegrityCode, std::string(kUnsafeEntryMessage)));
    }
  }
  return {};
}

Status check_long_listing(std::string_view listing) {
  for (std::string_view line : listing_lines(listing)) {
    // A mode string such as "lrwxrwxrwx" starts with 'l'. A line containing " -> " anywhere is
    // also refused, even when that text is part of a file name.
    if (line.starts_with('l') || line.find(" -> ") != std::string_view::npos) {
      return std::unexpected(coded_error(kEngineIntegrityCode, std::string(kArchiveLinkMessage)));
    }
  }
  return {};
}

}  // namespace orvek::models
