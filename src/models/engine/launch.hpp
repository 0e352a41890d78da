// Starting one engine process: a free loopback port, its log file, a fresh key in a key
// file, the child itself, and the wait until it answers its health check.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>

#include "core/error.hpp"
#include "models/engine/options.hpp"
#include "models/engine/role.hpp"
#include "models/engine/supervisor.hpp"

namespace orvek::models {

// Test seam: while set, each start of a launch takes its port from `chooser` instead of
// choosing a free one. An empty function clears it.
void override_engine_port(std::function<std::uint16_t()> chooser);

// "llama-chat.log" or "llama-embedding.log" in the supervisor's log directory.
std::filesystem::path engine_log_path(const EngineSupervisor& supervisor, EngineRole role);

// Starts an engine for `options` with the build `location`, using the GPU when `gpu`.
// When another program takes the chosen port before the engine binds it, the engine is
// ended and started again on another port with a new key, a few times at most.
// On failure nothing is left running and no key file remains; the engine log stays.
// Errors: engine_missing, no_model, engine_failed (credential, spawn, early exit, health
// time-out, every port taken), an I/O error while preparing its files, or
// `launch_cancelled` when `stop` is requested or the program shuts down.
Result<EngineProcess> launch_engine(EngineSupervisor& supervisor, const LaunchOptions& options,
                                    const EngineLocation& location, EngineRole role, bool gpu,
                                    std::stop_token stop = {});

}  // namespace orvek::models
