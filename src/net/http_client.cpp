/*
 * Sends HTTP requests through libcurl with one easy handle per call to stream, which send wraps to
 * collect a whole body. stream fills a Transfer on its own stack and gives its address to
 * libcurl's header, body, pre-request and progress callbacks. Those callbacks gather the final
 * answer's head, hand it once to the head handler before any body, and forward body pieces. They
 * also enforce the body cap and size limit, check a pinned peer and watch the stop token. After
 * curl_easy_perform returns, stream reads the flags they set to choose an error, a stopped end or
 * a normal end.
 */
#include "net/http_client.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <mutex>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>

namespace orvek::net {

namespace {

constexpr const char* kNoProxyHosts = "localhost,127.0.0.1,::1";

// curl_global_init must not run concurrently, so every HttpClient constructor shares this single
// call.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Folds ASCII case only; std::ranges::equal also fails on a length mismatch, so "Content-Len"
// never matches "Content-Length".
bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// An IP address in binary form, for comparing two spellings of it.
struct BinaryAddress {
  int family = AF_UNSPEC;
  // An IPv4 address fills the first four bytes and leaves the rest zero. Two IPv4 spellings can
  // therefore compare equal, while an IPv4 and an IPv6 form never do, because their family
  // differs.
  unsigned char bytes[16] = {};

  bool operator==(const BinaryAddress& other) const {
    return family == other.family && std::ranges::equal(bytes, other.bytes);
  }
};

std::optional<BinaryAddress> binary_address(const std::string& text) {
  BinaryAddress address;
  for (int family : {AF_INET, AF_INET6}) {
    if (inet_pton(family, text.c_str(), address.bytes) == 1) {
      address.family = family;
      return address;
    }
  }
  return std::nullopt;
}

// State of one transfer, reached from libcurl's callbacks.
struct Transfer {
  CURL* handle = nullptr;
  const HttpClient::HeadHandler* on_head = nullptr;
  const HttpClient::DataHandler* on_data = nullptr;
  std::stop_token stop;
  HttpResponseHead head;
  bool head_delivered = false;
  bool stopped = false;
  std::optional<std::size_t> body_cap;
  std::size_t body_read = 0;
  bool capped = false;  // the cap was reached: the body ends there
  std::optional<std::uint64_t> max_body_bytes;
  std::uint64_t body_bytes = 0;
  bool too_large = false;  // libcurl tests only an announced length, so the body is counted too
  std::optional<BinaryAddress> pinned_peer;
  std::uint16_t pinned_port = 0;
  bool wrong_peer = false;

  // Hands the head over once; true when the transfer may go on.
  bool deliver_head() {
    // Later calls only report whether the transfer was stopped. The head handler runs at most once
    // even though on_body_piece and the end of stream both call this.
    if (head_delivered) return !stopped;
    head_delivered = true;
    char* effective = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
      head.effective_url = effective;
    }
    // The value is kept only when the trimmed text is all decimal digits fitting 64 bits. "  42\r"
    // gives 42; "42abc", "-1" or an overflowing number leaves content_length unset.
    if (auto length = head.header("Content-Length")) {
      std::uint64_t value = 0;
      std::string_view digits = trim(*length);
      auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      if (failure == std::errc() && end == digits.data() + digits.size() && !digits.empty()) {
        head.content_length = value;
      }
    }
    if (!(*on_head)(head)) stopped = true;
    return !stopped;
  }
};

// A status line begins a new answer (a redirect hop or an interim answer came first).
void read_status_line(std::string_view line, HttpResponseHead& head) {
  // Resetting drops every earlier answer's status and headers, so only the last answer's lines
  // remain. "HTTP/1.1 404 Not Found" gives 404 and "Not Found". "HTTP/2 200" has no second space
  // and gives 200 with an empty reason. An unparsable code leaves status 0.
  head = HttpResponseHead{};
  line = trim(line);
  const auto first_space = line.find(' ');
  if (first_space == std::string_view::npos) return;
  std::string_view rest = line.substr(first_space + 1);
  const auto second_space = rest.find(' ');
  std::string_view code = rest.substr(0, second_space);
  long status = 0;
  std::from_chars(code.data(), code.data() + code.size(), status);
  head.status = status;
  if (second_space != std::string_view::npos) head.reason = std::string(trim(rest.substr(second_space + 1)));
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  std::string_view line(data, length);
  // Every path returns the full length, since libcurl aborts on any other value. The blank line
  // ending the headers has no colon and is dropped.
  if (line.starts_with("HTTP/")) {
    read_status_line(line, transfer.head);
    return length;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    transfer.head.headers.push_back(
        {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
  return length;
}

size_t on_body_piece(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  // The head goes out before the first body byte, and a refusing head handler ends the transfer
  // here.
  if (!transfer.deliver_head()) return CURL_WRITEFUNC_ERROR;
  transfer.body_bytes += length;
  // The limit is checked before the cap, so an oversized body fails even where the cap would have
  // cut it. With limit 100, pieces of 60 and 60 give 120 and set too_large on the second piece.
  if (transfer.max_body_bytes && transfer.body_bytes > *transfer.max_body_bytes) {
    transfer.too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  size_t wanted = length;
  // This is the room left under the cap. With cap 10 and a first piece of 25 bytes, 10 reach
  // on_data and body_read becomes 10.
  if (transfer.body_cap) wanted = std::min(length, *transfer.body_cap - transfer.body_read);
  transfer.body_read += wanted;
  if (transfer.stop.stop_requested() || (wanted > 0 && !(*transfer.on_data)(std::string_view(data, wanted)))) {
    transfer.stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  // Reaching the cap aborts libcurl with a write error, which stream treats as a normal end
  // because capped is set. A cap of 0 ends on the first piece without calling on_data.
  if (transfer.body_cap && transfer.body_read == *transfer.body_cap) {
    transfer.capped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

// Runs once the connection stands, before the request goes out.
int on_connected(void* user, char* peer_ip, char*, int peer_port, int) {
  auto& transfer = *static_cast<Transfer*>(user);
  // Both the address, byte for byte within one family, and the port must match. Aborting here
  // stops the transfer before the request is sent, and stream reports it through wrong_peer.
  if (transfer.pinned_peer) {
    const auto peer = binary_address(peer_ip);
    if (!peer || !(*peer == *transfer.pinned_peer) || peer_port != transfer.pinned_port) {
      transfer.wrong_peer = true;
      return CURL_PREREQFUNC_ABORT;
    }
  }
  return CURL_PREREQFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  // This lets a stop request end a transfer that is waiting on the network and receiving no body
  // pieces.
  if (transfer.stop.stop_requested()) {
    transfer.stopped = true;
    return 1;
  }
  return 0;
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

std::optional<std::string> HttpResponseHead::header(std::string_view name) const {
  for (const auto& entry : headers) {
    if (iequals(entry.name, name)) return entry.value;
  }
  return std::nullopt;
}

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) { global_init_once(); }

Result<HttpStreamEnd> HttpClient::stream(const HttpRequest& request, const HeadHandler& on_head,
                                         const DataHandler& on_data, std::stop_token stop) const {
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return std::unexpected(http_error("could not create an HTTP transfer"));
  CURL* curl = handle.get();

  // libcurl holds this object's address in every callback, so it must stay in place until
  // curl_easy_perform returns.
  Transfer transfer;
  transfer.handle = curl;
  transfer.on_head = &on_head;
  transfer.on_data = &on_data;
  transfer.stop = stop;
  transfer.body_cap = request.body_cap;

  std::unique_ptr<curl_slist, ListDeleter> resolve_list;
  if (const auto& pinned = request.pinned) {
    transfer.pinned_peer = binary_address(pinned->address);
    if (!transfer.pinned_peer) {
      return std::unexpected(http_error(fmt::format("not an IP address: {}", pinned->address)));
    }
    transfer.pinned_port = pinned->port;
    if (!binary_address(pinned->host)) {  // a literal host is reached without a lookup anyway
      // CURLOPT_RESOLVE takes IPv6 in brackets: host "model.test", port 443 and address
      // "2001:db8::1" give "model.test:443:[2001:db8::1]".
      const std::string address =
          transfer.pinned_peer->family == AF_INET6 ? "[" + pinned->address + "]" : pinned->address;
      resolve_list.reset(curl_slist_append(nullptr, fmt::format("{}:{}:{}", pinned->host, pinned->port, address).c_str()));
      if (!resolve_list) return std::unexpected(http_error("could not create an HTTP transfer"));
      curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve_list.get());
    }
    // The peer check is installed whether or not a resolve entry was added, so a literal host is
    // still checked.
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, on_connected);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
  }

  std::unique_ptr<curl_slist, ListDeleter> header_list;
  auto add_header = [&](const std::string& line) {
    // The list lives on under the head that appending returns (null only when out of memory).
    if (curl_slist* head = curl_slist_append(header_list.get(), line.c_str())) {
      (void)header_list.release();
      header_list.reset(head);
    }
  };
  for (const auto& header : request.headers) add_header(header.name + ": " + header.value);

  // libcurl writes its failure text here during curl_easy_perform, and it is read afterwards.
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  const char* protocols = request.https_only ? "https" : "http,https";
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
  // The same protocol list applies to redirects, so https_only also refuses a redirect to http.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, request.max_redirects);
  if (const auto& slow = request.low_speed) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, slow->bytes_per_second);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(slow->period.count()));
  }
  curl_easy_setopt(curl, CURLOPT_NOPROXY, kNoProxyHosts);
  if (request.no_proxy) curl_easy_setopt(curl, CURLOPT_PROXY, "");  // "" also overrides the environment
  if (!request.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, options_.user_agent.c_str());
  const auto connect_timeout = request.connect_timeout.value_or(options_.connect_timeout);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
  if (request.timeout) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));

  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // With no body, on_body_piece never runs, and the head is handed over after curl_easy_perform.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    // POSTFIELDS makes a POST; another method such as PUT keeps that body under its own name.
    if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    add_header("Expect:");  // no 100-continue round trip
  }
  // This is set after the last add_header, because "Expect:" may have created the list when the
  // request had no headers.
  if (header_list) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());

  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body_piece);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  // On_progress is called only with this at 0; otherwise a stop would wait for the next body
  // piece.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

  if (request.max_body_bytes) {
    transfer.max_body_bytes = request.max_body_bytes;
    // libcurl checks only an announced length. The limit is clamped to curl_off_t's maximum, so
    // 2^64-1 becomes 2^63-1.
    const auto limit = std::min<std::uint64_t>(*request.max_body_bytes, std::numeric_limits<curl_off_t>::max());
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
  }

  // A stop requested before the start returns stopped with an empty head (status 0) and no
  // connection.
  if (stop.stop_requested()) return HttpStreamEnd{std::move(transfer.head), true};
  const CURLcode outcome = curl_easy_perform(curl);
  // wrong_peer is checked first, because the pre-request abort would otherwise surface as a
  // generic callback error.
  if (transfer.wrong_peer) {
    return std::unexpected(http_error("the connection reached an address other than the pinned one"));
  }
  // max_body_bytes is set whenever either check can fire, so the dereference holds.
  if (transfer.too_large || outcome == CURLE_FILESIZE_EXCEEDED) {
    return std::unexpected(http_error(fmt::format(kBodyTooLargeFormat, *request.max_body_bytes)));
  }
  if (transfer.stopped) return HttpStreamEnd{std::move(transfer.head), true};
  // The write error caused by a reached cap is ignored here. libcurl's buffer text is preferred
  // over the code's generic text.
  if (outcome != CURLE_OK && !transfer.capped) {
    return std::unexpected(http_error(error_text[0] != '\0' ? std::string(error_text)
                                                            : std::string(curl_easy_strerror(outcome))));
  }
  // This covers HEAD and empty bodies. If the head was already delivered, it only repeats whether
  // a handler stopped the transfer.
  transfer.deliver_head();  // an answer without a body has not been handed over yet
  return HttpStreamEnd{std::move(transfer.head), transfer.stopped};
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request, std::stop_token stop) const {
  HttpResponse response;
  auto ended = stream(
      request, [](const HttpResponseHead&) { return true; },
      [&](std::string_view piece) {
        response.body.append(piece);
        return true;
      },
      stop);
  if (!ended) return std::unexpected(std::move(ended.error()));
  // Both handlers accept everything here, so only the token can set stopped, and no partial body
  // is returned.
  if (ended->stopped) return std::unexpected(http_error("request cancelled"));
  response.head = std::move(ended->head);
  return response;
}

Status require_success(const HttpResponseHead& head) {
  // Only 400 to 599 fail; 0, 1xx, 2xx and 3xx pass. For example, 404 with an empty reason gives
  // "HTTP status 404 for url (...)".
  if (head.status >= 400 && head.status <= 599) {
    const std::string status =
        head.reason.empty() ? fmt::format("{}", head.status) : fmt::format("{} {}", head.status, head.reason);
    return std::unexpected(http_error(fmt::format("HTTP status {} for url ({})", status, head.effective_url)));
  }
  return {};
}

}  // namespace orvek::net
