// The two engine requests the provider makes once admission has let the work through:
// a streamed chat completion and an embeddings call.
#pragma once

#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "models/engine/lifecycle.hpp"
#include "net/http_client.hpp"
#include "providers/provider.hpp"

namespace orvek::providers {

inline constexpr std::string_view kChatCompletionsPath = "/v1/chat/completions";
inline constexpr std::string_view kEmbeddingsPath = "/v1/embeddings";
inline constexpr std::string_view kBadEmbeddingsResponse = "bad embeddings response";
inline constexpr std::string_view kCancelledFinish = "cancelled";

// The request body, keys in ascending byte order; a non-finite temperature or top_p is null.
nlohmann::json chat_request_body(const ChatRequest& request);

// Posts the body and streams the answer into `sink`. A stop request ends the stream with
// finish reason "cancelled", which is not an error.
Result<ChatOutcome> stream_engine_chat(const models::EngineConnection& connection, const net::HttpClient& http,
                                       const ChatRequest& request, const DeltaSink& sink, std::stop_token stop);

// (index, vector) of one item of the answer's "data": a non-negative integer "index", else
// 0; the numbers of "embedding" as 32-bit floats, anything else skipped.
std::pair<std::uint64_t, std::vector<float>> parse_embedding_item(const nlohmann::json& item);

// Posts the texts and returns the answer's vectors ordered by their index (stable).
Result<Embeddings> post_engine_embeddings(const models::EngineConnection& connection, const net::HttpClient& http,
                                          std::string_view model_key, std::span<const std::string> texts);

}  // namespace orvek::providers
