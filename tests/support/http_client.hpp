// A small HTTP/1.1 client for tests that talk to loopback servers (the engine, fixture
// servers), with an optional bearer key sent on every request.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvek::test {

struct HttpReply {
  int status = 0;             // 0 when no response arrived
  std::string body;
  std::string content_type;
  std::string error;          // the transport error when no response arrived
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

class HttpClient {
 public:
  HttpClient(std::string host, int port, std::optional<std::string> bearer_key = std::nullopt);

  HttpReply get(const std::string& path, std::chrono::seconds timeout = std::chrono::seconds(30)) const;
  HttpReply post_json(const std::string& path, const nlohmann::json& body,
                      std::chrono::seconds timeout = std::chrono::seconds(120)) const;
  // Hands every piece of the body to on_piece as it is read; the reply also holds all of it.
  HttpReply post_json_streamed(const std::string& path, const nlohmann::json& body,
                               const std::function<void(std::string_view)>& on_piece,
                               std::chrono::seconds timeout = std::chrono::seconds(120)) const;

 private:
  HttpReply send(const std::string& method, const std::string& path, const std::string& body,
                 const std::function<void(std::string_view)>* on_piece,
                 std::chrono::seconds timeout) const;

  std::string host_;
  int port_;
  std::optional<std::string> bearer_key_;
};

// The payloads of the "data:" lines of a server-sent event stream, in order, each without
// the field name and the one space that may follow it.
std::vector<std::string> sse_data_payloads(std::string_view stream);

}  // namespace orvek::test
