/*
 * Turns text into index tokens by decomposing it, folding Arabic variants, lower-casing it, and
 * then cutting maximal letter-or-digit runs, each with at most one article prefix removed. Chunks
 * and questions both pass through here, so any change to a fold or a prefix alters both forms
 * together.
 */
#include "rag/index_normalise.hpp"

#include "core/text.hpp"

namespace orvek::rag {

namespace {

// Marks a dropped character; it lies above the largest Unicode scalar (0x10FFFF), so no real
// character can equal it.
constexpr char32_t kRemoved = 0xFFFFFFFF;

// The Arabic folds, applied to single characters after decomposition.
char32_t fold(char32_t c) {
  // Text outside this range skips the switch and passes through unchanged.
  if (c < 0x0622 || c > 0x06F9) {
    return c;
  }
  switch (c) {
    case 0x0622:
    case 0x0623:
    case 0x0625:
    case 0x0671:
      return 0x0627;  // alef
    case 0x0624:
      return 0x0648;  // waw
    case 0x0626:
    case 0x0649:
      return 0x064A;  // yeh
    case 0x0629:
      return 0x0647;  // heh
    case 0x0640:
    case 0x0670:
      return kRemoved;
    default:
      break;
  }
  if ((c >= 0x064B && c <= 0x065F) || (c >= 0x06D6 && c <= 0x06ED)) {
    return kRemoved;
  }
  // Arabic-Indic digits map onto ASCII by offset, so 0x0663 gives '0' + 3, which is '3'.
  if (c >= 0x0660 && c <= 0x0669) {
    return U'0' + (c - 0x0660);
  }
  if (c >= 0x06F0 && c <= 0x06F9) {
    return U'0' + (c - 0x06F0);
  }
  return c;
}

std::string fold_and_lower(std::string_view decomposed) {
  std::string folded;
  folded.reserve(decomposed.size());
  for (std::size_t at = 0; at < decomposed.size();) {
    const Utf8Char next = decode_utf8_at(decomposed, at);
    at += next.length;
    // An invalid sequence becomes U+FFFD instead of being lost, and decoding goes on after its
    // reported length.
    const char32_t c = fold(next.valid ? next.scalar : 0xFFFD);
    if (c != kRemoved) {
      append_lowercase_char(folded, c);
    }
  }
  return folded;
}

bool is_token_char(const Utf8Char& c) { return c.valid && is_alphanumeric(c.scalar); }

std::string without_article(std::string_view run) {
  for (std::string_view prefix : ARTICLE_PREFIXES) {
    // The remainder is counted in characters, not bytes. A 4-character run opening with a
    // 2-character prefix is cut to 2 characters, while a 3-character run stays whole.
    if (run.starts_with(prefix) && count_chars(run.substr(prefix.size())) >= 2) {
      return std::string(run.substr(prefix.size()));
    }
  }
  return std::string(run);
}

}  // namespace

// Skips non-token characters, then takes the whole run, leaving position just past it so that
// repeated calls walk the text once.
std::optional<std::string> next_index_token(std::string_view folded, std::size_t& position) {
  while (position < folded.size()) {
    const Utf8Char c = decode_utf8_at(folded, position);
    if (is_token_char(c)) {
      break;
    }
    position += c.length;
  }
  if (position >= folded.size()) {
    return std::nullopt;
  }
  const std::size_t begin = position;
  while (position < folded.size()) {
    const Utf8Char c = decode_utf8_at(folded, position);
    if (!is_token_char(c)) {
      break;
    }
    position += c.length;
  }
  return without_article(folded.substr(begin, position - begin));
}

std::vector<std::string> normalize_arabic_for_index(std::string_view text) {
  const std::string folded = fold_and_lower(nfkd(text));
  std::vector<std::string> tokens;
  std::size_t position = 0;
  while (auto token = next_index_token(folded, position)) {
    tokens.push_back(std::move(*token));
  }
  return tokens;
}

std::string index_text(std::string_view text) {
  std::string joined;
  for (const std::string& token : normalize_arabic_for_index(text)) {
    // The separator goes only between tokens, so text without tokens yields an empty string.
    if (!joined.empty()) {
      joined.push_back(' ');
    }
    joined += token;
  }
  return joined;
}

}  // namespace orvek::rag
