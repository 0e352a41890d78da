// A small HTTP/1.1 server on a loopback port for tests: fixed or computed answers per
// path, with the misbehaviours that clients must survive (slow drips, stalls, early closes,
// byte ranges honoured or ignored) and a log of every request it received.
//
// Every connection is answered once and then closed. Unknown paths answer 404. In TLS mode
// the fixture speaks HTTPS with a certificate from a CA made for it when it starts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

struct ssl_ctx_st;

namespace orvek::test {

class TempDir;

struct FixtureTls {
  std::vector<std::string> dns_names;  // names the certificate holds besides 127.0.0.1
};

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent, with any query
  std::string path;    // the target without its query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

struct FixtureReply {
  int status = 200;
  std::string body{};
  std::vector<std::pair<std::string, std::string>> headers{};  // sent after the fixed ones
  // Answer "Range: bytes=N-" / "bytes=N-M" with 206 and the slice, or 416 when N lies at
  // or past the end; when false the header is ignored and the whole body is sent.
  bool ranges = false;
  // Declared Content-Length; by default the length of what is sent. Declaring more than
  // is sent, together with close_after, makes an early close.
  std::optional<std::uint64_t> content_length{};
  bool omit_content_length = false;  // the body then ends when the connection closes
  // Send the body with "Transfer-Encoding: chunked" (no Content-Length), one chunk per piece.
  bool chunked = false;
  std::string protocol = "HTTP/1.1";  // of the status line
  // Close the connection after this many body bytes.
  std::optional<std::size_t> close_after{};
  // Wait this long after reading the request before sending anything (a stall).
  std::chrono::milliseconds head_delay{0};
  // Wait this long between the head and the body (an engine still working on its answer).
  std::chrono::milliseconds body_delay{0};
  // Send the body in pieces of this many bytes with a pause after each (a slow drip).
  std::size_t piece_bytes = 0;
  std::chrono::milliseconds piece_pause{0};
};

class HttpFixture {
 public:
  using Handler = std::function<FixtureReply(const RecordedRequest&)>;

  HttpFixture();  // listens on 127.0.0.1 at a free port and starts serving
  explicit HttpFixture(FixtureTls tls);  // the same, speaking HTTPS
  ~HttpFixture();  // stops at once: pauses are cut short, connections closed
  HttpFixture(const HttpFixture&) = delete;
  HttpFixture& operator=(const HttpFixture&) = delete;

  void route(std::string path, FixtureReply reply);
  void route(std::string path, Handler handler);

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" (https in TLS mode) followed by the path.
  std::string url(std::string_view path) const;
  // TLS mode: the file of the CA that signed the fixture's certificate; empty otherwise.
  std::filesystem::path ca_file() const;

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count(std::string_view path) const;

 private:
  void accept_loop();
  void serve(int connection);
  // Sleeps for `pause`, or less when the fixture is stopping; false when stopping.
  bool pause_for(std::chrono::milliseconds pause);

  struct TlsContextFree {
    void operator()(ssl_ctx_st* context) const;
  };

  std::unique_ptr<TempDir> certificates_dir_;
  std::filesystem::path ca_file_;
  std::unique_ptr<ssl_ctx_st, TlsContextFree> tls_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  bool stop_ = false;
  std::map<std::string, Handler, std::less<>> routes_;
  std::vector<RecordedRequest> log_;
  std::vector<int> open_connections_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace orvek::test
