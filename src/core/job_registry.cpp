/*
 * register_job stores a stop_source under the key while holding the registry lock and hands back a
 * JobGuard carrying its token. cancel_registered copies that source under the lock and requests
 * the stop after leaving it. release_job, also run by the guard's destructor, erases the entry.
 */
#include "core/job_registry.hpp"

#include <utility>

namespace orvek {

JobGuard::JobGuard(std::string key, JobRegistry& registry, std::stop_token token)
    : key_(std::move(key)), registry_(&registry), token_(std::move(token)) {}

JobGuard::JobGuard(JobGuard&& other) noexcept
    : key_(std::move(other.key_)),
      registry_(std::exchange(other.registry_, nullptr)),
      token_(std::move(other.token_)) {}

JobGuard::~JobGuard() { release_job(*this); }

std::optional<JobGuard> register_job(JobRegistry& registry, std::string_view key) {
  std::stop_source source;
  std::stop_token token = source.get_token();
  std::string entry_key(key);
  // Once the entry is placed, nothing left allocates, so a throw cannot leave an entry with no
  // guard to remove it.
  std::string guard_key(key);  // both copies made before the entry exists
  {
    auto jobs = registry.lock();
    if (jobs.poisoned() || jobs->contains(entry_key)) {
      return std::nullopt;
    }
    jobs->emplace(std::move(entry_key), std::move(source));
  }
  return JobGuard(std::move(guard_key), registry, std::move(token));
}

void release_job(JobGuard& guard) {
  // Nulling the pointer first makes a second call, such as the destructor's after an explicit
  // release, and a moved-from guard's call return early.
  JobRegistry* registry = std::exchange(guard.registry_, nullptr);
  if (registry == nullptr) {
    return;
  }
  {
    auto jobs = registry->lock();
    if (!jobs.poisoned()) {
      jobs->erase(guard.key_);
    }
  }
  guard.key_.clear();
  guard.token_ = std::stop_token();
}

bool cancel_registered(JobRegistry& registry, std::string_view key) {
  std::stop_source source;
  {
    auto jobs = registry.lock();
    if (jobs.poisoned()) {
      return false;
    }
    // The map has no heterogeneous lookup, so the key is copied into a std::string.
    auto entry = jobs->find(std::string(key));
    if (entry == jobs->end()) {
      return false;
    }
    // The copy shares the stop state, so stopping it outside the lock cancels the registered job's
    // token.
    source = entry->second;
  }
  source.request_stop();
  return true;
}

bool registry_busy(JobRegistry& registry) {
  auto jobs = registry.lock();
  // A poisoned registry counts as busy.
  return jobs.poisoned() || !jobs->empty();
}

}  // namespace orvek
