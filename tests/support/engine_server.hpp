// A real llama-server for tests: started from the build on a free loopback port with a
// fresh key in a key file, waited for until /health answers, killed at the end.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/http_client.hpp"

namespace orvek::test {

struct EngineEndpoint {
  int port = 0;
  std::filesystem::path key_file;
};

// Builds the engine's arguments (without the program name) for a chosen port and key file.
using EngineArguments = std::function<std::vector<std::string>(const EngineEndpoint&)>;

class EngineServer {
 public:
  // Starts the engine in work_dir (its log is work_dir/llama-server.log) and waits for
  // health. The error names the exit or the time-out and quotes the end of the log. A
  // start that lost its port to another process is retried on a new port.
  static std::expected<std::unique_ptr<EngineServer>, std::string> start(
      const std::filesystem::path& work_dir, const EngineArguments& arguments,
      std::chrono::seconds health_limit = std::chrono::seconds(300));

  ~EngineServer() = default;
  EngineServer(const EngineServer&) = delete;
  EngineServer& operator=(const EngineServer&) = delete;

  int port() const { return endpoint_.port; }
  const std::string& key() const { return key_; }
  HttpClient client() const { return HttpClient("127.0.0.1", port(), key_); }
  HttpClient client_without_key() const { return HttpClient("127.0.0.1", port()); }
  std::string log_text() const;

 private:
  EngineServer() = default;

  EngineEndpoint endpoint_;
  std::string key_;
  std::filesystem::path log_file_;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace orvek::test
