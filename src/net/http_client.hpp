// The program's one HTTP client: a thin layer over libcurl.
//
// Every request uses its own transfer handle, so one client is shared freely between
// threads. Only http and https are spoken (also after a redirect); redirects are followed
// up to 10 hops unless a request asks otherwise; loopback addresses never go through a
// proxy. A transport failure is an http_error carrying libcurl's text; an answer with an
// error status is still an answer (see require_success).
//
// A request may also pin its host to one checked address, refuse every proxy, bound its
// connection time, trust another CA file, cap the body it reads, speak https only, limit
// its redirects and give up on a transfer that crawls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace orvek::net {

inline constexpr std::string_view kUserAgent = "OrvekChat/0.1.1";
inline constexpr std::chrono::seconds kConnectTimeout{15};
inline constexpr long kMaxRedirects = 10;

struct HttpHeader {
  std::string name;
  std::string value;
};

// The URL's host name is connected at this address only: curl is told the name resolves to
// it (no lookup is made), and a connection whose peer is any other address is abandoned
// before the request is sent. `host` must be spelt exactly as in the URL (no brackets);
// for an IP-literal host only the peer check applies.
struct PinnedAddress {
  std::string host;
  std::uint16_t port = 0;
  std::string address;  // IPv4 dotted or IPv6 text, without brackets
};

// A transfer slower than `bytes_per_second` for a whole `period` is abandoned.
struct LowSpeedLimit {
  long bytes_per_second = 0;
  std::chrono::seconds period{0};
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;  // sent as the request body for any method other than GET
  std::optional<std::chrono::milliseconds> timeout;  // the whole request; none: no limit
  bool follow_redirects = true;
  std::optional<PinnedAddress> pinned{};
  bool no_proxy = false;  // no proxy at all, whatever the *_proxy variables say
  std::optional<std::chrono::milliseconds> connect_timeout{};  // overrides the client's
  std::string ca_file{};  // trust only the CAs of this file; empty: the system's roots
  // Read at most this many body bytes; reaching the cap ends the transfer like the end of
  // the body (no error, not `stopped`).
  std::optional<std::size_t> body_cap{};
  bool https_only = false;  // refuse http, also as a redirect's target
  long max_redirects = kMaxRedirects;
  std::optional<LowSpeedLimit> low_speed{};
  // A body announced or counted longer than this fails the request; none: no limit.
  std::optional<std::uint64_t> max_body_bytes{};
};

// The http_error of a body longer than the request's max_body_bytes.
inline constexpr std::string_view kBodyTooLargeFormat = "the answer is larger than {} bytes";

// Status line and headers of the final answer (after redirects).
struct HttpResponseHead {
  long status = 0;
  std::string reason;  // the status line's reason phrase, possibly empty
  std::string effective_url;
  std::vector<HttpHeader> headers;  // of the final answer only, in arrival order
  std::optional<std::uint64_t> content_length;  // when the answer declares one

  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpResponse {
  HttpResponseHead head;
  std::string body;
};

// How a streamed request ended when no transport failure occurred.
struct HttpStreamEnd {
  HttpResponseHead head;
  bool stopped = false;  // a handler or the stop token ended it before the body was complete
};

struct HttpClientOptions {
  std::string user_agent{kUserAgent};
  std::chrono::milliseconds connect_timeout{kConnectTimeout};
};

class HttpClient {
 public:
  // Called once with the head of the final answer, before any of its body; false stops.
  using HeadHandler = std::function<bool(const HttpResponseHead&)>;
  // Called with each piece of the body in order; false stops.
  using DataHandler = std::function<bool(std::string_view)>;

  explicit HttpClient(HttpClientOptions options = {});

  // Sends the request and reads the whole body. A stop request ends it with the
  // http_error "request cancelled".
  Result<HttpResponse> send(const HttpRequest& request, std::stop_token stop = {}) const;

  // Sends the request and hands the body over piece by piece as it arrives.
  Result<HttpStreamEnd> stream(const HttpRequest& request, const HeadHandler& on_head,
                               const DataHandler& on_data, std::stop_token stop = {}) const;

  const HttpClientOptions& options() const { return options_; }

 private:
  HttpClientOptions options_;
};

// An answer with a status from 400 to 599 as an http_error naming the status and address.
Status require_success(const HttpResponseHead& head);

}  // namespace orvek::net
