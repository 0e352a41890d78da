#include "support/http_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <sstream>
#include <stdexcept>

#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace orvek::test {

namespace {

// Checked before each read, so the buffered head can grow past this by at most one 4096-byte read
// before the request is dropped.
constexpr std::size_t kMaxHead = 64 * 1024;

// ASCII-only lowering: bytes outside A–Z, including non-ASCII ones, pass through unchanged, so
// header matching does not depend on the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Names of different lengths compare unequal, so "Range" does not match "Ranges".
bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

// Strips spaces and tabs from both ends, and a carriage return from the end only; " \tbytes=0-9\r"
// becomes "bytes=0-9".
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Any code not listed gets the placeholder phrase, so 418 goes out as "HTTP/1.1 418 Status".
std::string_view reason_for(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Accepts only a whole run of decimal digits: "" or "12a", a sign, or a value above 2^64−1 gives
// nullopt, while "0012" gives 12.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failure != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// One accepted connection: its bytes as they are, or TLS over them.
class Stream {
 public:
  // Without a TLS context, ssl_ stays null and all reads and writes use the raw socket; a failed
  // SSL_new also leaves it null, which open(true) reports as a failed handshake.
  Stream(int connection, SSL_CTX* tls) : connection_(connection) {
    if (tls != nullptr) {
      ssl_ = SSL_new(tls);
      if (ssl_ != nullptr) SSL_set_fd(ssl_, connection);
    }
  }
  // Only the SSL object is freed here; the descriptor is closed by serve's finish.
  ~Stream() {
    if (ssl_ != nullptr) SSL_free(ssl_);
  }
  // A copy would free the same SSL object twice.
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // The TLS handshake, when there is one.
  bool open(bool tls) { return !tls || (ssl_ != nullptr && SSL_accept(ssl_) == 1); }

  // Some bytes; 0 or less at the end or on failure.
  ssize_t receive(char* buffer, std::size_t size) {
    // Callers pass 4096-byte buffers, so the cast to int cannot overflow.
    if (ssl_ != nullptr) return SSL_read(ssl_, buffer, static_cast<int>(size));
    for (;;) {
      const ssize_t got = ::recv(connection_, buffer, size, 0);
      // A read interrupted by a signal is retried rather than taken as the end of the request.
      if (got < 0 && errno == EINTR) continue;
      return got;
    }
  }

  // Loops because a write may take only part of the bytes; the first failed or zero-byte write
  // returns false and the rest stays unsent.
  bool send_all(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t sent = 0;
      if (ssl_ != nullptr) {
        sent = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
      } else {
        // MSG_NOSIGNAL makes a write to a client that has hung up fail with an error instead of
        // raising SIGPIPE.
        sent = ::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
      }
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // Sends a TLS close_notify when there is a session, then half-closes the socket so the client
  // sees the end of the stream before the descriptor is closed.
  void close_write() {
    if (ssl_ != nullptr) SSL_shutdown(ssl_);
    ::shutdown(connection_, SHUT_WR);
  }

 private:
  int connection_;
  SSL* ssl_ = nullptr;
};

// Reads one request: head up to the blank line, then a body of the declared length.
std::optional<RecordedRequest> read_request(Stream& stream) {
  // Body bytes that arrive in the same reads as the head stay in data and become the start of the
  // body.
  std::string data;
  std::size_t head_end = std::string::npos;
  char buffer[4096];
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHead) return std::nullopt;
    const ssize_t got = stream.receive(buffer, sizeof buffer);
    // A peer that closes or fails before the head is complete gives nullopt, so serve logs nothing
    // for it.
    if (got <= 0) return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(got));
  }
  RecordedRequest request;
  std::string_view head(data.data(), head_end);
  // A head with no header lines leaves line_end at npos, so the whole head is the request line and
  // rest is empty.
  const auto line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  // Two spaces are required: "GET /a?b=1 HTTP/1.1" gives method "GET" and target "/a?b=1", and a
  // line with only one space is rejected.
  const auto first = request_line.find(' ');
  const auto second = request_line.find(' ', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
  request.method = std::string(request_line.substr(0, first));
  request.target = std::string(request_line.substr(first + 1, second - first - 1));
  // "/a?b=1" gives path "/a"; without a '?' the find returns npos and the whole target is kept.
  request.path = request.target.substr(0, request.target.find('?'));
  std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    const auto colon = line.find(':');
    // Lines without a colon are skipped; names and values are trimmed and kept in order with
    // duplicates, and header() returns the first match.
    if (colon != std::string_view::npos) {
      request.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  // A missing or unparsable Content-Length means no further body is awaited ("abc" counts as 0),
  // but bytes already read after the head are still kept.
  std::uint64_t body_length = 0;
  if (auto declared = request.header("Content-Length")) body_length = parse_number(trim(*declared)).value_or(0);
  request.body = data.substr(head_end + 4);
  // An early close keeps the partial body and the request is still returned; surplus bytes from
  // the last read are kept too.
  while (request.body.size() < body_length) {
    const ssize_t got = stream.receive(buffer, sizeof buffer);
    if (got <= 0) break;
    request.body.append(buffer, static_cast<std::size_t>(got));
  }
  return request;
}

// "bytes=N-" or "bytes=N-M" as (N, M or none); anything else is not a range we serve.
std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>> parse_range(std::string_view value) {
  // "bytes=5-" gives (5, none) and "bytes=2-4" gives (2, 4); "bytes=4-2", the suffix form
  // "bytes=-5" and "bytes=0-1,3-4" are rejected because a part fails parse_number or the order
  // check.
  value = trim(value);
  if (!value.starts_with("bytes=")) return std::nullopt;
  value.remove_prefix(6);
  const auto dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto first = parse_number(value.substr(0, dash));
  if (!first) return std::nullopt;
  std::string_view last_text = value.substr(dash + 1);
  if (last_text.empty()) return std::pair{*first, std::optional<std::uint64_t>()};
  auto last = parse_number(last_text);
  if (!last || *last < *first) return std::nullopt;
  return std::pair{*first, std::optional<std::uint64_t>(*last)};
}

}  // namespace

// A linear scan, so the first of repeated headers wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

// Binding port 0 lets the kernel choose, and getsockname reads the chosen port back; the acceptor
// thread starts only after port_ is set.
HttpFixture::HttpFixture() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("fixture socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  // The listener is closed before throwing because no destructor runs when this constructor
  // throws.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_);
    throw std::runtime_error("fixture could not listen on loopback");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Once the delegated constructor has finished, a throw from this body still runs the destructor,
// which stops and joins the acceptor.
HttpFixture::HttpFixture(FixtureTls tls) : HttpFixture() {
  // A client that hangs up early must not end the test process by SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  // Kept as a member so the certificate files, including the one ca_file() names, outlive the
  // constructor.
  certificates_dir_ = std::make_unique<TempDir>();
  const TestCertificates files = make_test_certificates(certificates_dir_->path(), tls.dns_names);
  ca_file_ = files.ca_file;
  // Held in a unique_ptr so a failed certificate or key load frees the context before the throw.
  std::unique_ptr<SSL_CTX, TlsContextFree> context(SSL_CTX_new(TLS_server_method()));
  if (!context || SSL_CTX_use_certificate_file(context.get(), files.cert_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(context.get(), files.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("fixture could not set up TLS");
  }
  // Workers read tls_ under the same mutex in serve.
  std::lock_guard hold(mutex_);
  tls_ = std::move(context);
}

void HttpFixture::TlsContextFree::operator()(ssl_ctx_st* context) const { SSL_CTX_free(context); }

// Shutting down (not closing) the listener and open connections under the lock makes blocked
// accept4 and reads return while the descriptors stay valid for the workers to close. The acceptor
// is joined before the workers because only it adds to workers_.
HttpFixture::~HttpFixture() {
  {
    std::lock_guard hold(mutex_);
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    for (int connection : open_connections_) ::shutdown(connection, SHUT_RDWR);
  }
  stopping_.notify_all();
  acceptor_.join();
  // No worker is added once the acceptor has ended.
  for (auto& worker : workers_) worker.join();
  ::close(listener_);
}

// Each request gets its own copy of the fixed reply, which serve then modifies freely.
void HttpFixture::route(std::string path, FixtureReply reply) {
  route(std::move(path), [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

// A later route for the same path replaces the earlier one; serve matches the path exactly,
// without the query.
void HttpFixture::route(std::string path, Handler handler) {
  std::lock_guard hold(mutex_);
  routes_[std::move(path)] = std::move(handler);
}

std::string HttpFixture::url(std::string_view path) const {
  // Only the TLS constructor sets ca_file_, so its emptiness tells the scheme.
  return (ca_file_.empty() ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(port_) + std::string(path);
}

std::filesystem::path HttpFixture::ca_file() const { return ca_file_; }

// Returns a copy so the caller can read it while workers keep appending.
std::vector<RecordedRequest> HttpFixture::requests() const {
  std::lock_guard hold(mutex_);
  return log_;
}

// Counts by path, so "/a?x=1" and "/a" are counted together.
std::size_t HttpFixture::request_count(std::string_view path) const {
  std::lock_guard hold(mutex_);
  return static_cast<std::size_t>(
      std::ranges::count_if(log_, [&](const RecordedRequest& request) { return request.path == path; }));
}

// The lock is taken only after accept4 returns, so accept blocks without holding it. The stop
// check under the lock guarantees no worker is added after the destructor sets stop_, and failed
// accepts are retried.
void HttpFixture::accept_loop() {
  for (;;) {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard hold(mutex_);
    if (stop_) {
      if (connection >= 0) ::close(connection);
      return;
    }
    if (connection < 0) continue;
    open_connections_.push_back(connection);
    workers_.emplace_back([this, connection] { serve(connection); });
  }
}

// The predicate makes a spurious wakeup continue the wait; wait_for returns true when stopping,
// which is inverted here, so a 500 ms pause without a stop returns true after 500 ms.
bool HttpFixture::pause_for(std::chrono::milliseconds pause) {
  std::unique_lock hold(mutex_);
  return !stopping_.wait_for(hold, pause, [this] { return stop_; });
}

void HttpFixture::serve(int connection) {
  SSL_CTX* tls = nullptr;
  {
    std::lock_guard hold(mutex_);
    tls = tls_.get();
  }
  Stream stream(connection, tls);
  // The descriptor is removed from open_connections_ and closed under one lock, so the destructor
  // never shuts down a number that has already been closed and reused.
  auto finish = [&] {
    stream.close_write();
    std::lock_guard hold(mutex_);
    std::erase(open_connections_, connection);
    ::close(connection);
  };
  if (!stream.open(tls != nullptr)) return finish();
  auto request = read_request(stream);
  if (!request) return finish();

  // The handler is copied out and called without the mutex held, so it may be slow or call route
  // or requests.
  Handler handler;
  {
    std::lock_guard hold(mutex_);
    // Logged before the reply is built, so a test sees the request even when no reply gets sent.
    log_.push_back(*request);
    if (auto found = routes_.find(request->path); found != routes_.end()) handler = found->second;
  }
  FixtureReply reply = handler ? handler(*request) : FixtureReply{.status = 404, .body = "not found"};

  std::string body = std::move(reply.body);
  std::string content_range;
  // Ranges apply only to a 200 reply with ranges set and a Range header parse_range accepts;
  // otherwise the whole body goes out with its own status.
  if (reply.ranges && reply.status == 200) {
    if (auto range = request->header("Range")) {
      if (auto parsed = parse_range(*range)) {
        const std::uint64_t size = body.size();
        if (parsed->first >= size) {
          reply.status = 416;
          content_range = "bytes */" + std::to_string(size);
          body.clear();
        } else {
          const std::uint64_t last = std::min(parsed->second.value_or(size - 1), size - 1);
          reply.status = 206;
          content_range = "bytes " + std::to_string(parsed->first) + "-" + std::to_string(last) + "/" +
                          std::to_string(size);
          body = body.substr(parsed->first, last - parsed->first + 1);
        }
      }
    }
  }

  // Content-Length uses the body before close_after trims it, so close_after alone already
  // declares more than is sent.
  std::string head = reply.protocol + " " + std::to_string(reply.status) + " " +
                     std::string(reason_for(reply.status)) + "\r\nConnection: close\r\n";
  if (reply.chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (!reply.omit_content_length) {
    head += "Content-Length: " + std::to_string(reply.content_length.value_or(body.size())) + "\r\n";
  }
  if (!content_range.empty()) head += "Content-Range: " + content_range + "\r\n";
  // Custom headers are appended as given after the fixed ones and can repeat them.
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  head += "\r\n";

  // A pause cut short by stopping abandons the reply and closes the connection.
  if (reply.head_delay.count() > 0 && !pause_for(reply.head_delay)) return finish();
  // A HEAD request gets only the head, with the length its body would have had.
  if (!stream.send_all(head) || request->method == "HEAD") return finish();
  if (reply.body_delay.count() > 0 && !pause_for(reply.body_delay)) return finish();

  std::string_view remaining(body);
  // A 100-byte body with close_after 40 sends 40 bytes after declaring 100; a limit beyond the
  // body sends it all.
  if (reply.close_after) remaining = remaining.substr(0, std::min(*reply.close_after, remaining.size()));
  // piece_bytes 0 means one piece holding the whole remaining body.
  const std::size_t piece = reply.piece_bytes == 0 ? remaining.size() : reply.piece_bytes;
  // In chunked mode each piece becomes hex size, CRLF, data, CRLF; 26 bytes are framed as
  // "1a\r\n…\r\n".
  const auto frame = [&](std::string_view bytes) {
    if (!reply.chunked) return std::string(bytes);
    std::ostringstream chunk;
    chunk << std::hex << bytes.size() << "\r\n" << bytes << "\r\n";
    return chunk.str();
  };
  bool sent = true;
  while (sent && !remaining.empty()) {
    const std::size_t count = std::min(piece, remaining.size());
    sent = stream.send_all(frame(remaining.substr(0, count)));
    remaining.remove_prefix(count);
    // The pause falls only between pieces, never after the last; a stop during it ends the
    // sending.
    if (reply.piece_pause.count() > 0 && !remaining.empty() && !pause_for(reply.piece_pause)) sent = false;
  }
  // The final zero-length chunk is sent only after a full body without close_after, so an early
  // close leaves the chunked stream unterminated.
  if (sent && reply.chunked && !reply.close_after) stream.send_all("0\r\n\r\n");
  finish();
}

}  // namespace orvek::test
