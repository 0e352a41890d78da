// Registries of running jobs (replies keyed by conversation id, downloads keyed by model
// key) so that one command can cancel work another command started, and a second job for
// the same key is refused while the first still runs.
//
// An entry exists exactly while its JobGuard exists. Cancelling never removes an entry:
// a cancelled job that is still winding down keeps its key busy until its guard goes.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/guarded.hpp"

namespace orvek {

// Running jobs by key (exact bytes). Poisoned when a holder failed mid-update; a poisoned
// registry refuses new jobs, cancels nothing and is left as it is.
using JobRegistry = Guarded<std::unordered_map<std::string, std::stop_source>>;
using GenerationRegistry = JobRegistry;  // running replies, by conversation id
using DownloadRegistry = JobRegistry;    // running model downloads, by model key

// The registration of one running job. The job watches token() for cancellation;
// destroying the guard, on whatever path the job ends, removes the entry (release_job).
class JobGuard {
 public:
  JobGuard(JobGuard&& other) noexcept;
  JobGuard& operator=(JobGuard&&) = delete;
  JobGuard(const JobGuard&) = delete;
  JobGuard& operator=(const JobGuard&) = delete;
  ~JobGuard();

  const std::string& key() const { return key_; }
  std::stop_token token() const { return token_; }
  bool cancelled() const { return token_.stop_requested(); }

 private:
  friend std::optional<JobGuard> register_job(JobRegistry& registry, std::string_view key);
  friend void release_job(JobGuard& guard);
  JobGuard(std::string key, JobRegistry& registry, std::stop_token token);

  std::string key_;
  JobRegistry* registry_;  // null once moved from or released
  std::stop_token token_;
};

// Registers a job under `key` with a fresh cancellation token. Nothing when the key is
// already registered (even by a cancelled job) or the registry is poisoned; callers
// report that as the coded error `busy`.
std::optional<JobGuard> register_job(JobRegistry& registry, std::string_view key);

// Removes the guard's entry (unless the registry is poisoned). The guard's destructor
// calls it; calling it earlier ends the registration at once. Never fails.
void release_job(JobGuard& guard);

// Requests cancellation of the job registered under `key`: true when one was found (even
// if it was already cancelled), false when none is, or the registry is poisoned. The
// token is cancelled after the registry lock is released, so whatever reacts to the
// cancellation never runs under it.
bool cancel_registered(JobRegistry& registry, std::string_view key);

// True when the registry holds any entry or is poisoned: a restore must not start then.
bool registry_busy(JobRegistry& registry);

}  // namespace orvek
