/*
 * Decides whether a model file may start, as pure functions of a resource snapshot and a request.
 * admit_memory sets the profile and device guidance, then passes the request to judge_embedding or
 * judge_chat, which pick a launch context and a reason code. set_verdict turns each code into an
 * outcome, the user's sentence from kMessages and the blocks_activation flag. For blocked or
 * warned verdicts, preflight_model then retries the model's smaller files through admit_memory to
 * suggest an alternative quant.
 */
#include "models/admission/rules.hpp"

#include <array>
#include <limits>

namespace orvek::models {

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kEmbeddingHeadroom = 256 * kMiB;
constexpr std::uint64_t kUnmeasuredEmbeddingLimit = 512 * kMiB;
// A chat launch needs 1.5 GiB of headroom over a measured working set before its room counts as
// comfortable rather than tight.
constexpr std::uint64_t kEstimateHeadroom = 3 * kGiB / 2;
constexpr std::uint64_t kSecondReductionFloor = 5 * kGiB;
// With available memory unmeasured, a machine whose total is at least 16 GiB is trusted enough to
// get a warning instead of unknown.
constexpr std::uint64_t kUnmeasuredTrustedTotal = 16 * kGiB;
constexpr std::uint32_t kDefaultRequestedContext = 4096;
constexpr std::uint32_t kLowMemoryContext = 4096;
constexpr std::uint32_t kReducedContext = 2048;
constexpr std::uint32_t kEmbeddingContext = 512;
constexpr std::uint8_t kPressureLoad = 90;
constexpr std::string_view kEstimateKind = "short_smoke_working_set";

struct MessageRow {
  std::string_view code;
  std::string_view message;
};

// Codes are looked up linearly, and the first row is also the fallback for an unknown code in
// admission_message.
constexpr std::array<MessageRow, 14> kMessages{{
    {kAdmitOk, "The model can start."},
    {kInsufficientMemory, "Not enough available memory to load this model."},
    {kExceedsDeviceProfile, "This model is above the memory profile for this computer."},
    {kExcessiveContext,
     "The saved context is longer than this computer will load. The saved setting was not changed."},
    {kContextExceedsModel,
     "The saved context is longer than this model supports. The saved setting was not changed."},
    {kMeasurementUnknown, "Available memory could not be measured, so the model was not started."},
    {kTightAvailable, "Available memory is tight for this model."},
    {kMemoryPressure, "The operating system reports memory pressure."},
    {kNoVerifiedEstimate, "This model has no verified memory measurement."},
    {kShortSmokeNotACeiling, "The memory figure is a short smoke observation, not a proven maximum."},
    {kEmbeddingBusy, "Document indexing is still using memory."},
    {kEmbeddingDeferred, "A chat reply is using memory, so file indexing will wait."},
    {kSessionMemory, "Available memory fell too low to continue this reply. The model file was not changed."},
    {kProcessCleanupFailed, "The previous model process did not exit."},
}};

struct EstimateRow {
  std::string_view model_id;
  std::uint64_t bytes;
  std::uint32_t verified_context;
};

// Measured working sets exist only for this quant, and verified_context is the largest context for
// which each figure holds.
constexpr std::string_view kEstimatedQuant = "Q4_K_M";
constexpr std::array<EstimateRow, 3> kEstimates{{
    {"qwen3-4b-instruct-2507", 4969254912ULL, 4096},
    {"gemma-3-4b-it", 4398313472ULL, 4096},
    {"jais-family-2p7b-chat", 3983151104ULL, 2048},
}};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

void set_verdict(Preflight& preflight, PreflightOutcome outcome, std::string_view reason) {
  preflight.outcome = outcome;
  preflight.reason = std::string(reason);
  preflight.message = std::string(admission_message(reason));
  // Both block and unknown stop activation, while allow and allow_with_warning do not.
  preflight.blocks_activation = outcome == PreflightOutcome::block || outcome == PreflightOutcome::unknown;
}

void judge_embedding(const ResourceSnapshot& snapshot, const AdmissionRequest& request, int level,
                     Preflight& preflight) {
  preflight.launch_context = kEmbeddingContext;
  preflight.context_limited = false;
  const std::uint64_t file = request.file_size_bytes;
  if (snapshot.available_ram_known) {
    const std::uint64_t room = saturating_add(snapshot.available_ram_bytes, snapshot.reclaimable_bytes);
    // At the low-memory level the file must also leave 256 MiB spare. For example, a 300 MiB file
    // with 500 MiB of room fits at other levels but is blocked here. A file size of 0 always fits.
    const bool fits = file <= room && (level != kLowMemoryLevel || saturating_add(file, kEmbeddingHeadroom) <= room);
    set_verdict(preflight, fits ? PreflightOutcome::allow : PreflightOutcome::block,
                fits ? kAdmitOk : kInsufficientMemory);
    return;
  }
  // Unmeasured memory still admits embedding files up to 512 MiB, including an unknown size of 0;
  // larger files get unknown, which blocks.
  const bool small = file <= kUnmeasuredEmbeddingLimit;
  set_verdict(preflight, small ? PreflightOutcome::allow : PreflightOutcome::unknown,
              small ? kAdmitOk : kMeasurementUnknown);
}

void judge_chat(const ResourceSnapshot& snapshot, const AdmissionRequest& request, int level, double total_gib,
                Preflight& preflight) {
  // A requested_context of 0 counts as 4096. A known model limit caps the context and marks it
  // limited with context_exceeds_model.
  const std::uint32_t requested = request.requested_context == 0 ? kDefaultRequestedContext : request.requested_context;
  const bool exceeds_model = request.context_length != 0 && requested > request.context_length;
  std::uint32_t context = exceeds_model ? request.context_length : requested;
  bool limited = exceeds_model;
  std::string_view context_reason = exceeds_model ? kContextExceedsModel : std::string_view{};
  // first_context keeps the context after the model cap but before any low-memory cut, and it
  // decides whether the second reduction below applies.
  const std::uint32_t first_context = context;
  const bool low_memory = level == kLowMemoryLevel;

  // At the low-memory level, running embedding jobs block a chat launch outright; no estimate is
  // recorded and the context is not flagged as limited.
  if (low_memory && snapshot.embedding_jobs > 0) {
    preflight.launch_context = context;
    preflight.context_limited = false;
    set_verdict(preflight, PreflightOutcome::block, kEmbeddingBusy);
    return;
  }
  // A cut reports context_exceeds_model when the model cap already applied, and excessive_context
  // otherwise.
  const std::string_view reduced_reason = exceeds_model ? kContextExceedsModel : kExcessiveContext;
  if (low_memory && context > kLowMemoryContext) {
    context = kLowMemoryContext;
    limited = true;
    context_reason = reduced_reason;
  }
  VerifiedEstimate estimate = verified_memory_estimate(request.model_id, request.quant, context);

  const bool known = snapshot.available_ram_known;
  const std::uint64_t available = snapshot.available_ram_bytes;
  const std::uint64_t room = saturating_add(available, snapshot.reclaimable_bytes);
  // At the low-memory level, a request of 8192 is first cut to 4096. It then drops to 2048 if its
  // estimate plus 1.5 GiB exceeds the room, or, with no estimate, if available memory alone is
  // under 5 GiB. The estimate is then looked up again at 2048.
  if (low_memory && first_context > kReducedContext) {
    const bool tight_estimate = known && estimate.found && room < saturating_add(estimate.bytes, kEstimateHeadroom);
    const bool tight_unmeasured = known && !estimate.found && available < kSecondReductionFloor;
    if (tight_estimate || tight_unmeasured) {
      context = kReducedContext;
      limited = true;
      context_reason = reduced_reason;
      estimate = verified_memory_estimate(request.model_id, request.quant, context);
    }
  }
  preflight.launch_context = context;
  preflight.context_limited = limited;

  const bool above_profile = request.min_ram_gb > total_gib;
  if (known) {
    // A file larger than the room blocks before any estimate is consulted.
    if (request.file_size_bytes > room) {
      set_verdict(preflight, PreflightOutcome::block, kInsufficientMemory);
    } else if (estimate.found) {
      if (room < estimate.bytes) {
        set_verdict(preflight, PreflightOutcome::block, kInsufficientMemory);
      } else if (room < saturating_add(estimate.bytes, kEstimateHeadroom)) {
        // Memory pressure replaces tight_available only when the load is known and is at least 90
        // percent.
        const bool pressure = snapshot.pressure_known && snapshot.memory_load_percent >= kPressureLoad;
        set_verdict(preflight, PreflightOutcome::allow_with_warning, pressure ? kMemoryPressure : kTightAvailable);
      } else if (limited) {
        set_verdict(preflight, PreflightOutcome::allow_with_warning,
                    context_reason.empty() ? kExcessiveContext : context_reason);
      } else {
        set_verdict(preflight, PreflightOutcome::allow_with_warning, kShortSmokeNotACeiling);
      }
    } else if (above_profile) {
      set_verdict(preflight, PreflightOutcome::block, kExceedsDeviceProfile);
    } else {
      set_verdict(preflight, PreflightOutcome::allow_with_warning, kNoVerifiedEstimate);
    }
  } else {
    // Without a measured available figure, only the total counts. With an estimate, the total
    // decides between a warning and unknown; without one, a model above the profile blocks first.
    const bool trusted_total = snapshot.total_ram_bytes >= kUnmeasuredTrustedTotal;
    if (estimate.found) {
      set_verdict(preflight, trusted_total ? PreflightOutcome::allow_with_warning : PreflightOutcome::unknown,
                  kMeasurementUnknown);
    } else if (above_profile) {
      set_verdict(preflight, PreflightOutcome::block, kExceedsDeviceProfile);
    } else if (trusted_total) {
      set_verdict(preflight, PreflightOutcome::allow_with_warning, kNoVerifiedEstimate);
    } else {
      set_verdict(preflight, PreflightOutcome::unknown, kMeasurementUnknown);
    }
  }
  // The estimate recorded is the one for the final context, after any re-lookup at 2048.
  if (estimate.found) {
    preflight.estimate_bytes = estimate.bytes;
    preflight.estimate_kind = std::string(kEstimateKind);
  }
}

}  // namespace

std::string_view admission_message(std::string_view code) {
  for (const auto& row : kMessages) {
    if (row.code == code) return row.message;
  }
  return kMessages.front().message;
}

std::string_view admission_code(std::string_view code) {
  for (const auto& row : kMessages) {
    if (row.code == code) return row.code;
  }
  return kAdmitOk;
}

VerifiedEstimate verified_memory_estimate(std::string_view model_id, std::string_view quant, std::uint32_t context) {
  if (quant != kEstimatedQuant) return {};
  for (const auto& row : kEstimates) {
    // A context above the row's verified_context finds nothing, so the row verified to 2048 gives
    // no estimate for a 4096 request.
    if (row.model_id == model_id && context <= row.verified_context) return {.found = true, .bytes = row.bytes};
  }
  return {};
}

std::string_view preflight_outcome_text(PreflightOutcome outcome) {
  switch (outcome) {
    case PreflightOutcome::allow:
      return "ALLOW";
    case PreflightOutcome::allow_with_warning:
      return "ALLOW_WITH_WARNING";
    case PreflightOutcome::block:
      return "BLOCK";
    case PreflightOutcome::unknown:
      break;
  }
  // Falls through for unknown and for any value outside the four enumerators.
  return "UNKNOWN";
}

nlohmann::ordered_json serialize_preflight(const Preflight& preflight) {
  nlohmann::ordered_json out;
  out["outcome"] = preflight_outcome_text(preflight.outcome);
  out["profile"] = preflight.profile;
  out["reason"] = preflight.reason;
  out["message"] = preflight.message;
  out["launchContext"] = preflight.launch_context;
  out["contextLimited"] = preflight.context_limited;
  out["estimateBytes"] =
      preflight.estimate_bytes ? nlohmann::ordered_json(*preflight.estimate_bytes) : nlohmann::ordered_json(nullptr);
  out["estimateKind"] = preflight.estimate_kind;
  out["deviceGuidance"] = preflight.device_guidance;
  out["alternativeQuant"] =
      preflight.alternative_quant ? nlohmann::ordered_json(*preflight.alternative_quant) : nlohmann::ordered_json(nullptr);
  out["alternativeInstalled"] = preflight.alternative_installed;
  out["blocksActivation"] = preflight.blocks_activation;
  out["blocksDownload"] = preflight.blocks_download;
  return out;
}

Preflight admit_memory(const ResourceSnapshot& snapshot, const AdmissionRequest& request) {
  const int level = concurrency_level(snapshot);
  // The added quarter GiB shifts the profile boundary: a reported 15.8 GiB becomes 16.05, so a
  // min_ram_gb of 16 counts as within the profile.
  const double total_gib = static_cast<double>(snapshot.total_ram_bytes) / static_cast<double>(kGiB) + 0.25;
  Preflight preflight;
  preflight.profile = std::string(memory_profile_name(level));
  preflight.estimate_kind = "none";
  // Guidance is set for both roles, although only judge_chat uses the profile to block.
  preflight.device_guidance = request.min_ram_gb > total_gib ? "below_catalog_total" : "within_catalog_total";
  if (request.is_embedding) {
    judge_embedding(snapshot, request, level, preflight);
  } else {
    judge_chat(snapshot, request, level, total_gib, preflight);
  }
  return preflight;
}

Preflight preflight_model(const ResourceSnapshot& snapshot, const AdmissionRequest& request) {
  Preflight preflight = admit_memory(snapshot, request);
  // A plain allow returns at once; only blocked or warned verdicts go on to look for an
  // alternative.
  if (!preflight.blocks_activation && preflight.outcome != PreflightOutcome::allow_with_warning) return preflight;

  std::optional<std::string> first_admitted;
  for (const auto& alternative : request.alternatives) {
    // When the file's size is known, only strictly smaller alternatives are tried; when the size
    // is 0, every alternative is tried.
    if (request.file_size_bytes != 0 && alternative.size_bytes >= request.file_size_bytes) continue;
    AdmissionRequest smaller = request;
    smaller.quant = alternative.quant;
    smaller.file_size_bytes = alternative.size_bytes;
    smaller.min_ram_gb = alternative.min_ram_gb;
    // Each alternative is judged at the context the first verdict settled on, and with no
    // alternatives of its own.
    smaller.requested_context = preflight.launch_context;
    smaller.alternatives.clear();
    if (admit_memory(snapshot, smaller).blocks_activation) continue;
    // The first admitted installed file wins at once, whether the original verdict was blocked or
    // only warned.
    if (alternative.installed) {
      preflight.alternative_quant = alternative.quant;
      preflight.alternative_installed = true;
      return preflight;
    }
    // An uninstalled file is kept only when the original is blocked, so a warned verdict is
    // offered installed alternatives alone.
    if (preflight.blocks_activation && !first_admitted) first_admitted = alternative.quant;
  }
  if (first_admitted) {
    preflight.alternative_quant = std::move(first_admitted);
    preflight.alternative_installed = false;
  }
  // The original verdict is returned unchanged; only the alternative fields may have been set.
  return preflight;
}

}  // namespace orvek::models
