/*
 * Builds a read-only view of the supervisor for the interface and turns it into JSON. The location
 * is copied first, then running_endpoint locks each slot in turn. An engine is reported only while
 * its child has not exited.
 */
#include "models/engine/status.hpp"

#include "core/text.hpp"

namespace orvek::models {

namespace {

std::optional<EngineEndpoint> running_endpoint(EngineSlot& slot) {
  std::lock_guard hold(slot.mutex);
  if (!slot.process) return std::nullopt;
  // An empty result means the query failed, and a filled inner value means the child exited. In
  // either case no endpoint is reported, and the slot keeps its process.
  auto state = slot.process->child.try_wait();
  if (!state || state->has_value()) return std::nullopt;  // exited, or the query failed
  return EngineEndpoint{.model_key = slot.process->model_key, .port = slot.process->port};
}

nlohmann::ordered_json serialize_endpoint(const std::optional<EngineEndpoint>& endpoint) {
  if (!endpoint) return nullptr;
  nlohmann::ordered_json json;
  json["modelKey"] = endpoint->model_key;
  json["port"] = endpoint->port;
  return json;
}

}  // namespace

EngineStatus engine_status_snapshot(EngineSupervisor& supervisor) {
  EngineLocation location = supervisor.location();
  EngineStatus status;
  status.chat = running_endpoint(supervisor.slot(EngineRole::chat));
  status.embedding = running_endpoint(supervisor.slot(EngineRole::embedding));
  status.ready = supervisor.located().current();
  status.available = location.executable.has_value();
  // binary stays absent when the location has no executable, and then serializes as null.
  if (location.executable) status.binary = lossy_utf8(location.executable->native());
  status.backend = location.backend;
  return status;
}

nlohmann::ordered_json serialize_engine_status(const EngineStatus& status) {
  nlohmann::ordered_json json;
  json["available"] = status.available;
  json["ready"] = status.ready;
  json["binary"] = status.binary ? nlohmann::ordered_json(*status.binary) : nlohmann::ordered_json(nullptr);
  // The backend is written as its text form rather than as an enum value.
  json["backend"] = std::string(engine_backend_text(status.backend));
  json["chat"] = serialize_endpoint(status.chat);
  json["embedding"] = serialize_endpoint(status.embedding);
  return json;
}

}  // namespace orvek::models
