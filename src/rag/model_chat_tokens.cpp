/*
 * Caches chat tokens per model path, checked against the file's size and modification time. A miss
 * reads the vocabulary with the mutex released and then stores the result, the fixed-list fallback
 * included, so a failed read is logged once per file state.
 */
#include "rag/model_chat_tokens.hpp"

#include <system_error>

#include "core/logging.hpp"
#include "models/vocabulary/gguf_vocabulary.hpp"
#include "rag/model_turn_markers.hpp"
#include "rag/rag_log.hpp"

namespace orvek::rag {

std::shared_ptr<const ChatTokens> shared_fixed_chat_tokens() {
  // This is the aliasing constructor with an empty owner. The pointer has no control block and
  // deletes nothing, so the fixed list must outlive every copy.
  return std::shared_ptr<const ChatTokens>(std::shared_ptr<const ChatTokens>(), &ChatTokens::fixed());
}

std::shared_ptr<const ChatTokens> ModelChatTokens::for_model(const std::filesystem::path& model_file) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(model_file, error);  // follows links
  // When size or time cannot be read, the fixed list is returned uncached.
  if (error) return shared_fixed_chat_tokens();
  const std::filesystem::file_time_type changed = std::filesystem::last_write_time(model_file, error);
  if (error) return shared_fixed_chat_tokens();
  {
    std::lock_guard hold(mutex_);
    if (auto found = entries_.find(model_file);
        found != entries_.end() && found->second.size == size && found->second.changed == changed) {
      return found->second.tokens;
    }
  }
  std::shared_ptr<const ChatTokens> tokens;
  if (auto vocabulary = models::read_gguf_vocabulary(model_file)) {
    tokens = std::make_shared<const ChatTokens>(ChatTokens::with_model_tokens(model_turn_markers(*vocabulary)));
  } else {
    logger(kRagLogTarget)
        ->warn("vocabulary of {} not read, so only the common chat tokens are defused: {}",
               model_file.filename().string(), error_display(vocabulary.error()));
    tokens = shared_fixed_chat_tokens();
  }
  // Two threads that miss together may both read the file, and the later store wins.
  std::lock_guard hold(mutex_);
  entries_[model_file] = Entry{size, changed, tokens};
  return tokens;
}

}  // namespace orvek::rag
