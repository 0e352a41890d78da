// One passage offered to the prompt: a document passage or a web result.
#pragma once

#include <cstddef>
#include <string>

namespace orvek::rag {

struct PromptSource {
  std::string type;     // "document" or "web"
  std::string title;    // the document's name or the page title
  std::string locator;  // "صفحة N", empty, or the web result's address
  std::string content;  // the passage text
  std::size_t index = 0;  // its number in the prompt, counted from 1
};

}  // namespace orvek::rag
