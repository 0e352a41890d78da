// The user's recent questions of a conversation, for the prompt that asks the model to
// write a web search query.
#pragma once

#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"

namespace orvek::providers {

inline constexpr std::size_t kPreviousQuestions = 3;
inline constexpr std::size_t kPreviousQuestionChars = 200;

// The texts of up to three questions, oldest first, joined: each trimmed and cut to 200
// characters with "…", empty ones left out.
std::string join_previous_questions(const std::vector<std::string_view>& newest_first);

// Over stored messages (oldest first, each with `role` and `content`): the last three
// messages with role "user" before the last message.
template <typename Messages>
std::string previous_user_questions(const Messages& history) {
  std::vector<std::string_view> newest_first;
  if (history.size() < 2) return {};
  for (auto it = std::next(history.rbegin()); it != history.rend() && newest_first.size() < kPreviousQuestions; ++it) {
    if (it->role == "user") newest_first.push_back(it->content);
  }
  return join_previous_questions(newest_first);
}

}  // namespace orvek::providers
