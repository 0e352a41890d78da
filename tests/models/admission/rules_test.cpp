// The memory admission's verdicts as a table over fixed snapshots and requests.
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "models/admission/rules.hpp"

namespace orvek::models {
namespace {

// One mebibyte in bytes; kGiB comes from the included header.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Turns a fractional GiB figure into bytes, truncating. For example, gib(4.5) gives 4831838208,
// and gib(300.0 / 1024) gives exactly 300 MiB.
std::uint64_t gib(double value) { return static_cast<std::uint64_t>(value * static_cast<double>(kGiB)); }

// A missing available figure sets available_ram_known to false and its bytes to 0. A missing
// pressure sets pressure_known to false and a load of 0. Rows use a total of 0 together with no
// available figure for an unmeasured machine.
ResourceSnapshot memory(double total_gib, std::optional<double> available_gib, std::optional<std::uint8_t> pressure = {},
                        std::uint32_t embedding_jobs = 0) {
  ResourceSnapshot snapshot;
  snapshot.total_ram_bytes = gib(total_gib);
  snapshot.available_ram_known = available_gib.has_value();
  snapshot.available_ram_bytes = available_gib ? gib(*available_gib) : 0;
  snapshot.pressure_known = pressure.has_value();
  snapshot.memory_load_percent = pressure.value_or(0);
  snapshot.embedding_jobs = embedding_jobs;
  return snapshot;
}

// A chat request for a Q4_K_M file with no alternatives. By default it has a model context length
// of 0, a catalogue figure of 4 GB and a size of 2 GiB.
AdmissionRequest chat_file(std::string model_id, std::uint32_t requested, std::uint32_t context_length = 0,
                           double min_ram_gb = 4.0, std::uint64_t size = 2 * kGiB) {
  return AdmissionRequest{.model_id = std::move(model_id), .quant = "Q4_K_M", .alternatives = {},
                          .file_size_bytes = size, .min_ram_gb = min_ram_gb, .context_length = context_length,
                          .requested_context = requested, .is_embedding = false};
}

// Every embedding request asks for a context of 512, which is why all the embedding rows expect
// 512 as the launch context.
AdmissionRequest embedding_file(std::uint64_t size) {
  return AdmissionRequest{.model_id = "embedder", .quant = "Q8_0", .alternatives = {}, .file_size_bytes = size,
                          .min_ram_gb = 0.5, .context_length = 0, .requested_context = 512, .is_embedding = true};
}

// One table row: the inputs and every verdict field that is expected. An empty estimate also means
// an estimate_kind of "none".
struct Case {
  const char* name;
  ResourceSnapshot snapshot;
  AdmissionRequest request;
  PreflightOutcome outcome;
  std::string_view reason;
  std::uint32_t launch_context;
  bool context_limited;
  std::optional<std::uint64_t> estimate;
  const char* profile;
};

class AdmitMemory : public testing::TestWithParam<Case> {};

TEST_P(AdmitMemory, GivesTheVerdict) {
  const Case& c = GetParam();
  const Preflight verdict = admit_memory(c.snapshot, c.request);
  // Outcomes are compared through their text, so a mismatch prints names rather than numbers.
  EXPECT_EQ(preflight_outcome_text(verdict.outcome), preflight_outcome_text(c.outcome));
  EXPECT_EQ(verdict.reason, c.reason);
  // The message is always the sentence for the verdict's reason code.
  EXPECT_EQ(verdict.message, admission_message(c.reason));
  EXPECT_EQ(verdict.launch_context, c.launch_context);
  EXPECT_EQ(verdict.context_limited, c.context_limited);
  EXPECT_EQ(verdict.estimate_bytes, c.estimate);
  EXPECT_EQ(verdict.estimate_kind, c.estimate ? "short_smoke_working_set" : "none");
  // In these rows the profile follows total memory: 8, 9 and an unmeasured 0 GiB give LOW_MEMORY,
  // 16 gives STANDARD, and 32 gives HIGH_MEMORY.
  EXPECT_EQ(verdict.profile, c.profile);
  // Activation is blocked exactly for block and unknown. admit_memory never blocks downloads and
  // never names an alternative; alternatives come from preflight_model.
  EXPECT_EQ(verdict.blocks_activation,
            c.outcome == PreflightOutcome::block || c.outcome == PreflightOutcome::unknown);
  EXPECT_FALSE(verdict.blocks_download);
  EXPECT_FALSE(verdict.alternative_quant.has_value());
}

// These are the expected estimate_bytes for rows with these ids. The estimate is looked up at the
// launch context: jais asks for 4096 but is cut to 2048, which is the only context that has a
// verified entry (see MatchesIdQuantAndContextExactly).
constexpr std::uint64_t kQwen = 4969254912ULL;
constexpr std::uint64_t kJais = 3983151104ULL;
using enum PreflightOutcome;

// Takes the snapshot by value and returns a copy with reclaimable bytes added.
ResourceSnapshot with_reclaimable(ResourceSnapshot snapshot, std::uint64_t bytes) {
  snapshot.reclaimable_bytes = bytes;
  return snapshot;
}

// Each row is named for the test output. Worked cases: Qwen asking for 8192 of its 262144 launches
// at 8192 but has no verified estimate, so it gets no_verified_estimate. A 24 GB catalogue figure
// on a 16 GiB machine blocks with exceeds_device_profile. A 120 MiB embedder is blocked with 300
// MiB available, but is allowed with 400 MiB, or with 300 MiB plus 100 MiB reclaimable. A request
// of 0 launches at 4096.
INSTANTIATE_TEST_SUITE_P(
    Table, AdmitMemory,
    testing::Values(
        Case{"qwen_ample_memory", memory(16, 12), chat_file("qwen3-4b-instruct-2507", 4096, 262144), allow_with_warning,
             kShortSmokeNotACeiling, 4096, false, kQwen, "STANDARD"},
        Case{"qwen_past_verified_context", memory(16, 12), chat_file("qwen3-4b-instruct-2507", 8192, 262144, 8),
             allow_with_warning, kNoVerifiedEstimate, 8192, false, std::nullopt, "STANDARD"},
        Case{"qwen_above_device", memory(16, 12), chat_file("qwen3-4b-instruct-2507", 8192, 262144, 24), block,
             kExceedsDeviceProfile, 8192, false, std::nullopt, "STANDARD"},
        Case{"qwen_low_memory_context_cut", memory(9, 7), chat_file("qwen3-4b-instruct-2507", 8192, 262144),
             allow_with_warning, kExcessiveContext, 4096, true, kQwen, "LOW_MEMORY"},
        Case{"jais_second_reduction", memory(8, 4.5), chat_file("jais-family-2p7b-chat", 4096, 4096),
             allow_with_warning, kTightAvailable, 2048, true, kJais, "LOW_MEMORY"},
        Case{"jais_second_reduction_under_pressure", memory(8, 4.5, 95), chat_file("jais-family-2p7b-chat", 4096, 4096),
             allow_with_warning, kMemoryPressure, 2048, true, kJais, "LOW_MEMORY"},
        Case{"context_above_model_no_estimate", memory(32, 16), chat_file("other", 16384, 8192), allow_with_warning,
             kNoVerifiedEstimate, 8192, true, std::nullopt, "HIGH_MEMORY"},
        Case{"context_above_model_with_estimate", memory(16, 12), chat_file("qwen3-4b-instruct-2507", 8192, 4096),
             allow_with_warning, kContextExceedsModel, 4096, true, kQwen, "STANDARD"},
        Case{"zero_requested_counts_as_4096", memory(16, 12), chat_file("qwen3-4b-instruct-2507", 0), allow_with_warning,
             kShortSmokeNotACeiling, 4096, false, kQwen, "STANDARD"},
        Case{"low_memory_indexing_blocks_chat", memory(8, 6, std::nullopt, 1), chat_file("qwen3-4b-instruct-2507", 4096),
             block, kEmbeddingBusy, 4096, false, std::nullopt, "LOW_MEMORY"},
        Case{"low_memory_indexing_leaves_embedding_alone", memory(8, 6, std::nullopt, 1), embedding_file(120 * kMiB),
             allow, kAdmitOk, 512, false, std::nullopt, "LOW_MEMORY"},
        Case{"embedding_without_headroom", memory(8, 300.0 / 1024), embedding_file(120 * kMiB), block,
             kInsufficientMemory, 512, false, std::nullopt, "LOW_MEMORY"},
        Case{"embedding_with_headroom", memory(8, 400.0 / 1024), embedding_file(120 * kMiB), allow, kAdmitOk, 512,
             false, std::nullopt, "LOW_MEMORY"},
        Case{"embedding_headroom_from_reclaimable", with_reclaimable(memory(8, 300.0 / 1024), 100 * kMiB),
             embedding_file(120 * kMiB), allow, kAdmitOk, 512, false, std::nullopt, "LOW_MEMORY"},
        Case{"embedding_unmeasured_small", memory(0, std::nullopt), embedding_file(400 * kMiB), allow, kAdmitOk, 512,
             false, std::nullopt, "LOW_MEMORY"},
        Case{"embedding_unmeasured_large", memory(0, std::nullopt), embedding_file(600 * kMiB), unknown,
             kMeasurementUnknown, 512, false, std::nullopt, "LOW_MEMORY"},
        Case{"chat_unmeasured_above_profile", memory(0, std::nullopt), chat_file("other", 4096, 0, 2.5), block,
             kExceedsDeviceProfile, 4096, false, std::nullopt, "LOW_MEMORY"},
        Case{"qwen_unmeasured_small_machine", memory(0, std::nullopt), chat_file("qwen3-4b-instruct-2507", 4096),
             unknown, kMeasurementUnknown, 4096, false, kQwen, "LOW_MEMORY"},
        Case{"qwen_unmeasured_large_machine", memory(16, std::nullopt), chat_file("qwen3-4b-instruct-2507", 4096),
             allow_with_warning, kMeasurementUnknown, 4096, false, kQwen, "STANDARD"},
        Case{"unmeasured_large_machine_no_estimate", memory(16, std::nullopt), chat_file("other", 4096),
             allow_with_warning, kNoVerifiedEstimate, 4096, false, std::nullopt, "STANDARD"},
        Case{"file_larger_than_room_keeps_estimate", memory(16, 4.5),
             chat_file("qwen3-4b-instruct-2507", 4096, 0, 4, 5 * kGiB), block, kInsufficientMemory, 4096, false, kQwen,
             "STANDARD"},
        Case{"estimate_above_room", memory(16, 4.5), chat_file("qwen3-4b-instruct-2507", 4096), block,
             kInsufficientMemory, 4096, false, kQwen, "STANDARD"},
        Case{"reclaimable_memory_counts", with_reclaimable(memory(16, 4.5), 3 * kGiB),
             chat_file("qwen3-4b-instruct-2507", 4096), allow_with_warning, kShortSmokeNotACeiling, 4096, false, kQwen,
             "STANDARD"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Two catalogue figures either side of the boundary on a 16 GiB machine: 16.25 GB still counts as
// within the total, while 16.3 GB is below it.
TEST(AdmitMemory, GuidanceComparesTheCatalogueFigureWithTotalMemory) {
  EXPECT_EQ(admit_memory(memory(16, 12), chat_file("other", 4096, 0, 16.25)).device_guidance, "within_catalog_total");
  EXPECT_EQ(admit_memory(memory(16, 12), chat_file("other", 4096, 0, 16.3)).device_guidance, "below_catalog_total");
}

// If these near-maximum sums wrapped, they would become tiny numbers and change the verdict.
// Saturated, they give the same reason as the ample-memory Qwen row.
TEST(AdmitMemory, SumsSaturateInsteadOfWrapping) {
  ResourceSnapshot snapshot = memory(16, 12);
  snapshot.reclaimable_bytes = UINT64_MAX;
  const Preflight verdict = admit_memory(snapshot, chat_file("qwen3-4b-instruct-2507", 4096, 0, 4, UINT64_MAX - 1));
  EXPECT_EQ(verdict.reason, kShortSmokeNotACeiling);
}

AlternativeFile alternative(std::string quant, std::uint64_t size, bool installed, double min_ram = 4.0) {
  return AlternativeFile{.quant = std::move(quant), .size_bytes = size, .min_ram_gb = min_ram, .installed = installed};
}

// The 8 GiB file is blocked with 5 GiB available. The installed Q4_K_M is named even though the
// uninstalled Q6_K comes first in the list.
TEST(PreflightModel, NamesTheInstalledSmallerFileOfABlockedOne) {
  AdmissionRequest request = chat_file("other", 4096, 0, 4, 8 * kGiB);
  request.quant = "Q8_0";
  request.alternatives = {alternative("Q6_K", 6 * kGiB, false), alternative("Q4_K_M", 3 * kGiB, true)};
  const Preflight verdict = preflight_model(memory(16, 5), request);
  EXPECT_EQ(verdict.outcome, PreflightOutcome::block);
  EXPECT_EQ(verdict.reason, kInsufficientMemory);
  EXPECT_EQ(verdict.alternative_quant, "Q4_K_M");
  EXPECT_TRUE(verdict.alternative_installed);
}

// Q6_K at 6 GiB would itself be blocked with 5 GiB available, so the first admitted file is
// Q4_K_M. Q2_K, which comes after it, is never reached.
TEST(PreflightModel, NamesTheFirstAdmittedSmallerFileWhenNoneIsInstalled) {
  AdmissionRequest request = chat_file("other", 4096, 0, 4, 8 * kGiB);
  request.alternatives = {alternative("Q6_K", 6 * kGiB, false), alternative("Q4_K_M", 3 * kGiB, false),
                          alternative("Q2_K", 2 * kGiB, false)};
  const Preflight verdict = preflight_model(memory(16, 5), request);
  EXPECT_EQ(verdict.alternative_quant, "Q4_K_M");
  EXPECT_FALSE(verdict.alternative_installed);
}

// A file that is only warned about gets no suggestion to download something else. Only an
// installed alternative is named.
TEST(PreflightModel, AWarnedFileNamesOnlyAnInstalledAlternative) {
  AdmissionRequest request = chat_file("other", 4096, 0, 4, 4 * kGiB);
  request.alternatives = {alternative("Q2_K", 2 * kGiB, false)};
  Preflight verdict = preflight_model(memory(16, 12), request);
  EXPECT_EQ(verdict.outcome, PreflightOutcome::allow_with_warning);
  EXPECT_FALSE(verdict.alternative_quant.has_value());

  request.alternatives = {alternative("Q2_K", 2 * kGiB, true)};
  verdict = preflight_model(memory(16, 12), request);
  EXPECT_EQ(verdict.alternative_quant, "Q2_K");
  EXPECT_TRUE(verdict.alternative_installed);
  EXPECT_EQ(verdict.reason, kNoVerifiedEstimate);  // the verdict itself is unchanged
}

// The request is blocked by its 24 GB figure. The 8 GiB alternative is larger than the known 3 GiB
// file, so it is not named. Once the size reads as 0 (unknown), it is named.
TEST(PreflightModel, NeverNamesALargerFileUnlessTheSizeIsUnknown) {
  AdmissionRequest request = chat_file("other", 4096, 0, 24, 3 * kGiB);  // blocked: above the device
  request.alternatives = {alternative("Q8_0", 8 * kGiB, true, 8)};
  EXPECT_FALSE(preflight_model(memory(16, 12), request).alternative_quant.has_value());

  request.file_size_bytes = 0;
  EXPECT_EQ(preflight_model(memory(16, 12), request).alternative_quant, "Q8_0");
}

// The only alternative would also be blocked, so nothing is named.
TEST(PreflightModel, SkipsAlternativesThatWouldBeBlockedToo) {
  AdmissionRequest request = chat_file("other", 4096, 0, 4, 8 * kGiB);
  request.alternatives = {alternative("Q6_K", 6 * kGiB, true)};
  EXPECT_FALSE(preflight_model(memory(16, 5), request).alternative_quant.has_value());
}

// Both an unknown code and the empty code fall back to the sentence for "ok".
TEST(AdmissionMessage, GivesEveryCodesSentence) {
  const std::pair<std::string_view, std::string_view> table[] = {
      {"ok", "The model can start."},
      {"insufficient_memory", "Not enough available memory to load this model."},
      {"exceeds_device_profile", "This model is above the memory profile for this computer."},
      {"excessive_context",
       "The saved context is longer than this computer will load. The saved setting was not changed."},
      {"context_exceeds_model",
       "The saved context is longer than this model supports. The saved setting was not changed."},
      {"measurement_unknown", "Available memory could not be measured, so the model was not started."},
      {"tight_available", "Available memory is tight for this model."},
      {"memory_pressure", "The operating system reports memory pressure."},
      {"no_verified_estimate", "This model has no verified memory measurement."},
      {"short_smoke_not_a_ceiling", "The memory figure is a short smoke observation, not a proven maximum."},
      {"embedding_busy", "Document indexing is still using memory."},
      {"embedding_deferred", "A chat reply is using memory, so file indexing will wait."},
      {"session_memory", "Available memory fell too low to continue this reply. The model file was not changed."},
      {"process_cleanup_failed", "The previous model process did not exit."},
      {"something_else", "The model can start."},
      {"", "The model can start."},
  };
  for (const auto& [code, message] : table) EXPECT_EQ(admission_message(code), message) << code;
}

// Matching is exact on all three keys: a context one above the entry, another quant, or a change
// of case in the id all miss.
TEST(VerifiedMemoryEstimate, MatchesIdQuantAndContextExactly) {
  EXPECT_TRUE(verified_memory_estimate("gemma-3-4b-it", "Q4_K_M", 4096).found);
  EXPECT_EQ(verified_memory_estimate("gemma-3-4b-it", "Q4_K_M", 4096).bytes, 4398313472ULL);
  EXPECT_FALSE(verified_memory_estimate("gemma-3-4b-it", "Q4_K_M", 4097).found);
  EXPECT_FALSE(verified_memory_estimate("gemma-3-4b-it", "Q8_0", 2048).found);
  EXPECT_FALSE(verified_memory_estimate("Gemma-3-4b-it", "Q4_K_M", 2048).found);
  EXPECT_TRUE(verified_memory_estimate("jais-family-2p7b-chat", "Q4_K_M", 2048).found);
  EXPECT_FALSE(verified_memory_estimate("jais-family-2p7b-chat", "Q4_K_M", 4096).found);
}

// The expected order is not alphabetical, so the returned object has to keep its keys in insertion
// order.
TEST(SerializePreflight, WritesEveryKeyInOrder) {
  Preflight verdict = admit_memory(memory(16, 12), chat_file("other", 4096));
  auto json = serialize_preflight(verdict);
  std::string keys;
  // Each key is followed by a comma, including the last one, as the expected string shows.
  for (const auto& [key, value] : json.items()) keys += key + ",";
  EXPECT_EQ(keys,
            "outcome,profile,reason,message,launchContext,contextLimited,estimateBytes,estimateKind,deviceGuidance,"
            "alternativeQuant,alternativeInstalled,blocksActivation,blocksDownload,");
  EXPECT_EQ(json["outcome"], "ALLOW_WITH_WARNING");
  // The "other" model has no verified estimate and the request lists no alternatives, so both
  // fields are written as null rather than left out.
  EXPECT_TRUE(json["estimateBytes"].is_null());
  EXPECT_TRUE(json["alternativeQuant"].is_null());
}

}  // namespace
}  // namespace orvek::models
