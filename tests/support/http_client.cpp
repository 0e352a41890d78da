/*
 * Sends one HTTP request per call to a loopback server with cpp-httplib. Each call builds a new
 * client with one timeout for connect, read and write. It adds a bearer header when a key is set
 * and marks POST bodies as JSON. A content receiver gathers the body and passes each piece to an
 * optional streaming callback. The reply holds either the transport error or the status, content
 * type and headers. `sse_data_payloads` then splits a gathered event stream into its data lines.
 */
#include "support/http_client.hpp"

#include <algorithm>
#include <cctype>

#include <httplib.h>

namespace orvek::test {

std::optional<std::string> HttpReply::header(std::string_view name) const {
  // Names match case-insensitively, and names of different lengths never match.
  const auto same = [name](std::string_view other) {
    return std::ranges::equal(name, other, [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
  };
  // The first matching header in stored order is returned.
  for (const auto& [key, value] : headers) {
    if (same(key)) {
      return value;
    }
  }
  return std::nullopt;
}

HttpClient::HttpClient(std::string host, int port, std::optional<std::string> bearer_key)
    : host_(std::move(host)), port_(port), bearer_key_(std::move(bearer_key)) {}

HttpReply HttpClient::get(const std::string& path, std::chrono::seconds timeout) const {
  return send("GET", path, {}, nullptr, timeout);
}

HttpReply HttpClient::post_json(const std::string& path, const nlohmann::json& body,
                                std::chrono::seconds timeout) const {
  return send("POST", path, body.dump(), nullptr, timeout);
}

HttpReply HttpClient::post_json_streamed(const std::string& path, const nlohmann::json& body,
                                         const std::function<void(std::string_view)>& on_piece,
                                         std::chrono::seconds timeout) const {
  return send("POST", path, body.dump(), &on_piece, timeout);
}

HttpReply HttpClient::send(const std::string& method, const std::string& path,
                           const std::string& body,
                           const std::function<void(std::string_view)>* on_piece,
                           std::chrono::seconds timeout) const {
  // A new client is made for each request, so no connection is reused between calls.
  httplib::Client client(host_, port_);
  client.set_connection_timeout(timeout);
  client.set_read_timeout(timeout);
  client.set_write_timeout(timeout);

  HttpReply reply;
  httplib::Request request;
  request.method = method;
  request.path = path;
  if (bearer_key_) {
    request.set_header("Authorization", "Bearer " + *bearer_key_);
  }
  if (method == "POST") {
    request.set_header("Content-Type", "application/json");
    request.body = body;
  }
  // With a receiver set, the library hands the body over piece by piece and keeps none.
  request.content_receiver = [&](const char* data, std::size_t length, std::uint64_t,
                                 std::uint64_t) {
    const std::string_view piece(data, length);
    reply.body.append(piece);
    if (on_piece != nullptr) {
      (*on_piece)(piece);
    }
    return true;
  };

  const auto result = client.send(request);
  if (!result) {
    // After a transport failure, only the error is filled in; status and headers are not set here.
    reply.error = httplib::to_string(result.error());
    return reply;
  }
  reply.status = result->status;
  reply.content_type = result->get_header_value("Content-Type");
  reply.headers.assign(result->headers.begin(), result->headers.end());
  return reply;
}

// Each line beginning "data:" gives one payload, with one following space removed. Blank, event
// and comment lines are skipped, and multi-line events are not joined. Example: "data:
// {}\r\n\r\ndata:[DONE]\n" gives "{}" and "[DONE]".
std::vector<std::string> sse_data_payloads(std::string_view stream) {
  std::vector<std::string> payloads;
  while (!stream.empty()) {
    const auto end = stream.find('\n');
    auto line = stream.substr(0, end);
    // A last line with no newline is still read, after which the loop ends.
    stream = end == std::string_view::npos ? std::string_view() : stream.substr(end + 1);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    if (!line.starts_with("data:")) {
      continue;
    }
    line.remove_prefix(5);
    if (line.starts_with(' ')) {
      line.remove_prefix(1);
    }
    payloads.emplace_back(line);
  }
  return payloads;
}

}  // namespace orvek::test
