// Generated text for benchmarks: Arabic with vowel marks and Arabic-Indic digits, and
// Latin with a ligature and numbers.
#pragma once

#include <cstddef>
#include <string>

namespace orvek::test {

// Paragraphs of four to nine sentences, alternating the two scripts, until `bytes`.
std::string mixed_text(std::size_t bytes);

}  // namespace orvek::test
