// The chat tokens of each local model file, read from its vocabulary once: the fixed list
// and the model's own markers (model_turn_markers.hpp), or the fixed list alone when the
// vocabulary cannot be read (said once in the log). A file replaced under the same name, seen by another size
// or time of change, is read again. Safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "rag/chat_tokens.hpp"

namespace orvek::rag {

// The fixed list, shared without ownership.
std::shared_ptr<const ChatTokens> shared_fixed_chat_tokens();

class ModelChatTokens {
 public:
  std::shared_ptr<const ChatTokens> for_model(const std::filesystem::path& model_file);

 private:
  struct Entry {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type changed;
    std::shared_ptr<const ChatTokens> tokens;
  };
  std::mutex mutex_;  // guards entries_; never held while a file is read
  std::map<std::filesystem::path, Entry> entries_;
};

}  // namespace orvek::rag
