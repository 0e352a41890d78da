// Text helpers of web search: the search normalisation that makes Arabic and Latin text
// comparable, white-space collapsing, the search-term test, and the two readers of the
// chat model's answer to the query-writing prompt. Pure functions; lengths count
// characters (Unicode scalar values).
#pragma once

#include <string>
#include <string_view>

namespace orvek::web_search {

// Folds Arabic letter variants, lower-cases (full mapping, per character) and reduces every
// run of characters that are not letters or digits to one space; no space at either end.
std::string normalize_arabic(std::string_view text);

// The words of the text (split at Unicode white space) joined by single spaces.
std::string collapse_whitespace(std::string_view text);

// At least 3 characters and not one of the search stop words.
bool is_search_term(std::string_view word);

// Whether the model's answer declines the search ("skip", "no", "لا", "تخطي" on its first
// non-blank line, quotes around it allowed).
bool is_skip_answer(std::string_view answer);

// The model's answer cleaned into a search query (think blocks, quotes and one "Query:"-like
// prefix removed); the first 400 characters of the collapsed fallback text when the
// cleaned line has fewer than 3 or more than 160 characters.
std::string prepare_web_query(std::string_view answer, std::string_view fallback);

}  // namespace orvek::web_search
