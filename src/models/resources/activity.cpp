/*
 * Keeps the shared counts of running replies and embedding jobs: admission checks and raises a
 * count under one lock, and each guard gives its count back exactly once.
 */
#include "models/resources/activity.hpp"

#include <limits>
#include <utility>

#include "models/admission/rules.hpp"

namespace orvek::models {

void saturating_increment(std::uint32_t& counter) {
  if (counter < std::numeric_limits<std::uint32_t>::max()) ++counter;
}

ActivityGuard::ActivityGuard(std::shared_ptr<ActivityCounters> counters, ActivityKind kind)
    : counters_(std::move(counters)), kind_(kind) {}

// Gives back this guard's own count first, so moving onto a live guard leaks no slot.
ActivityGuard& ActivityGuard::operator=(ActivityGuard&& other) noexcept {
  if (this != &other) {
    release();
    counters_ = std::move(other.counters_);
    kind_ = other.kind_;
  }
  return *this;
}

// Resetting counters_ after the decrement makes a second release, or the destructor after an
// explicit one, do nothing.
void ActivityGuard::release() {
  if (!counters_) return;
  {
    auto counts = counters_->lock();
    std::uint32_t& counter = kind_ == ActivityKind::embedding ? counts->embedding_jobs : counts->chat_jobs;
    if (counter > 0) --counter;
  }
  counters_.reset();
}

Result<ActivityGuard> try_begin_embedding_job(const std::shared_ptr<ActivityCounters>& counters,
                                              bool overlap_allowed) {
  auto counts = counters->lock();
  // The check and the increment happen under the same lock, so a reply counted between them cannot
  // be missed.
  if (!overlap_allowed && counts->chat_jobs != 0) {
    return std::unexpected(coded_error(kEmbeddingDeferred, std::string(admission_message(kEmbeddingDeferred))));
  }
  saturating_increment(counts->embedding_jobs);
  return ActivityGuard(counters, ActivityKind::embedding);
}

void release_activity_slot(ActivityGuard& guard) { guard.release(); }

std::uint32_t embedding_job_count(ActivityCounters& counters) { return counters.lock()->embedding_jobs; }

std::uint32_t chat_job_count(ActivityCounters& counters) { return counters.lock()->chat_jobs; }

}  // namespace orvek::models
