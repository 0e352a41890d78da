// The index form of text for the keyword index: Arabic spelling variants (hamza seats,
// alef maksura, teh marbuta, vowel marks, tatweel, Arabic-Indic digits, the article and
// its attached particles) meet in one token. Chunks and questions go through the same
// function, so any change here changes both sides at once.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::rag {

// Tried in this order; at most one is cut from a token, and only when two or more
// characters remain after it.
inline constexpr std::array<std::string_view, 6> ARTICLE_PREFIXES = {
    "\u0648\u0627\u0644", "\u0628\u0627\u0644", "\u0643\u0627\u0644",
    "\u0641\u0627\u0644", "\u0644\u0644",       "\u0627\u0644"};

// The tokens of the text in order: NFKD, then the Arabic folds and full lower-casing per
// character, then maximal runs of alphabetic or numeric characters, each without its
// article prefix.
std::vector<std::string> normalize_arabic_for_index(std::string_view text);

// The tokenizer step over folded, lower-cased text: the next token at or after
// `position` (advanced past it), or nothing at the end of the text.
std::optional<std::string> next_index_token(std::string_view folded, std::size_t& position);

// The index text of a passage: its tokens joined by single spaces.
std::string index_text(std::string_view text);

}  // namespace orvek::rag
