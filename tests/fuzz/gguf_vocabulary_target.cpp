// Fuzz target for the reader of a model file's vocabulary, which reads model files of any
// origin: any bytes give the special tokens or a refusal, never a crash, and never more
// tokens than the bytes could hold (each token takes its eight-byte length at least).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "models/vocabulary/gguf_special_tokens.hpp"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto special = orvek::models::gguf_special_tokens(bytes);
  if (!special) return 0;
  std::size_t total = 0;
  for (const auto& token : *special) total += 8 + token.size();
  require(total <= size);
  return 0;
}
