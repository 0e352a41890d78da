/*
 * Cleans text for web search. normalize_arabic folds Arabic letter variants and case so words
 * compare equal, collapse_whitespace tidies spacing, and the stop-word list filters search terms.
 * The model's reply to the query prompt is read twice: by is_skip_answer to detect a refusal, and
 * by prepare_web_query to extract a query. Both look only at the first non-blank line after
 * trimming white space and quotes.
 */
#include "web_search/search_text.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"

namespace orvek::web_search {

namespace {

constexpr std::size_t kMinQueryChars = 3;
constexpr std::size_t kMaxQueryChars = 160;
constexpr std::size_t kFallbackChars = 400;
constexpr std::size_t kMinTermChars = 3;

// Compared after normalize_arabic, so an answer of "No" or "SKIP." still matches.
constexpr std::array<std::string_view, 4> kSkipAnswers = {"skip", "no", "لا", "تخطي"};

constexpr std::array<std::string_view, 6> kQueryPrefixes = {
    "استعلام البحث:", "استعلام:", "Query:", "query:", "Search:", "search:"};

constexpr std::array<char32_t, 7> kQuoteChars = {U'"', U'\'', U'`', U'\u00AB', U'\u00BB', U'\u201C', U'\u201D'};

// Some of these ("مقارنة", "الاخيرة") can never match a normalised word; the list is kept
// whole all the same.
constexpr std::array<std::string_view, 87> kStopWords = {
    "هل", "يمكنك", "يمكن", "تستطيع", "مع", "من", "في", "على", "عن", "الى", "الي", "هذا", "هذه", "ذلك",
    "تلك", "هو", "هي", "ان", "او", "ثم", "لو", "اذا", "ما", "ماذا", "كيف", "لماذا", "لي", "لك", "بعد",
    "قبل", "بين", "حتى", "كل", "بعض", "اي", "الذي", "التي", "كان", "كانت", "يكون", "هناك", "هنا", "نعم",
    "لا", "لم", "لن", "قد", "سوف", "فقط", "ايضا", "جدا", "قارنه", "مقارنته", "مقارنه", "مقارنة", "اصدار",
    "اصدارات", "احدث", "اخر", "الاحدث", "الاخير", "الاخيرة", "نسخه", "نسخ", "the", "and", "for", "with",
    "how", "what", "why", "when", "where", "this", "that", "you", "can", "latest", "newest", "current",
    "recent", "version", "versions", "last", "please", "compare", "versus"};

// Maps alef with madda or hamza and alef wasla to bare alef, waw with hamza to waw, yeh with hamza
// and alef maksura to yeh, and teh marbuta to heh; so "مقارنة" becomes "مقارنه".
char32_t fold_letter(char32_t c) {
  switch (c) {
    case U'\u0622':
    case U'\u0623':
    case U'\u0625':
    case U'\u0671':
      return U'\u0627';
    case U'\u0624':
      return U'\u0648';
    case U'\u0626':
    case U'\u0649':
      return U'\u064A';
    case U'\u0629':
      return U'\u0647';
    default:
      return c;
  }
}

bool is_quote_char(char32_t c) { return std::ranges::find(kQuoteChars, c) != kQuoteChars.end(); }

// The text without quote characters at either end, removed as long as there are any.
std::string_view trim_quotes(std::string_view text) {
  // Each pass strips at most one quote from each end, and the loop repeats while a pass removed
  // one, so «"x"» becomes x.
  for (bool changed = true; changed && !text.empty();) {
    changed = false;
    const Utf8Char first = decode_utf8_at(text, 0);
    if (first.valid && is_quote_char(first.scalar)) {
      text.remove_prefix(first.length);
      changed = true;
    }
    // The last character starts at the last byte that is not a continuation byte.
    std::size_t last = text.size();
    while (last > 0 && (static_cast<unsigned char>(text[last - 1]) & 0xC0) == 0x80) --last;
    if (last > 0) {
      --last;
      const Utf8Char end = decode_utf8_at(text, last);
      // The decoded character must end exactly at the text's end; an invalid or truncated sequence
      // there is left alone.
      if (end.valid && last + end.length == text.size() && is_quote_char(end.scalar)) {
        text.remove_suffix(end.length);
        changed = true;
      }
    }
  }
  return text;
}

// The first line (split at line feeds) that is not blank, or empty text.
std::string_view first_non_blank_line(std::string_view text) {
  while (true) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (!trim_unicode_whitespace(line).empty()) return line;
    if (end == std::string_view::npos) return {};
    text.remove_prefix(end + 1);
  }
}

std::string remove_think_blocks(std::string_view text) {
  constexpr std::string_view kOpen = "<think>";
  constexpr std::string_view kClose = "</think>";
  std::string kept;
  while (true) {
    const auto open = text.find(kOpen);
    kept.append(text.substr(0, open));
    if (open == std::string_view::npos) return kept;
    const auto close = text.find(kClose, open + kOpen.size());
    // An unclosed <think> drops everything after it; "a<think>x</think>b" keeps "ab".
    if (close == std::string_view::npos) return kept;
    text.remove_prefix(close + kClose.size());
  }
}

}  // namespace

std::string normalize_arabic(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = decode_utf8_at(text, at);
    at += c.length;
    // Invalid bytes become U+FFFD and go through the same letter-or-digit test.
    const char32_t folded = c.valid ? fold_letter(c.scalar) : U'\uFFFD';
    if (is_alphanumeric(folded)) {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      append_lowercase_char(out, folded);
    } else {
      // A space is only pending after some output and only written before the next kept character,
      // so "  Hello, World! " gives "hello world".
      pending_space = !out.empty();
    }
  }
  return out;
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = decode_utf8_at(text, at);
    if (c.valid && is_white_space(c.scalar)) {
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      // Invalid sequences are not white space and are copied unchanged.
      out.append(text.substr(at, c.length));
    }
    at += c.length;
  }
  return out;
}

bool is_search_term(std::string_view word) {
  if (count_chars(word) < kMinTermChars) return false;
  // The word is compared as given, so callers pass it already normalised; "كيف" has three
  // characters but is a stop word.
  return std::ranges::find(kStopWords, word) == kStopWords.end();
}

bool is_skip_answer(std::string_view answer) {
  const std::string_view line = trim_quotes(trim_unicode_whitespace(first_non_blank_line(answer)));
  const std::string normalised = normalize_arabic(line);
  return std::ranges::find(kSkipAnswers, normalised) != kSkipAnswers.end();
}

std::string prepare_web_query(std::string_view answer, std::string_view fallback) {
  const std::string without_think = remove_think_blocks(answer);
  std::string_view line = trim_unicode_whitespace(first_non_blank_line(without_think));
  line = trim_unicode_whitespace(trim_quotes(line));
  // Only the first matching prefix is removed, and the match is case-sensitive for the listed
  // spellings.
  for (const std::string_view prefix : kQueryPrefixes) {
    if (line.starts_with(prefix)) {
      line = trim_unicode_whitespace(line.substr(prefix.size()));
      break;
    }
  }
  std::string query = collapse_whitespace(line);
  const std::size_t length = count_chars(query);
  // Example: "ok" has 2 characters, so the query is the first 400 characters of the collapsed
  // fallback.
  if (length >= kMinQueryChars && length <= kMaxQueryChars) return query;
  return take_chars(collapse_whitespace(fallback), kFallbackChars);
}

}  // namespace orvek::web_search
