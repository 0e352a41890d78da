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
//   chat               behaves as healthy and answers /v1/chat/completions from the script
//                      "chat-script.json" there (below), appending each request's body as
//                      one line to "requests.jsonl"
//   embed              behaves as healthy and answers /v1/embeddings with one 8-wide vector
//                      per input made from its text, except that an input holding
//                      "unembeddable" gets NaN components, which JSON writes as null
// Every other path answers 401 without the key and 200 with it. Each connection is served
// on a thread of its own, so a stalled stream does not hold up health checks.
//
// The chat script is a JSON array of answers; request N gets answer N, and requests past
// the end get the last one. An answer is an object:
//   status   HTTP status (200); any other status answers `body` (text) and nothing else
//   pieces   streamed in order, each an object with one of
//              content / reasoning   a delta of that kind
//              error                 an event {"error": <value>}
//              pause_ms              a pause before the next piece
//              stall                 no more output until the client leaves
//              hold                  no more output until a file of that name exists beside
//                                    the engine; a client that leaves ends the stream
//   speed    predicted_per_second of the closing event (25); null leaves timings out
//   done     whether "[DONE]" closes the stream (true)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <mutex>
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

bool write_all(int connection, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t wrote = send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (wrote <= 0) return false;
    sent += static_cast<std::size_t>(wrote);
  }
  return true;
}

void answer(int connection, int status, const std::string& body) {
  write_all(connection, "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" +
                            "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

void answer(int connection, int status) {
  answer(connection, status, status == 200 ? "{\"status\":\"ok\"}" : "{\"error\":\"not ready\"}");
}

struct Request {
  std::string head;
  std::string body;
};

// The head up to its blank line and then Content-Length bytes of body.
Request read_request(int connection) {
  Request request;
  std::string data;
  char buffer[4096];
  std::size_t head_end = std::string::npos;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos && data.size() < 65536) {
    ssize_t got = read(connection, buffer, sizeof buffer);
    if (got <= 0) return {data, {}};
    data.append(buffer, static_cast<std::size_t>(got));
  }
  if (head_end == std::string::npos) return {data, {}};
  request.head = data.substr(0, head_end + 4);
  request.body = data.substr(head_end + 4);
  std::size_t length = 0;
  std::istringstream lines(request.head);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Content-Length:", 0) == 0) length = std::stoul(line.substr(15));
  }
  while (request.body.size() < length) {
    ssize_t got = read(connection, buffer, sizeof buffer);
    if (got <= 0) break;
    request.body.append(buffer, static_cast<std::size_t>(got));
  }
  return request;
}

// Blocks until the client closes its end.
void wait_for_client_to_leave(int connection) {
  char buffer[256];
  for (;;) {
    pollfd watched{connection, POLLIN, 0};
    if (poll(&watched, 1, -1) < 0) return;
    if (read(connection, buffer, sizeof buffer) <= 0) return;
  }
}

// Blocks until `released` exists; false when the client closed its end first.
bool hold_until_released(int connection, const std::filesystem::path& released) {
  char buffer[256];
  while (!std::filesystem::exists(released)) {
    pollfd watched{connection, POLLIN, 0};
    const int ready = poll(&watched, 1, 20);
    if (ready < 0) return false;
    if (ready > 0 && read(connection, buffer, sizeof buffer) <= 0) return false;
  }
  return true;
}

struct ChatScript {
  explicit ChatScript(std::filesystem::path dir) : home(std::move(dir)) {}

  std::filesystem::path home;
  std::atomic<std::size_t> served{0};
  std::mutex record_mutex;

  nlohmann::json next_answer() {
    const std::size_t n = served++;
    auto script = nlohmann::json::parse(read_file(home / "chat-script.json"), nullptr, false);
    if (!script.is_array() || script.empty()) return nlohmann::json::object();
    return script[std::min(n, script.size() - 1)];
  }

  void record(const std::string& body) {
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    std::lock_guard hold(record_mutex);
    std::ofstream(home / "requests.jsonl", std::ios::app)
        << (parsed.is_discarded() ? nlohmann::json(body) : parsed).dump() << "\n";
  }
};

std::string event(const nlohmann::json& value) { return "data: " + value.dump() + "\n\n"; }

nlohmann::json delta_event(const char* kind, const nlohmann::json& text) {
  return {{"choices", {{{"index", 0}, {"delta", {{kind, text}}}, {"finish_reason", nullptr}}}}};
}

void stream_chat(int connection, ChatScript& script, const std::string& body) {
  script.record(body);
  const nlohmann::json reply = script.next_answer();
  const int status = reply.value("status", 200);
  if (status != 200) {
    answer(connection, status, reply.value("body", std::string("{}")));
    return;
  }
  if (!write_all(connection, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n")) return;
  for (const auto& piece : reply.value("pieces", nlohmann::json::array())) {
    bool sent = true;
    if (piece.contains("content")) sent = write_all(connection, event(delta_event("content", piece["content"])));
    if (piece.contains("reasoning")) {
      sent = write_all(connection, event(delta_event("reasoning_content", piece["reasoning"])));
    }
    if (piece.contains("error")) sent = write_all(connection, event({{"error", piece["error"]}}));
    if (piece.contains("pause_ms")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(piece["pause_ms"].get<int>()));
    }
    if (piece.contains("stall")) {
      wait_for_client_to_leave(connection);
      return;
    }
    if (piece.contains("hold") && !hold_until_released(connection, script.home / piece["hold"].get<std::string>())) {
      return;
    }
    if (!sent) return;
  }
  nlohmann::json closing = {
      {"choices", {{{"index", 0}, {"delta", nlohmann::json::object()}, {"finish_reason", "stop"}}}}};
  const nlohmann::json speed = reply.contains("speed") ? reply["speed"] : nlohmann::json(25.0);
  if (!speed.is_null()) closing["timings"] = {{"predicted_per_second", speed}};
  write_all(connection, event(closing));
  if (reply.value("done", true)) write_all(connection, "data: [DONE]\n\n");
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
    if (!write_all(connection, event(delta_event("content", delta)))) return;
  }
  const nlohmann::json last = {
      {"choices", {{{"index", 0}, {"delta", nlohmann::json::object()}, {"finish_reason", "stop"}}}},
      {"timings", {{"predicted_per_second", per_second}}}};
  write_all(connection, event(last) + "data: [DONE]\n\n");
}

// The body of an embeddings answer for the request's "input" texts.
std::string embeddings_answer(const std::string& body) {
  const auto request = nlohmann::json::parse(body, nullptr, false);
  nlohmann::json data = nlohmann::json::array();
  const auto inputs = request.is_object() ? request.value("input", nlohmann::json::array()) : nlohmann::json::array();
  for (std::size_t index = 0; index < inputs.size(); ++index) {
    const std::string text = inputs[index].is_string() ? inputs[index].get<std::string>() : std::string();
    const std::size_t seed = std::hash<std::string>{}(text);
    nlohmann::json vector = nlohmann::json::array();
    for (int component = 0; component < 8; ++component) {
      vector.push_back(text.find("unembeddable") != std::string::npos
                           ? std::nanf("")
                           : static_cast<float>(((seed >> (component * 4)) & 15) + 1));
    }
    data.push_back({{"index", index}, {"embedding", vector}, {"object", "embedding"}});
  }
  return nlohmann::json({{"object", "list"}, {"data", data}}).dump();
}

// What a chat completion is answered with: a recorded reply, or the chat script.
struct ChatAnswers {
  nlohmann::json recorded;  // "stream" mode: the deltas
  int per_second = 0;
  ChatScript* script = nullptr;  // "chat" mode

  bool any() const { return recorded.is_array() || script != nullptr; }
};

int serve(int port, const std::string& key, int unhealthy_answers, const ChatAnswers& chat, bool embeds) {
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
  std::atomic<int> unhealthy{unhealthy_answers};
  for (;;) {
    int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    std::thread([connection, &key, &unhealthy, &chat, embeds] {
      const Request request = read_request(connection);
      std::istringstream lines(request.head);
      std::string method;
      std::string target;
      lines >> method >> target;
      const bool authorised = request.head.find("\r\nAuthorization: Bearer " + key + "\r\n") != std::string::npos;
      if (target == "/health" && unhealthy.load() != 0) {
        if (unhealthy.load() > 0) --unhealthy;
        answer(connection, 503);
      } else if (embeds && authorised && method == "POST" && target == "/v1/embeddings") {
        answer(connection, 200, embeddings_answer(request.body));
      } else if (chat.any() && authorised && method == "POST" && target == "/v1/chat/completions") {
        if (chat.script != nullptr) {
          stream_chat(connection, *chat.script, request.body);
        } else {
          stream_reply(connection, chat.recorded, chat.per_second);
        }
      } else {
        answer(connection, authorised ? 200 : 401);
      }
      close(connection);
    }).detach();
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
  ChatScript script{home};
  ChatAnswers chat;
  if (mode == "chat") chat.script = &script;
  if (mode == "stream") {
    chat.recorded = nlohmann::json::parse(read_file(home / "reply.json"), nullptr, false);
    chat.per_second = count;
  }
  return serve(std::atoi(argument_after(arguments, "--port").c_str()), key, unhealthy, chat, mode == "embed");
}
