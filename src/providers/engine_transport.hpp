// Requests to a running engine over loopback HTTP. Never through a proxy, never with a
// time-out of their own; the engine's key travels only in the Authorization header and
// is never written to a log. A streamed request notices its stop token within a fraction
// of a second, also while the engine sends nothing.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "models/engine/lifecycle.hpp"
#include "net/http_client.hpp"

namespace orvek::providers {

// A ready-to-send POST of a JSON body to the engine.
struct EnginePost {
  std::string url;                 // the base address without trailing "/", then the path
  std::optional<std::string> key;  // sent as "Authorization: Bearer <key>"
  std::string body;                // JSON text
  std::string user_agent;
  long connect_timeout_ms = 0;
};

EnginePost engine_post(const models::EngineConnection& connection, const net::HttpClient& http, std::string_view path,
                       std::string body);

struct EngineAnswerHead {
  long status = 0;
};

struct EngineStreamEnd {
  EngineAnswerHead head;
  bool cancelled = false;  // the stop token ended it
};

// Called once the answer's header block has arrived; true when a stop request may still
// end the transfer, false to read the body to its end whatever the stop token says.
using EngineHeadHandler = std::function<bool(const EngineAnswerHead&)>;

// Sends the request and hands the body over piece by piece as it arrives (after
// `on_head`); a piece handler returning false ends the transfer early without an error.
// A transport failure is an http_error.
Result<EngineStreamEnd> send_engine_post(const EnginePost& post, const EngineHeadHandler& on_head,
                                         const std::function<bool(std::string_view)>& on_piece,
                                         std::stop_token stop = {});

}  // namespace orvek::providers
