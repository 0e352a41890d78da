// How many replies and indexing jobs run right now. Each one holds an ActivityGuard from
// its admission until it ends; the counters' mutex is held only for one check-and-update,
// so a reply and an indexing job cannot both pass their checks at level 0.
#pragma once

#include <cstdint>
#include <memory>

#include "core/error.hpp"
#include "core/guarded.hpp"

namespace orvek::models {

struct ActivityCountsValue {
  std::uint32_t embedding_jobs = 0;
  std::uint32_t chat_jobs = 0;
  bool embedding_stop_failed = false;  // the last stop of the embedding engine for a reply failed
};

// A poisoned mutex is used as if it were sound: the counts are plain numbers, always whole.
using ActivityCounters = Guarded<ActivityCountsValue>;

enum class ActivityKind { embedding, chat };

// Holds one count of its kind; ending it (release_activity_slot or destruction) subtracts
// that count again, not going below 0.
class ActivityGuard {
 public:
  ActivityGuard(std::shared_ptr<ActivityCounters> counters, ActivityKind kind);
  ActivityGuard(ActivityGuard&& other) noexcept = default;
  ActivityGuard& operator=(ActivityGuard&& other) noexcept;
  ActivityGuard(const ActivityGuard&) = delete;
  ActivityGuard& operator=(const ActivityGuard&) = delete;
  ~ActivityGuard() { release(); }

  ActivityKind kind() const { return kind_; }
  void release();

 private:
  std::shared_ptr<ActivityCounters> counters_;  // empty once released
  ActivityKind kind_;
};

// Raises `counter` by one, staying at the 32-bit maximum.
void saturating_increment(std::uint32_t& counter);

// Refused with embedding_deferred when overlap is not allowed and a reply is counted;
// otherwise counts one embedding job. The refusal's message is the admission's text.
Result<ActivityGuard> try_begin_embedding_job(const std::shared_ptr<ActivityCounters>& counters, bool overlap_allowed);

void release_activity_slot(ActivityGuard& guard);

std::uint32_t embedding_job_count(ActivityCounters& counters);
std::uint32_t chat_job_count(ActivityCounters& counters);

}  // namespace orvek::models
