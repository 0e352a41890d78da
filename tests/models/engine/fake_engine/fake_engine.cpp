// A stand-in for llama-server that does on demand what the real one will not: it reads
// its behaviour from the file "behaviour" beside the path it was started as, records
// how it was started in "invocation.json" there, and then
//   healthy            answers /health with 200 once the request carries its key
//   slow-health N      answers /health with 503 N times, then behaves as healthy
//   never-healthy      answers /health with 503 for ever
//   late-bind N        waits N milliseconds before it binds its port, then behaves as healthy
//   crash              prints twelve log lines (one holding its key) and exits with 3
//   stream N           behaves as healthy, and answers a chat completion with the texts of
//                      "reply.json" beside it (a JSON array) as streamed deltas, N a second
// Every other path answers 401 without the key and 200 with it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string argument_after(const std::vector<std::string>& arguments, const std::string& name) {
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == name) return arguments[i + 1];
  }
  return {};
}

void record_invocation(const std::filesystem::path& file, const std::vector<std::string>& arguments) {
  nlohmann::json environment = nlohmann::json::array();
  for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
  nlohmann::json record = {{"pid", getpid()}, {"arguments", arguments}, {"environment", environment}};
  // Written whole under another name first: a test polling for the file never reads half of it.
  auto partial = file;
  partial += ".partial";
  std::ofstream(partial) << record.dump();
  std::filesystem::rename(partial, file);
}

void answer(int connection, int status) {
  std::string body = status == 200 ? "{\"status\":\"ok\"}" : "{\"error\":\"not ready\"}";
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" +
                      "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  [[maybe_unused]] auto sent = write(connection, reply.data(), reply.size());
}

// The request head up to its blank line, then as much of the body as Content-Length
// announces: a socket closed on unread bytes would reset the answer.
std::string read_request(int connection) {
  std::string request;
  char buffer[4096];
  std::size_t wanted = std::string::npos;
  while (request.size() < (1 << 24)) {
    const auto head_end = request.find("\r\n\r\n");
    if (head_end != std::string::npos && wanted == std::string::npos) {
      const auto at = request.find("Content-Length: ");
      const std::size_t body = at != std::string::npos && at < head_end ? std::stoul(request.substr(at + 16)) : 0;
      wanted = head_end + 4 + body;
    }
    if (request.size() >= wanted) break;
    ssize_t got = read(connection, buffer, sizeof buffer);
    if (got <= 0) break;
    request.append(buffer, static_cast<std::size_t>(got));
  }
  return request;
}

bool write_all(int connection, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t wrote = send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (wrote <= 0) return false;
    sent += static_cast<std::size_t>(wrote);
  }
  return true;
}

// The recorded reply as server-sent events, paced to `per_second` deltas; a client that
// goes away (the reply was stopped) ends it.
void stream_reply(int connection, const nlohmann::json& deltas, int per_second) {
  if (!write_all(connection, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n")) return;
  const auto step = std::chrono::microseconds(1000000 / std::max(per_second, 1));
  auto next = std::chrono::steady_clock::now();
  for (const auto& delta : deltas) {
    std::this_thread::sleep_until(next);
    next += step;
    const nlohmann::json event = {{"choices", {{{"index", 0}, {"delta", {{"content", delta}}}, {"finish_reason", nullptr}}}}};
    if (!write_all(connection, "data: " + event.dump() + "\n\n")) return;
  }
  const nlohmann::json last = {{"choices", {{{"index", 0}, {"delta", nlohmann::json::object()}, {"finish_reason", "stop"}}}},
                               {"timings", {{"predicted_per_second", per_second}}}};
  write_all(connection, "data: " + last.dump() + "\n\ndata: [DONE]\n\n");
}

int serve(int port, const std::string& key, int unhealthy_answers, const nlohmann::json& reply, int per_second) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 16) != 0) {
    std::perror("fake engine: cannot listen");
    return 1;
  }
  std::cout << "fake engine listening on " << port << std::endl;
  for (;;) {
    int connection = accept(listener, nullptr, nullptr);
    if (connection < 0) continue;
    std::string head = read_request(connection);
    std::istringstream lines(head);
    std::string method;
    std::string target;
    lines >> method >> target;
    bool authorised = head.find("\r\nAuthorization: Bearer " + key + "\r\n") != std::string::npos;
    if (target == "/health" && unhealthy_answers != 0) {
      if (unhealthy_answers > 0) --unhealthy_answers;
      answer(connection, 503);
    } else if (authorised && target == "/v1/chat/completions" && reply.is_array()) {
      // On a thread of its own, so health checks are answered meanwhile.
      std::thread([connection, &reply, per_second] {
        stream_reply(connection, reply, per_second);
        close(connection);
      }).detach();
      continue;
    } else {
      answer(connection, authorised ? 200 : 401);
    }
    close(connection);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::filesystem::path home = std::filesystem::path(argv[0]).parent_path();
  record_invocation(home / "invocation.json", arguments);

  std::istringstream behaviour(read_file(home / "behaviour"));
  std::string mode;
  int count = 0;
  behaviour >> mode >> count;

  std::string key = read_file(argument_after(arguments, "--api-key-file"));
  if (!key.empty() && key.back() == '\n') key.pop_back();

  if (mode == "crash") {
    for (int line = 1; line <= 12; ++line) {
      if (line == 11) {
        std::cout << "line 11 loaded key " << key << " from file\r\n";
      } else {
        std::cout << "line " << line << "\n";
      }
    }
    std::cout.flush();
    return 3;
  }
  if (mode == "late-bind") std::this_thread::sleep_for(std::chrono::milliseconds(count));
  int unhealthy = mode == "never-healthy" ? -1 : mode == "slow-health" ? count : 0;
  nlohmann::json reply;
  if (mode == "stream") reply = nlohmann::json::parse(read_file(home / "reply.json"), nullptr, false);
  return serve(std::atoi(argument_after(arguments, "--port").c_str()), key, unhealthy, reply, count);
}
