// The argument and environment lists exec takes: pointers to the texts, then a null.
#pragma once

#include <string>
#include <vector>

namespace orvek {

// The pointers stay valid while `texts` lives unchanged.
inline std::vector<char*> exec_pointers(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const auto& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace orvek
