// The keyword side's query: the question's index tokens as FTS5 prefix phrases.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace orvek::rag {

// Never keyword terms; compared with index tokens, so the Arabic ones are in folded form.
inline constexpr std::array<std::string_view, 58> RETRIEVAL_STOP_WORDS = {
    "في",  "من",  "علي",  "الي", "عن",  "ما",   "ماذا", "هل",  "هو",  "هي",  "هم",   "ان",   "كان", "كانت", "التي",
    "الذي", "تي",  "ذي",   "مع",  "هذا", "هذه",  "ذلك",  "تلك", "او",  "ثم",  "لا",   "لم",   "لن",  "قد",   "كل",
    "بعض", "اي",  "كيف",  "متي", "اين", "لماذا", "وش",   "ايش", "شو",  "عند", "بين",  "حتي",  "اذا", "the",  "a",
    "an",  "of",  "to",   "in",  "is",  "are",  "and",  "or",  "what", "how", "for", "on",   "with"};

// Every index token of the question with two characters or more that is not a stop word,
// repeats kept, each written as "token"* and joined by " OR "; empty when none is left.
std::string keyword_query(std::string_view question);

}  // namespace orvek::rag
