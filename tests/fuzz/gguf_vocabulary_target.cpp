// Fuzz target for the reader of a model file's vocabulary, which reads model files of any
// origin: any bytes give the special tokens and the chat template or a refusal, never a
// crash, and never more than the bytes could hold (each token takes its eight-byte length
// at least, and so does the template).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "models/vocabulary/gguf_vocabulary.hpp"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto vocabulary = orvek::models::gguf_vocabulary(bytes);
  if (!vocabulary) return 0;
  std::size_t total = vocabulary->chat_template.empty() ? 0 : 8 + vocabulary->chat_template.size();
  for (const auto& token : vocabulary->special_tokens) {
    require(token.type >= 2 && token.type <= 4);
    total += 8 + token.text.size();
  }
  require(total <= size);
  return 0;
}
