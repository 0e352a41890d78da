// Replies against the stand-in engine: a rig whose llama-server is the fake engine in chat
// mode, a page recording the events, and readings of what the engine was asked.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/channel_recorder.hpp"
#include "support/fake_engine.hpp"
#include "support/files.hpp"
#include "support/reply_rig.hpp"
#include "support/temp_dir.hpp"

namespace orvek::test {

// A model file for the stand-in, which never reads it.
inline std::filesystem::path stand_in_model(const std::filesystem::path& dir) {
  write_file(dir / "model.gguf", "GGUF stand-in");
  return dir / "model.gguf";
}

// Each event as one short line: "type", "status:stage", "content:delta", "reasoning:delta",
// "webQuery:query", "error:code".
inline std::vector<std::string> event_lines(const ChannelRecorder& page) {
  std::vector<std::string> lines;
  for (const auto& event : page.messages()) {
    const std::string type = event["type"];
    if (type == "status") {
      lines.push_back("status:" + event["stage"].get<std::string>());
    } else if (type == "content" || type == "reasoning") {
      lines.push_back(type + ":" + event["delta"].get<std::string>());
    } else if (type == "webQuery") {
      lines.push_back("webQuery:" + event["query"].get<std::string>());
    } else if (type == "error") {
      lines.push_back("error:" + event["code"].get<std::string>());
    } else {
      lines.push_back(type);
    }
  }
  return lines;
}

// A streamed answer of the stand-in made of content pieces.
inline nlohmann::json answer_of(const std::vector<std::string>& pieces) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& piece : pieces) list.push_back({{"content", piece}});
  return {{"pieces", list}};
}

class StandInReply : public ::testing::Test {
 protected:
  explicit StandInReply(std::uint32_t chat_context_length = 8192)
      : engine_dir_(dir_.path() / "engine"),
        rig(place_fake_engine(engine_dir_, "chat"), stand_in_model(dir_.path()), chat_context_length) {}

  // The stand-in's answers to its next chat requests.
  void script(const std::vector<nlohmann::json>& answers) { set_chat_script(engine_dir_, answers); }
  std::vector<nlohmann::json> requests() const { return recorded_chat_requests(engine_dir_); }

  std::shared_ptr<ChannelRecorder> new_page() { return std::make_shared<ChannelRecorder>(); }

 private:
  TempDir dir_;
  std::filesystem::path engine_dir_;

 protected:
  ReplyRig rig;
};

}  // namespace orvek::test
