// The stand-in engine (tests/support/fake_engine/fake_engine.cpp) placed where a test
// wants it, with a chosen behaviour, and what it recorded. Header only: the test binaries
// that start it are given its path as ORVEK_FAKE_ENGINE.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/files.hpp"

namespace orvek::test {

// The stand-in as `dir`/llama-server, behaving as `behaviour` says.
inline std::filesystem::path place_fake_engine(const std::filesystem::path& dir, const std::string& behaviour) {
  std::filesystem::create_directories(dir);
  auto executable = dir / "llama-server";
  std::filesystem::create_symlink(ORVEK_FAKE_ENGINE, executable);
  write_file(dir / "behaviour", behaviour);
  return executable;
}

// How the stand-in in `dir` was last started: its pid, arguments and environment.
inline nlohmann::json fake_invocation(const std::filesystem::path& dir) {
  return nlohmann::json::parse(read_file(dir / "invocation.json"), nullptr, false);
}

// The answers the stand-in in chat mode gives its next chat requests, in order.
inline void set_chat_script(const std::filesystem::path& dir, const std::vector<nlohmann::json>& answers) {
  write_file(dir / "chat-script.json", nlohmann::json(answers).dump());
}

// The bodies of the chat requests the stand-in has received, oldest first.
inline std::vector<nlohmann::json> recorded_chat_requests(const std::filesystem::path& dir) {
  std::vector<nlohmann::json> requests;
  std::istringstream lines(read_file(dir / "requests.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) requests.push_back(nlohmann::json::parse(line, nullptr, false));
  }
  return requests;
}

}  // namespace orvek::test
