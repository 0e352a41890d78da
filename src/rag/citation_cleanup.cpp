/*
 * Cleans a reply in two passes. The first keeps a bracketed numeric marker only when its number
 * equals some citation key's index. The second runs on that result and keeps an http(s) link only
 * when it matches a cited url. Everything else is copied through byte for byte.
 */
#include "rag/citation_cleanup.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace orvek::rag {

namespace {

// Four digits bound a marker's number to 9999, so accumulating it in a uint64_t cannot overflow.
constexpr std::size_t kMaxMarkerDigits = 4;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_cited(std::span<const CitationKey> citations, std::uint64_t number) {
  return std::ranges::any_of(citations, [&](const CitationKey& key) { return key.index == number; });
}

// Where the digits of a marker that starts at `at` end (at its "]"), when one starts there.
std::optional<std::size_t> marker_digits_end(std::string_view text, std::size_t at) {
  // The caller's loop keeps `at` below text.size(), so this read stays in range.
  if (text[at] != '[') return std::nullopt;
  std::size_t end = at + 1;
  while (end < text.size() && is_ascii_digit(text[end])) ++end;
  const std::size_t digits = end - (at + 1);
  // "[]", "[12345]", "[12a]" and a "[12" that runs to the end are not markers; the caller then
  // copies only the "[" and resumes scanning at the next byte.
  if (digits == 0 || digits > kMaxMarkerDigits || end == text.size() || text[end] != ']') return std::nullopt;
  return end;
}

std::string clean_markers(std::string_view reply, std::span<const CitationKey> citations) {
  std::string result;
  result.reserve(reply.size());
  std::size_t at = 0;
  while (at < reply.size()) {
    const std::optional<std::size_t> digits_end = marker_digits_end(reply, at);
    if (!digits_end) {
      result.push_back(reply[at]);
      ++at;
      continue;
    }
    std::uint64_t number = 0;
    // Leading zeros vanish here: "[007]" parses to 7 and, when 7 is cited, is written back as
    // "[7]".
    for (std::size_t i = at + 1; i < *digits_end; ++i) number = number * 10 + static_cast<std::uint64_t>(reply[i] - '0');
    if (is_cited(citations, number)) result += "[" + std::to_string(number) + "]";
    // Steps past the closing bracket whether the marker was kept or dropped.
    at = *digits_end + 1;
  }
  return result;
}

// Other punctuation, such as a trailing "." or ",", stays part of the link.
bool ends_link(char32_t c) {
  return is_white_space(c) || c == U'"' || c == U')' || c == U']' || c == U'\u060C' || c == U'\u061B' ||
         c == U'\u3002';
}

std::size_t link_end(std::string_view text, std::size_t start) {
  std::size_t at = start;
  while (at < text.size()) {
    const Utf8Char c = decode_utf8_at(text, at);
    // An invalid byte run never ends a link; it is stepped over by its decoded length.
    if (c.valid && ends_link(c.scalar)) break;
    at += c.length;
  }
  return at;
}

// From "://" to the first "/", "?", "#" or the end; nothing without "://".
std::optional<std::string_view> authority(std::string_view address) {
  const std::size_t scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::string_view rest = address.substr(scheme_end + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

bool is_known_link(std::string_view link, std::span<const CitationKey> citations) {
  return std::ranges::any_of(citations, [&](const CitationKey& key) {
    if (!key.url) return false;
    const std::string_view known = *key.url;
    // A prefix in either direction counts, so a link that was cut short still matches the longer
    // cited url it came from.
    if (!link.starts_with(known) && !known.starts_with(link)) return false;
    const std::optional<std::string_view> host = authority(known);
    return host && host == authority(link);
  });
}

std::string filter_links(std::string_view text, std::span<const CitationKey> citations) {
  std::string result;
  result.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t start = std::min(text.find("https://", at), text.find("http://", at));
    if (start == std::string_view::npos) break;
    result.append(text.substr(at, start - at));
    const std::size_t end = link_end(text, start);
    const std::string_view link = text.substr(start, end - start);
    // An unknown link is dropped whole, while the text on either side of it stays.
    if (is_known_link(link, citations)) result.append(link);
    at = end;
  }
  result.append(text.substr(at));
  return result;
}

}  // namespace

std::string remove_uncited_markers_and_links(std::string_view reply, std::span<const CitationKey> citations) {
  // With no keys nothing can be checked, so every marker and link is kept.
  if (citations.empty()) return std::string(reply);
  return filter_links(clean_markers(reply, citations), citations);
}

}  // namespace orvek::rag
