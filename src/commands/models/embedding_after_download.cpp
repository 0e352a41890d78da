/*
 * Runs the embedding pass for pending chunks on a background task once a model download asks for
 * it, and logs a failure to start or a failure of the pass with the same warning.
 */
#include "commands/models/embedding_after_download.hpp"

#include <utility>

#include "core/logging.hpp"
#include "core/tasks.hpp"
#include "rag/embedding/embedding_pass.hpp"
#include "state/knowledge_services.hpp"

namespace orvek::commands {

namespace {

void warn_backfill_failed(const CommandError& error) {
  logger(kModelCommandsLogTarget)->warn("embedding backfill failed: {}", error_log_display(error));
}

}  // namespace

void spawn_embedding_after_download(std::shared_ptr<AppState> state) {
  // The task owns a copy of the shared state, so the AppState stays alive until the pass finishes,
  // even after the download command returned.
  auto started = spawn_task([state = std::move(state)] {
    if (auto done = rag::embed_pending_chunks(knowledge_services(*state)); !done) warn_backfill_failed(done.error());
  });
  if (!started) warn_backfill_failed(started.error());
}

}  // namespace orvek::commands
