/*
 * Runs one HTTP POST to the engine on a private curl easy handle, driven by its own multi handle
 * so that the wait loop can be woken by the stop token. Header lines go through on_header_line,
 * which records the status of each status line and delivers the head once, at the blank line that
 * ends a final (200 or higher) header block. Body pieces go through on_body_piece, which delivers
 * the head first if still needed and then forwards the piece. Transfer is the state both callbacks
 * share with the loop: the head handler's answer decides whether the stop token is still honoured.
 * A piece handler's false is recorded so that the loop reports an early, non-error end.
 */
#include "providers/engine_transport.hpp"

#include <charconv>
#include <memory>

#include <curl/curl.h>

namespace orvek::providers {

namespace {

// Long enough to keep the loop idle, short enough to bound any missed wake-up.
constexpr int kPollLimitMs = 250;

struct Transfer {
  // Points at the caller's handlers, which live for the whole send_engine_post call.
  const EngineHeadHandler* on_head = nullptr;
  const std::function<bool(std::string_view)>* on_piece = nullptr;
  EngineAnswerHead head;
  bool head_delivered = false;
  bool stoppable = true;  // whether the stop token may end the transfer
  // Tells a handler-requested stop apart from a real write failure, since both make curl abort the
  // transfer.
  bool ended_by_handler = false;
};

void deliver_head(Transfer& transfer) {
  // Can be reached from the end of a header block, the first body piece and the final call after a
  // bodyless answer; only the first reaches the handler.
  if (transfer.head_delivered) return;
  transfer.head_delivered = true;
  transfer.stoppable = (*transfer.on_head)(transfer.head);
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // For "HTTP/1.1 200 OK" the text after the first space is parsed, and from_chars stops at the
  // next space, giving 200. A failed parse leaves 0. A later status line overwrites an earlier
  // interim one.
  if (line.starts_with("HTTP/")) {
    const auto space = line.find(' ');
    long status = 0;
    if (space != std::string_view::npos) {
      const std::string_view rest = line.substr(space + 1);
      std::from_chars(rest.data(), rest.data() + rest.size(), status);
    }
    transfer.head.status = status;
  } else if ((line == "\r\n" || line == "\n") && transfer.head.status >= 200) {
    deliver_head(transfer);  // the final answer's header block has ended; an interim one's has not
  }
  // Returning the full byte count tells curl the line was consumed.
  return size * count;
}

size_t on_body_piece(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  deliver_head(transfer);
  // CURL_WRITEFUNC_ERROR makes curl abort with a write error; the flag lets the loop treat that
  // abort as a normal end.
  if (!(*transfer.on_piece)(std::string_view(data, size * count))) {
    transfer.ended_by_handler = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return size * count;
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Every header line in one list; a failed append keeps the lines added so far.
class HeaderList {
 public:
  void add(const std::string& line) {
    // curl_slist_append can return the same head it was given, so reset alone would free the list
    // it keeps; release first moves ownership to the returned head without freeing anything.
    if (curl_slist* extended = curl_slist_append(list_.get(), line.c_str())) {
      (void)list_.release();
      list_.reset(extended);
    }
  }
  curl_slist* get() const { return list_.get(); }

 private:
  std::unique_ptr<curl_slist, ListDeleter> list_;
};

}  // namespace

EnginePost engine_post(const models::EngineConnection& connection, const net::HttpClient& http, std::string_view path,
                       std::string body) {
  std::string_view base = connection.base_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  return EnginePost{.url = std::string(base) + std::string(path),
                    .key = connection.key,
                    .body = std::move(body),
                    .user_agent = http.options().user_agent,
                    .connect_timeout_ms = static_cast<long>(http.options().connect_timeout.count())};
}

Result<EngineStreamEnd> send_engine_post(const EnginePost& post, const EngineHeadHandler& on_head,
                                         const std::function<bool(std::string_view)>& on_piece,
                                         std::stop_token stop) {
  // The shared client has initialised libcurl's globals before any engine request can be made.
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  // If one handle was created and the other was not, the created one is still freed by its
  // unique_ptr.
  if (!easy || !multi) return std::unexpected(http_error("could not create an HTTP transfer"));
  CURL* curl = easy.get();

  Transfer transfer{.on_head = &on_head, .on_piece = &on_piece, .head = {}, .head_delivered = false,
                    .stoppable = true, .ended_by_handler = false};
  HeaderList headers;
  headers.add("Content-Type: application/json");
  // An empty "Expect:" header stops curl from adding "Expect: 100-continue" and waiting before it
  // sends the body.
  headers.add("Expect:");
  if (post.key) headers.add("Authorization: Bearer " + *post.key);

  // curl writes a readable failure text into this buffer; it stays on this frame until the easy
  // handle is cleaned up.
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  // NOSIGNAL keeps curl from using signals, which matters when transfers run on several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_URL, post.url.c_str());
  // Only plain http is allowed, and redirects are not followed.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");  // an empty proxy also overrides the environment's
  // "*" exempts every host from proxying.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, post.user_agent.c_str());
  // Zero leaves curl's default connect timeout in place.
  if (post.connect_timeout_ms > 0) curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, post.connect_timeout_ms);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post.body.size()));
  // POSTFIELDS does not copy the body, so post.body must stay alive and unchanged until the
  // transfer ends; it does, because post is borrowed for the whole call.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post.body.data());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body_piece);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

  // A stop that was already requested returns before connecting, with status 0.
  if (stop.stop_requested()) return EngineStreamEnd{.head = transfer.head, .cancelled = true};
  if (curl_multi_add_handle(multi.get(), curl) != CURLM_OK) {
    return std::unexpected(http_error("could not start an HTTP transfer"));
  }
  // Declared after the handles, so it is destroyed before them on every return and the easy handle
  // is removed from the multi handle before either is cleaned up.
  struct Detach {
    CURLM* multi;
    CURL* easy;
    ~Detach() { curl_multi_remove_handle(multi, easy); }
  } detach{multi.get(), curl};
  // A stop request from another thread wakes a curl_multi_poll in progress, and the stop check at
  // the top of the loop then ends the transfer. If the stop is already requested, the callback
  // runs at once.
  std::stop_callback wake(stop, [handle = multi.get()] { curl_multi_wakeup(handle); });

  CURLcode outcome = CURLE_OK;
  for (int running = 1; running != 0;) {
    // Checked before every perform. After a head handler returned false, only the transfer's own
    // end leaves the loop.
    if (transfer.stoppable && stop.stop_requested()) return EngineStreamEnd{.head = transfer.head, .cancelled = true};
    const CURLMcode performed = curl_multi_perform(multi.get(), &running);
    if (performed != CURLM_OK) return std::unexpected(http_error(curl_multi_strerror(performed)));
    // The write error curl records for a handler stop is not read.
    if (transfer.ended_by_handler) break;
    if (running == 0) {
      int queued = 0;
      // Drains every queued message; the DONE result becomes the transfer's outcome.
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE) outcome = message->data.result;
      }
      break;
    }
    // Returns early on socket activity or on a wakeup from the stop callback.
    const CURLMcode polled = curl_multi_poll(multi.get(), nullptr, 0, kPollLimitMs, nullptr);
    if (polled != CURLM_OK) return std::unexpected(http_error(curl_multi_strerror(polled)));
  }
  if (transfer.ended_by_handler) return EngineStreamEnd{.head = transfer.head, .cancelled = false};
  if (outcome != CURLE_OK) {
    return std::unexpected(
        http_error(error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(outcome))));
  }
  deliver_head(transfer);  // an answer without a body has not been handed over yet
  return EngineStreamEnd{.head = transfer.head, .cancelled = false};
}

}  // namespace orvek::providers
