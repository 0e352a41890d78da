// Which texts of a model's own vocabulary and chat template outside text must not carry to
// the engine:
// - every unknown and control token, which the engine reads as the token itself;
// - of the user-defined tokens, which the engine reads so too, those that mark turns, roles
//   or tool calls: the ones the chat template writes, and the ones spelled as special-token
//   families spell them ("<|...|>", "<｜...｜>", "[|...|]"). The other user-defined pieces
//   (some vocabularies list HTML tags such as "<table>") are how the model reads that text
//   anyway, and defusing them would only mangle passages;
// - the plain-text turn markers of a template that uses them ("[|Human|]", "### Response"),
//   which the engine reads as text, so that no token defusing catches them.
#pragma once

#include <string>
#include <vector>

#include "models/vocabulary/gguf_vocabulary.hpp"

namespace orvek::rag {

std::vector<std::string> model_turn_markers(const models::GgufVocabulary& vocabulary);

}  // namespace orvek::rag
