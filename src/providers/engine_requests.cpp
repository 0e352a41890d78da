/*
 * Builds the JSON bodies for the engine's chat-completions and embeddings endpoints and runs each
 * through send_engine_post. The streamed chat feeds the pieces of a successful answer into
 * ChatStreamParser, which forwards deltas to the sink. For a non-2xx answer it collects the whole
 * body and turns it into an engine_status_error. Cancellation by the stop token becomes a normal
 * outcome with a cancelled finish reason. The embeddings call buffers the whole answer, decodes
 * it, and reorders the items by their index field.
 */
#include "providers/engine_requests.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/text.hpp"
#include "providers/chat_stream_parser.hpp"
#include "providers/engine_errors.hpp"
#include "providers/engine_transport.hpp"

namespace orvek::providers {

namespace {

// Only 2xx counts; a 1xx that reaches here, or a 3xx (redirects are not followed), is treated as
// failure.
bool successful(long status) { return status >= 200 && status <= 299; }

nlohmann::json finite_or_null(double value) {
  return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

// The replace handler turns invalid UTF-8 in message text into U+FFFD, where a plain dump() would
// throw.
std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

nlohmann::json chat_request_body(const ChatRequest& request) {
  nlohmann::json messages = nlohmann::json::array();
  for (const auto& message : request.messages) {
    // Only role and content are sent for each message, in the request's order.
    messages.push_back({{"content", message.content}, {"role", message.role}});
  }
  // nlohmann::json keeps object keys sorted, which gives the byte order asked for.
  return {{"max_tokens", request.max_tokens},
          {"messages", std::move(messages)},
          {"model", request.model},
          {"stream", true},
          {"stream_options", {{"include_usage", true}}},
          {"temperature", finite_or_null(request.temperature)},
          {"top_p", finite_or_null(request.top_p)}};
}

Result<ChatOutcome> stream_engine_chat(const models::EngineConnection& connection, const net::HttpClient& http,
                                       const ChatRequest& request, const DeltaSink& sink, std::stop_token stop) {
  const EnginePost post = engine_post(connection, http, kChatCompletionsPath, json_text(chat_request_body(request)));
  ChatStreamParser parser;
  std::optional<CommandError> failure;
  bool done = false;
  long status = 0;
  std::string error_body;
  std::chrono::steady_clock::time_point started;

  auto ended = send_engine_post(
      post,
      [&](const EngineAnswerHead& head) {
        status = head.status;
        started = std::chrono::steady_clock::now();  // the speed counts from the answer, not its first byte
        return successful(status);  // an error's body is read whole, even when a stop comes meanwhile
      },
      [&](std::string_view piece) {
        // send_engine_post hands over the head before any piece, so status is already set here.
        if (!successful(status)) {
          error_body.append(piece);
          return true;
        }
        // A malformed stream gives an error. It is kept in failure, and returning false ends the
        // transfer, which send_engine_post reports as a normal early end.
        auto progress = parser.feed(piece, sink);
        if (!progress) {
          failure = std::move(progress.error());
          return false;
        }
        // Once the parser reports done, returning false stops reading; this counts as a handler
        // end, not a cancellation.
        done = *progress == ChatStreamParser::Progress::done;
        return !done;
      },
      stop);
  // The parser's failure is checked first, because a transfer it ended looks successful to
  // send_engine_post.
  if (failure) return std::unexpected(std::move(*failure));
  if (!ended) return std::unexpected(std::move(ended.error()));
  // For a failing status, the head handler switched stopping off, so cancellation is only possible
  // before the head arrived, while status is still 0. That case yields a cancelled outcome rather
  // than a "0 <unknown status code>" error.
  if (!ended->cancelled && !successful(status)) {
    return std::unexpected(engine_status_error(status, lossy_utf8(error_body), connection.key));
  }
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ChatOutcome outcome = chat_outcome(parser, elapsed);
  // This overrides whatever finish reason the parser collected before the stop.
  if (ended->cancelled) outcome.finish_reason = std::string(kCancelledFinish);
  return outcome;
}

std::pair<std::uint64_t, std::vector<float>> parse_embedding_item(const nlohmann::json& item) {
  // An item without a usable index gets 0, so such items sort to the front and keep their answer
  // order among themselves.
  std::uint64_t index = 0;
  std::vector<float> vector;
  if (item.is_object()) {
    if (auto found = item.find("index"); found != item.end()) {
      // The unsigned test comes first because values above the int64 range fit only there; a
      // non-negative signed integer is accepted as well.
      if (found->is_number_unsigned()) {
        index = found->get<std::uint64_t>();
      } else if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
        index = static_cast<std::uint64_t>(found->get<std::int64_t>());
      }
    }
    if (auto found = item.find("embedding"); found != item.end() && found->is_array()) {
      vector.reserve(found->size());
      for (const auto& number : *found) {
        // Integers and floating-point numbers both pass; strings and nulls are skipped, so the
        // vector can be shorter than the array.
        if (number.is_number()) vector.push_back(static_cast<float>(number.get<double>()));
      }
    }
  }
  return {index, std::move(vector)};
}

Result<Embeddings> post_engine_embeddings(const models::EngineConnection& connection, const net::HttpClient& http,
                                          std::string_view model_key, std::span<const std::string> texts) {
  nlohmann::json input = nlohmann::json::array();
  for (const auto& text : texts) input.push_back(text);
  const nlohmann::json body = {{"input", std::move(input)}, {"model", model_key}};
  const EnginePost post = engine_post(connection, http, kEmbeddingsPath, json_text(body));

  long status = 0;
  std::string answer;
  auto ended = send_engine_post(
      post,
      [&](const EngineAnswerHead& head) {
        status = head.status;
        // No stop token is passed, so the whole answer is read whatever this returns.
        return true;
      },
      [&](std::string_view piece) {
        answer.append(piece);
        return true;
      });
  if (!ended) return std::unexpected(std::move(ended.error()));
  // An error body has been read in full by now and becomes the user text, with the key redacted.
  if (!successful(status)) return std::unexpected(engine_status_error(status, lossy_utf8(answer), connection.key));

  const nlohmann::json parsed = nlohmann::json::parse(answer, nullptr, false);
  if (parsed.is_discarded()) return std::unexpected(http_error("error decoding response body"));
  const auto data = parsed.is_object() ? parsed.find("data") : parsed.end();
  if (!parsed.is_object() || data == parsed.end() || !data->is_array()) {
    return std::unexpected(message_error(std::string(kBadEmbeddingsResponse)));
  }
  std::vector<std::pair<std::uint64_t, std::vector<float>>> items;
  items.reserve(data->size());
  for (const auto& item : *data) items.push_back(parse_embedding_item(item));
  // A stable sort on index: indices [2, 0, 1] give vectors in order 0, 1, 2, and duplicates keep
  // answer order. Gaps are not filled, so there are exactly as many vectors as items.
  std::ranges::stable_sort(items, {}, &std::pair<std::uint64_t, std::vector<float>>::first);
  Embeddings vectors;
  vectors.reserve(items.size());
  for (auto& item : items) vectors.push_back(std::move(item.second));
  return vectors;
}

}  // namespace orvek::providers
