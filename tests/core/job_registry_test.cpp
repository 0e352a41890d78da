/*
 * Tests the job registries. register_job hands out at most one JobGuard per key. The key is freed
 * when the guard is destroyed or passed to release_job. cancel_registered requests stop on the
 * guard's token but leaves the key taken. GenerationRegistry and DownloadRegistry are separate, so
 * equal keys do not clash. A poisoned registry refuses registration and cancellation, keeps its
 * entries and reports itself busy.
 */
#include "core/job_registry.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.hpp"

namespace orvek {
namespace {

TEST(JobRegistry, ConcurrentRegistrationsOfOneKeyHaveExactlyOneWinner) {
  constexpr int kThreads = 16;
  JobRegistry registry;
  // The first latch makes all threads race for the key together. The second keeps the winner's
  // guard alive until every thread has tried, so a late thread cannot win after the key is freed.
  std::latch start(kThreads);
  std::latch attempted(kThreads);
  std::atomic<int> winners = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      std::optional<JobGuard> guard = register_job(registry, "conversation-1");
      if (guard) {
        ++winners;
      }
      attempted.arrive_and_wait();  // the winner holds its guard until everyone has tried
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(winners.load(), 1);
  EXPECT_FALSE(registry_busy(registry));  // the winner's guard is gone
}

TEST(JobRegistry, ACancelledJobKeepsItsKeyBusyUntilItsGuardIsDropped) {
  JobRegistry registry;
  std::optional<JobGuard> job = register_job(registry, "qwen@Q4_K_M");
  ASSERT_TRUE(job);
  EXPECT_FALSE(job->cancelled());

  EXPECT_TRUE(cancel_registered(registry, "qwen@Q4_K_M"));
  EXPECT_TRUE(job->cancelled());
  EXPECT_TRUE(job->token().stop_requested());
  EXPECT_TRUE(cancel_registered(registry, "qwen@Q4_K_M")) << "cancelling again still finds the job";

  EXPECT_FALSE(register_job(registry, "qwen@Q4_K_M")) << "a cancelled job winding down keeps its key";
  // Dropping the guard is what frees the key; cancelling alone did not.
  job.reset();
  std::optional<JobGuard> next = register_job(registry, "qwen@Q4_K_M");
  ASSERT_TRUE(next);
  EXPECT_FALSE(next->cancelled()) << "a new job gets a fresh token";
}

TEST(JobRegistry, CancellingAnUnknownKeyChangesNothing) {
  JobRegistry registry;
  std::optional<JobGuard> job = register_job(registry, "a");
  ASSERT_TRUE(job);
  EXPECT_FALSE(cancel_registered(registry, "b"));
  EXPECT_FALSE(cancel_registered(registry, "A")) << "keys are exact bytes";
  EXPECT_FALSE(cancel_registered(registry, "a ")) << "keys are exact bytes";
  EXPECT_FALSE(job->cancelled());
  EXPECT_TRUE(registry_busy(registry));
}

TEST(JobRegistry, TheSameTextInTwoRegistriesDoesNotConflict) {
  GenerationRegistry generations;
  DownloadRegistry downloads;
  std::optional<JobGuard> reply = register_job(generations, "same");
  std::optional<JobGuard> download = register_job(downloads, "same");
  ASSERT_TRUE(reply);
  ASSERT_TRUE(download);
  EXPECT_TRUE(cancel_registered(downloads, "same"));
  EXPECT_TRUE(download->cancelled());
  EXPECT_FALSE(reply->cancelled());
}

// The second return exits with the guard still in scope, so its destructor is what must free the
// key.
Status job_that_fails(JobRegistry& registry) {
  std::optional<JobGuard> job = register_job(registry, "k");
  if (!job) {
    return Unexpected(coded_error("busy", "a reply is already being generated"));
  }
  return Unexpected(message_error("failed midway"));
}

TEST(JobRegistry, TheGuardFreesItsKeyOnEveryWayOut) {
  JobRegistry registry;
  ASSERT_FALSE(job_that_fails(registry));
  EXPECT_FALSE(registry_busy(registry)) << "an error return released the job";

  // The throw destroys the guard during unwinding. The checks after the catch show the key is
  // freed and can be registered again.
  try {
    std::optional<JobGuard> job = register_job(registry, "k");
    ASSERT_TRUE(job);
    throw std::runtime_error("unexpected failure");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(registry_busy(registry)) << "unwinding released the job without poisoning the registry";
  EXPECT_TRUE(register_job(registry, "k"));
}

TEST(JobRegistry, AMovedGuardKeepsTheRegistrationAndReleasesItOnce) {
  JobRegistry registry;
  std::optional<JobGuard> first = register_job(registry, "k");
  ASSERT_TRUE(first);
  std::optional<JobGuard> moved(std::move(*first));
  first.reset();  // the moved-from guard must not release
  EXPECT_TRUE(registry_busy(registry));
  EXPECT_FALSE(register_job(registry, "k"));
  EXPECT_TRUE(cancel_registered(registry, "k"));
  EXPECT_TRUE(moved->cancelled());
  release_job(*moved);  // ended early; the destructor then does nothing more
  EXPECT_FALSE(registry_busy(registry));
  // This new registration is the entry that the later reset of moved must leave in place.
  std::optional<JobGuard> other = register_job(registry, "k");
  moved.reset();
  EXPECT_TRUE(registry_busy(registry)) << "a released guard cannot remove a later job's entry";
}

TEST(JobRegistry, APoisonedRegistryRefusesCancelsNothingAndKeepsItsEntries) {
  JobRegistry registry;
  std::optional<JobGuard> job = register_job(registry, "running");
  ASSERT_TRUE(job);
  // poison is called while one entry is still present; every check below runs in that poisoned
  // state.
  registry.poison();

  EXPECT_FALSE(register_job(registry, "other")) << "reported as busy by the caller";
  EXPECT_FALSE(cancel_registered(registry, "running"));
  EXPECT_FALSE(job->cancelled());
  job.reset();
  // With no live guard left, the poisoned registry still counts as busy.
  EXPECT_TRUE(registry_busy(registry));
  EXPECT_EQ(registry.lock()->size(), 1u) << "release leaves a poisoned map unchanged";
}

TEST(JobRegistry, BusyWhileAnEntryIsPresentOrTheLockIsPoisoned) {
  JobRegistry registry;
  EXPECT_FALSE(registry_busy(registry));
  {
    std::optional<JobGuard> job = register_job(registry, "k");
    EXPECT_TRUE(registry_busy(registry));
  }
  EXPECT_FALSE(registry_busy(registry));
  registry.poison();
  EXPECT_TRUE(registry_busy(registry));
}

TEST(JobRegistry, WhatReactsToACancellationRunsOutsideTheRegistryLock) {
  JobRegistry registry;
  std::optional<JobGuard> job = register_job(registry, "k");
  ASSERT_TRUE(job);
  // wait_for on a future from std::launch::async returns only ready or timeout, so deferred
  // remains only if the callback never ran.
  std::future_status reached = std::future_status::deferred;
  // The reaction asks the registry from another thread; were the lock still held by the
  // cancelling thread, that thread would wait until the callback had returned.
  std::stop_callback reaction(job->token(), [&] {
    auto busy = std::async(std::launch::async, [&] { return registry_busy(registry); });
    reached = busy.wait_for(std::chrono::seconds(30));
  });
  // A stop_callback runs in the thread that requests the stop, so the reaction finishes before
  // cancel_registered returns.
  EXPECT_TRUE(cancel_registered(registry, "k"));
  // ready means registry_busy got the lock from the other thread. A timeout would mean the
  // cancelling thread was still holding it.
  EXPECT_EQ(reached, std::future_status::ready);
}

}  // namespace
}  // namespace orvek
