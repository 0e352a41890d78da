// What the shell hands the program for one call from the page, free of GTK so that the
// dispatcher and the command bodies can be driven by tests without a display.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace orvek::shell {

// Delivers channel envelopes to the page's callback `callback_id`, in order. The shell's
// implementation queues them for the GTK main thread; tests record them. Delivery to a
// page that has gone away is dropped and reported as false.
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  virtual bool deliver(std::uint64_t callback_id, nlohmann::ordered_json envelope) = 0;
};

// Answers one call exactly once. Any thread may answer; the shell moves the answer to the
// GTK main thread itself.
class Responder {
 public:
  virtual ~Responder() = default;
  // The command's result: the page's promise resolves with it (null for no result).
  virtual void resolve(nlohmann::ordered_json result) = 0;
  // A failure: the page's promise rejects with it. Program failures pass their
  // {code, message} object; the shell's own refusals pass a plain JSON string.
  virtual void reject(nlohmann::ordered_json error) = 0;
};

struct Invocation {
  std::string command;              // as the page sent it, matched byte for byte
  nlohmann::json arguments;         // an object of camelCase keys
  std::shared_ptr<Responder> responder;
  std::shared_ptr<ChannelSink> channels;  // where "__CHANNEL__:<id>" arguments deliver
};

}  // namespace orvek::shell
