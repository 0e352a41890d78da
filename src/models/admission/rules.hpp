// The memory admission's verdict on one model file, as pure functions of a resource
// snapshot and a request, and the sentences the user is shown for its reason codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/catalog/installed_models.hpp"
#include "models/resources/snapshot.hpp"

namespace orvek::models {

// Reason codes: the first eleven come from admit_memory, the last three from its callers.
inline constexpr std::string_view kAdmitOk = "ok";
inline constexpr std::string_view kInsufficientMemory = "insufficient_memory";
inline constexpr std::string_view kExceedsDeviceProfile = "exceeds_device_profile";
inline constexpr std::string_view kExcessiveContext = "excessive_context";
inline constexpr std::string_view kContextExceedsModel = "context_exceeds_model";
inline constexpr std::string_view kMeasurementUnknown = "measurement_unknown";
inline constexpr std::string_view kTightAvailable = "tight_available";
inline constexpr std::string_view kMemoryPressure = "memory_pressure";
inline constexpr std::string_view kNoVerifiedEstimate = "no_verified_estimate";
inline constexpr std::string_view kShortSmokeNotACeiling = "short_smoke_not_a_ceiling";
inline constexpr std::string_view kEmbeddingBusy = "embedding_busy";
inline constexpr std::string_view kEmbeddingDeferred = "embedding_deferred";
inline constexpr std::string_view kSessionMemory = "session_memory";
inline constexpr std::string_view kProcessCleanupFailed = "process_cleanup_failed";

// The user's sentence for a reason code; an unknown code gets "The model can start.".
std::string_view admission_message(std::string_view code);

// The constant above equal to `code` (a coded error keeps only such a constant); "ok" for
// an unknown code.
std::string_view admission_code(std::string_view code);

// The measured working set of the few models that have one, valid up to a context.
struct VerifiedEstimate {
  bool found = false;
  std::uint64_t bytes = 0;
};
VerifiedEstimate verified_memory_estimate(std::string_view model_id, std::string_view quant, std::uint32_t context);

struct AdmissionRequest {
  std::string model_id;
  std::string quant;
  std::vector<AlternativeFile> alternatives;  // the model's other files, catalogue order
  std::uint64_t file_size_bytes = 0;          // 0: unknown
  double min_ram_gb = 0.0;                    // 0: unknown
  std::uint32_t context_length = 0;           // 0: no known limit
  std::uint32_t requested_context = 0;        // 0 counts as 4096
  bool is_embedding = false;
};

enum class PreflightOutcome { allow, allow_with_warning, block, unknown };
std::string_view preflight_outcome_text(PreflightOutcome outcome);  // "ALLOW", ...

struct Preflight {
  PreflightOutcome outcome = PreflightOutcome::unknown;
  std::string profile;
  std::string reason;  // one of the codes above
  std::string message;
  std::uint32_t launch_context = 0;
  bool context_limited = false;
  std::optional<std::uint64_t> estimate_bytes;
  std::string estimate_kind;    // "short_smoke_working_set" or "none"
  std::string device_guidance;  // "below_catalog_total" or "within_catalog_total"
  std::optional<std::string> alternative_quant;
  bool alternative_installed = false;
  bool blocks_activation = false;
  bool blocks_download = false;
};

// Every field under its camelCase key in declaration order, absent values as null.
nlohmann::ordered_json serialize_preflight(const Preflight& preflight);

// The verdict on the requested file alone.
Preflight admit_memory(const ResourceSnapshot& snapshot, const AdmissionRequest& request);

// admit_memory, and when the file is blocked or only warned about, a smaller file of the
// same model that would be admitted (an installed one first).
Preflight preflight_model(const ResourceSnapshot& snapshot, const AdmissionRequest& request);

}  // namespace orvek::models
