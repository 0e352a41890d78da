// The engine's state as the interface sees it: which build is chosen, whether the choice
// is settled, and which engines run on which ports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "models/engine/supervisor.hpp"

namespace orvek::models {

struct EngineEndpoint {
  std::string model_key;
  std::uint16_t port = 0;
};

struct EngineStatus {
  bool available = false;  // the location has an executable
  bool ready = false;      // the located flag
  std::optional<std::string> binary;
  EngineBackend backend = EngineBackend::cpu;
  std::optional<EngineEndpoint> chat;       // only while its child still runs
  std::optional<EngineEndpoint> embedding;  // likewise
};

// Takes the location, the chat slot and the embedding slot one after another, never two
// at once, and changes nothing: an engine that exited on its own stays in its slot.
EngineStatus engine_status_snapshot(EngineSupervisor& supervisor);

// {available, ready, binary, backend, chat, embedding}, absent values as null.
nlohmann::ordered_json serialize_engine_status(const EngineStatus& status);

}  // namespace orvek::models
