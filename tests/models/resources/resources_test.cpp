// The concurrency level, the activity counters and their guards, the process readings
// and the resource status record.
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "models/admission/rules.hpp"
#include "models/resources/activity.hpp"
#include "models/resources/processes.hpp"
#include "models/resources/snapshot.hpp"
#include "models/resources/status.hpp"

namespace orvek::models {
namespace {

// Builds a snapshot carrying only memory figures. An absent argument clears the matching known
// flag and leaves its byte field 0, which keeps "unknown" apart from "zero". For example,
// memory(16, 6) means 16 GiB in total, 6 GiB known free, and pressure unknown.
ResourceSnapshot memory(std::uint64_t total_gib, std::optional<std::uint64_t> available_gib,
                        std::optional<std::uint8_t> pressure = {}) {
  ResourceSnapshot snapshot;
  snapshot.total_ram_bytes = total_gib * kGiB;
  snapshot.available_ram_known = available_gib.has_value();
  snapshot.available_ram_bytes = available_gib.value_or(0) * kGiB;
  snapshot.pressure_known = pressure.has_value();
  snapshot.memory_load_percent = pressure.value_or(0);
  return snapshot;
}

TEST(ConcurrencyLevel, FollowsTheMemoryTable) {
  struct Row {
    ResourceSnapshot snapshot;
    int level;
  };
  // Traced through the rows: 8 GiB is always level 0. At 16 GiB, 6 GiB free gives 1 and 3 GiB
  // gives 0. A pressure of 95 pulls 16 GiB with 6 free down to 0, but not with 8 free, and 89
  // pulls nothing down. At 32 GiB, 12 free gives 2 even at 99 while 6 free gives 1.
  const Row rows[] = {
      {memory(8, 7), 0},
      {memory(8, std::nullopt), 0},
      {memory(16, 6), 1},
      {memory(16, 3), 0},
      {memory(32, 6), 1},
      {memory(32, 12), 2},
      {memory(32, 12, 99), 2},
      {memory(32, 6, 95), 1},
      {memory(16, 6, 95), 0},
      {memory(16, 6, 89), 1},
      {memory(16, 8, 95), 1},
      {memory(32, std::nullopt), 2},      // available memory is judged only when known
      {memory(16, std::nullopt, 95), 0},  // not calm below 24 GiB
      {memory(24, std::nullopt, 95), 1},
  };
  for (const auto& row : rows) {
    // The streamed text names the failing row, since the loop otherwise gives no row index.
    EXPECT_EQ(concurrency_level(row.snapshot), row.level)
        << row.snapshot.total_ram_bytes / kGiB << " GiB, " << row.snapshot.available_ram_bytes / kGiB << " GiB free";
  }
  EXPECT_EQ(memory_profile_name(0), "LOW_MEMORY");
  EXPECT_EQ(memory_profile_name(1), "STANDARD");
  EXPECT_EQ(memory_profile_name(2), "HIGH_MEMORY");
}

TEST(ActivityCounters, IndexingWaitsForARunningReplyOnlyWithoutOverlap) {
  auto counters = std::make_shared<ActivityCounters>();
  // lock() gives direct access to the counters, so the test can fake a running chat reply without
  // taking a guard.
  counters->lock()->chat_jobs = 1;
  // The second argument is whether overlap is allowed. Refused here, the call leaves the embedding
  // count at 0.
  auto refused = try_begin_embedding_job(counters, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(error_code(refused.error()), "embedding_deferred");
  EXPECT_EQ(error_display(refused.error()),
            "embedding_deferred: A chat reply is using memory, so file indexing will wait.");
  EXPECT_EQ(embedding_job_count(*counters), 0u);

  // With overlap allowed, the same running reply no longer blocks the job.
  auto granted = try_begin_embedding_job(counters, true);
  ASSERT_TRUE(granted.has_value());
  EXPECT_EQ(embedding_job_count(*counters), 1u);
  counters->lock()->chat_jobs = 0;
  auto second = try_begin_embedding_job(counters, false);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(embedding_job_count(*counters), 2u);
}

TEST(ActivityCounters, AGuardReleasesItsCountOnceOnEveryWayOut) {
  auto counters = std::make_shared<ActivityCounters>();
  {
    auto guard = try_begin_embedding_job(counters, true);
    ASSERT_TRUE(guard.has_value());
    // The moved-from guard is destroyed at the closing brace, and the count at 221 shows that it
    // gives nothing back.
    ActivityGuard moved = std::move(*guard);
    EXPECT_EQ(embedding_job_count(*counters), 1u);
    release_activity_slot(moved);
    EXPECT_EQ(embedding_job_count(*counters), 0u);
    release_activity_slot(moved);  // a second release changes nothing
  }
  EXPECT_EQ(embedding_job_count(*counters), 0u);

  {
    // This guard is built directly, so the chat count was never raised. Its release must clamp at
    // 0 rather than wrap to UINT32_MAX.
    ActivityGuard chat(counters, ActivityKind::chat);  // its count was never raised
  }
  EXPECT_EQ(chat_job_count(*counters), 0u);  // stays at 0, does not wrap

  // At the ceiling, a begin is still granted, but the count saturates instead of wrapping to 0.
  counters->lock()->embedding_jobs = UINT32_MAX;
  auto saturated = try_begin_embedding_job(counters, true);
  ASSERT_TRUE(saturated.has_value());
  EXPECT_EQ(embedding_job_count(*counters), UINT32_MAX);
}

TEST(ProcStat, ReadsNameAndParentAroundAwkwardNames) {
  auto plain = parse_proc_stat("1234 (WebKitWebProces) S 1200 1234 1234 0 -1 4194560\n");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->name, "WebKitWebProces");
  EXPECT_EQ(plain->parent, 1200);

  // The name may itself hold ") (", and it is read up to the last closing parenthesis, giving "a)
  // (b) x" with parent 5.
  auto tricky = parse_proc_stat("77 (a) (b) x) R 5 77 77 0\n");
  ASSERT_TRUE(tricky.has_value());
  EXPECT_EQ(tricky->name, "a) (b) x");
  EXPECT_EQ(tricky->parent, 5);

  // These are refused: no parentheses, a state with no parent after it, and a parent that is not a
  // number.
  EXPECT_FALSE(parse_proc_stat("77 no parens R 5").has_value());
  EXPECT_FALSE(parse_proc_stat("77 (x) R").has_value());
  EXPECT_FALSE(parse_proc_stat("77 (x) R parent").has_value());
}

TEST(ProcStatm, GivesResidentPagesTimesPageSize) {
  // The second field counts resident pages, so 250 pages of 4096 bytes gives 1,024,000 bytes. A
  // count of 0, or a missing field, gives no reading.
  EXPECT_EQ(parse_statm_rss("1000 250 30 4 0 90 0\n", 4096), 250u * 4096u);
  EXPECT_FALSE(parse_statm_rss("1000 0 30 4 0 90 0\n", 4096).has_value());
  EXPECT_FALSE(parse_statm_rss("1000\n", 4096).has_value());
  EXPECT_FALSE(parse_statm_rss("", 4096).has_value());
}

TEST(WebviewRss, SumsWebkitDescendantsAtAnyDepth) {
  // Of pid 100's descendants, 101 adds 10 and 103, reached through bwrap, adds 200, so the total
  // is 210. bwrap, llama-server and 105, which has no reading, add nothing. Pid 200 has another
  // parent and is ignored.
  const std::vector<ProcessEntry> table = {
      {.pid = 100, .parent = 1, .name = "orvekchat", .rss_bytes = 50},
      {.pid = 101, .parent = 100, .name = "WebKitNetworkPr", .rss_bytes = 10},
      {.pid = 102, .parent = 100, .name = "bwrap", .rss_bytes = 1},
      {.pid = 103, .parent = 102, .name = "WebKitWebProces", .rss_bytes = 200},
      {.pid = 104, .parent = 100, .name = "llama-server", .rss_bytes = 900},
      {.pid = 200, .parent = 1, .name = "WebKitWebProces", .rss_bytes = 7000},  // another program's
      {.pid = 105, .parent = 103, .name = "webkit-helper", .rss_bytes = std::nullopt},
  };
  EXPECT_EQ(webview_rss(table, 100), 210u);
  // A process with no WebKit descendants gives no value, not 0.
  EXPECT_FALSE(webview_rss(table, 104).has_value());
  EXPECT_FALSE(webview_rss({}, 100).has_value());
}

TEST(WebviewRss, FindsNothingForThisTestProgram) {
  // This reads the live process table, so the test process itself must show up with its true
  // parent and a resident size.
  const auto table = read_process_table();
  bool found_self = false;
  for (const auto& process : table) {
    if (process.pid == ::getpid()) {
      found_self = true;
      EXPECT_EQ(process.parent, ::getppid());
      EXPECT_TRUE(process.rss_bytes.has_value());
    }
  }
  EXPECT_TRUE(found_self);
  EXPECT_FALSE(webview_rss(table, ::getpid()).has_value());
}

TEST(ResourceStatus, WritesItsKeysInOrderWithNullsForMissingFigures) {
  // Available memory is unknown, so 16 GiB gives STANDARD, and the suggested context at 311 comes
  // from that profile.
  ResourceSnapshot snapshot = memory(16, std::nullopt);
  snapshot.physical_cores = 4;
  snapshot.logical_cores = 8;
  snapshot.arch = "x86_64";
  snapshot.backend = "cpu";
  snapshot.configured_context = 32768;
  snapshot.embedding_jobs = 2;
  const ResourceFigures figures{.cpu_brand = "Test CPU", .chat_rss = std::nullopt, .embedding_rss = std::nullopt,
                                .host_rss = 1000, .webview_rss = std::nullopt, .chat_jobs = 1};
  const auto json = serialize_resource_status(snapshot, figures);
  std::string keys;
  // The keys are concatenated in the order items() yields them, which checks that the serializer
  // keeps insertion order.
  for (const auto& [key, value] : json.items()) keys += key + ",";
  EXPECT_EQ(keys,
            "totalRamBytes,availableRamBytes,memoryLoadPercent,physicalCores,logicalCores,arch,cpuBrand,backend,"
            "profile,chatModel,embeddingModel,chatRssBytes,embeddingRssBytes,hostRssBytes,webviewRssBytes,"
            "summedRssBytes,summedRssNote,configuredContext,suggestedContext,embeddingJobs,chatJobs,");
  EXPECT_TRUE(json["availableRamBytes"].is_null());
  EXPECT_TRUE(json["memoryLoadPercent"].is_null());
  EXPECT_TRUE(json["chatModel"].is_null());
  EXPECT_EQ(json["profile"], "STANDARD");
  // Only host_rss is present, so the sum is just its 1000.
  EXPECT_EQ(json["summedRssBytes"], 1000);
  EXPECT_EQ(json["summedRssNote"],
            "Summing process RSS can count shared memory more than once. It is not unique physical RAM.");
  EXPECT_EQ(json["configuredContext"], 32768);
  EXPECT_EQ(json["suggestedContext"], 8192);  // from the profile, not the setting
  EXPECT_EQ(json["embeddingJobs"], 2);
  EXPECT_EQ(json["chatJobs"], 1);
}

TEST(ResourceStatus, SumsEveryPresentFigureAndIsNullWithoutAny) {
  ResourceSnapshot snapshot = memory(32, 20, 12);
  ResourceFigures figures{.cpu_brand = {}, .chat_rss = 5, .embedding_rss = 7, .host_rss = 11, .webview_rss = 13,
                          .chat_jobs = 0};
  auto json = serialize_resource_status(snapshot, figures);
  // All four figures are present: 5 + 7 + 11 + 13 = 36.
  EXPECT_EQ(json["summedRssBytes"], 36);
  EXPECT_EQ(json["memoryLoadPercent"], 12);
  // 32 GiB with 20 GiB free and a load of 12 gives the HIGH_MEMORY context.
  EXPECT_EQ(json["suggestedContext"], 16384);
  // Adding the other figures to UINT64_MAX saturates at UINT64_MAX instead of wrapping to a small
  // number.
  figures.host_rss = UINT64_MAX;
  EXPECT_EQ(serialize_resource_status(snapshot, figures)["summedRssBytes"], UINT64_MAX);
  // With every figure absent the sum is null, not 0.
  figures = ResourceFigures{};
  EXPECT_TRUE(serialize_resource_status(snapshot, figures)["summedRssBytes"].is_null());
}

}  // namespace
}  // namespace orvek::models
