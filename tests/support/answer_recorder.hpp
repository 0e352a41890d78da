// The answers a command gives through its responder, waited for from the test thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/invocation.hpp"

namespace orvek::test {

class AnswerRecorder : public shell::Responder {
 public:
  // An answer's value and whether it resolved (false: it rejected).
  using Answer = std::pair<nlohmann::json, bool>;

  void resolve(nlohmann::ordered_json result) override;
  void reject(nlohmann::ordered_json error) override;

  // The first answer, waiting up to `limit` for a task to give it; nothing if none came.
  std::optional<Answer> wait(std::chrono::seconds limit = std::chrono::seconds(120));
  // The one answer: fails the test if none came or more than one did.
  Answer one();
  std::size_t count();

 private:
  void record(nlohmann::json value, bool resolved);

  std::mutex mutex_;
  std::condition_variable answered_;
  std::vector<Answer> answers_;
};

}  // namespace orvek::test
