/*
 * Walks the newest-first list backwards so the joined text reads oldest first, trimming and
 * cutting each question, skipping empty ones, and separating the rest with single line breaks.
 */
#include "providers/previous_user_questions.hpp"

namespace orvek::providers {

std::string join_previous_questions(const std::vector<std::string_view>& newest_first) {
  std::string joined;
  for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) {
    const std::string question = truncate_chars(trim_unicode_whitespace(*it), kPreviousQuestionChars);
    if (question.empty()) continue;
    if (!joined.empty()) joined.push_back('\n');
    joined += question;
  }
  return joined;
}

}  // namespace orvek::providers
