/*
 * Starts an engine child process for a test and waits until it answers its health check. `start`
 * writes a fresh random key to an owner-only key file and removes the environment variables that
 * would replace that file. Each attempt then picks a free loopback port, builds argv from the
 * caller's callback and launches the child with the log path. It alternates an exit check with a
 * keyed GET /health until a 2xx reply, the health limit or an exit. Only an exit whose log holds
 * the bind-failure line is retried, for at most three attempts.
 */
#include "support/engine_server.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <random>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "support/engine_paths.hpp"
#include "support/files.hpp"
#include "support/loopback_port.hpp"

namespace orvek::test {
namespace {

constexpr auto health_pause = std::chrono::milliseconds(250);
constexpr auto health_request_limit = std::chrono::seconds(2);
constexpr int start_attempts = 3;
constexpr std::size_t quoted_log_lines = 20;
constexpr std::string_view lost_port_line = "couldn't bind HTTP server socket";

std::string random_key() {
  std::random_device device;
  std::string key;
  for (int i = 0; i < 32; ++i) {
    // Each of 32 random bytes becomes two hex digits, so the key is 64 hex characters.
    key += fmt::format("{:02x}", device() & 0xff);
  }
  return key;
}

void write_key_file(const std::filesystem::path& path, const std::string& key) {
  // O_EXCL fails if the file already exists, so any older key file in the directory is removed
  // first.
  std::filesystem::remove(path);
  // Owner-only from the moment it exists, like the program's own key files.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const std::string line = key + "\n";
  // A short write counts as a failure, and the descriptor is closed before the throw.
  const bool written = fd >= 0 && ::write(fd, line.data(), line.size()) ==
                                      static_cast<ssize_t>(line.size());
  if (fd >= 0) {
    ::close(fd);
  }
  if (!written) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

// The trailing newline is skipped so the last line is not counted as empty. The loop walks back to
// just after the count-th newline from the end. Example: "a\nb\nc\n" with count 2 gives "b\nc\n".
// With fewer lines, or with count 0, the whole text comes back.
std::string last_lines(const std::string& text, std::size_t count) {
  std::size_t begin = text.size();
  if (begin > 0 && text[begin - 1] == '\n') {
    --begin;
  }
  for (std::size_t lines = 0; begin > 0; --begin) {
    if (text[begin - 1] == '\n' && ++lines == count) {
      break;
    }
  }
  return text.substr(begin);
}

}  // namespace

std::expected<std::unique_ptr<EngineServer>, std::string> EngineServer::start(
    const std::filesystem::path& work_dir, const EngineArguments& arguments,
    std::chrono::seconds health_limit) {
  const auto executable = engine_executable();
  if (!std::filesystem::is_regular_file(executable)) {
    return std::unexpected(executable.string() + " is missing; run scripts/build-engine");
  }
  // Plain new is needed because the constructor is private and std::make_unique cannot reach it.
  std::unique_ptr<EngineServer> server(new EngineServer());
  server->key_ = random_key();
  server->endpoint_.key_file = work_dir / "llama-server.key";
  server->log_file_ = work_dir / "llama-server.log";
  write_key_file(server->endpoint_.key_file, server->key_);
  // The engine would take a key from these in place of the key file.
  const auto environment =
      environment_without({"LLAMA_API_KEY", "LLAMA_ARG_API_KEY", "LLAMA_ARG_API_KEY_FILE"});

  std::string failure;
  for (int attempt = 0; attempt < start_attempts; ++attempt) {
    server->endpoint_.port = free_loopback_port();
    // The old log is removed so the bind-failure check and the quoted tail see only this attempt.
    std::filesystem::remove(server->log_file_);
    std::vector<std::string> argv{executable.string()};
    const auto args = arguments(server->endpoint_);
    argv.insert(argv.end(), args.begin(), args.end());
    server->child_ = std::make_unique<ChildProcess>(argv, environment, server->log_file_);

    const auto started = std::chrono::steady_clock::now();
    // This client uses the port chosen for this attempt and sends the key.
    const auto health = server->client();
    while (true) {
      // A dead child ends the attempt before any health request is sent to a closed port.
      if (const auto exit = server->child_->poll_exit()) {
        failure = fmt::format("llama-server exited ({}):\n{}", *exit,
                              last_lines(server->log_text(), quoted_log_lines));
        break;
      }
      const auto reply = health.get("/health", health_request_limit);
      if (reply.status >= 200 && reply.status < 300) {
        return server;
      }
      // The limit is counted from this attempt's own start, not from the first attempt.
      if (std::chrono::steady_clock::now() - started > health_limit) {
        server->child_->kill_and_wait();
        return std::unexpected(fmt::format("llama-server not healthy after {}s:\n{}",
                                           health_limit.count(),
                                           last_lines(server->log_text(), quoted_log_lines)));
      }
      std::this_thread::sleep_for(health_pause);
    }
    // Any exit without the bind-failure line stops the retries.
    if (server->log_text().find(lost_port_line) == std::string::npos) {
      break;
    }
  }
  return std::unexpected(failure);
}

std::string EngineServer::log_text() const { return read_file(log_file_); }

}  // namespace orvek::test
