/*
 * Collects responder answers under a mutex; resolve and reject both append a (value, resolved)
 * pair and wake every waiter, so the test thread can block in wait() or one() until a task
 * answers.
 */
#include "support/answer_recorder.hpp"

#include <gtest/gtest.h>

namespace orvek::test {

void AnswerRecorder::resolve(nlohmann::ordered_json result) { record(std::move(result), true); }

void AnswerRecorder::reject(nlohmann::ordered_json error) { record(std::move(error), false); }

std::optional<AnswerRecorder::Answer> AnswerRecorder::wait(std::chrono::seconds limit) {
  std::unique_lock hold(mutex_);
  // The predicate guards against spurious wake-ups; on timeout the result is empty.
  if (!answered_.wait_for(hold, limit, [this] { return !answers_.empty(); })) return std::nullopt;
  return answers_.front();
}

AnswerRecorder::Answer AnswerRecorder::one() {
  auto answer = wait();
  EXPECT_TRUE(answer) << "no answer";
  EXPECT_EQ(count(), 1u);
  // With no answer, a null value marked as rejected is returned after the failure is recorded.
  return answer.value_or(Answer{nlohmann::json(), false});
}

std::size_t AnswerRecorder::count() {
  std::lock_guard hold(mutex_);
  return answers_.size();
}

void AnswerRecorder::record(nlohmann::json value, bool resolved) {
  std::lock_guard hold(mutex_);
  answers_.emplace_back(std::move(value), resolved);
  answered_.notify_all();
}

}  // namespace orvek::test
