// The codes and messages of the GPU engine installation, defined once.
#pragma once

#include <string_view>

namespace orvek::models {

// Sent when the Vulkan probe reports only the CPU backend.
inline constexpr std::string_view kGpuUnavailableCode = "gpu_unavailable";
// Shared by every failed integrity check: digest, listing, extraction, server lookup and
// replacement.
inline constexpr std::string_view kEngineIntegrityCode = "engine_integrity";
// Returned while another installation holds the process-wide install lock.
inline constexpr std::string_view kInstallBusyCode = "busy";

inline constexpr std::string_view kGpuUnavailableMessage = "this computer has no optional GPU engine";
// Answered as "busy: a GPU engine installation is already running".
inline constexpr std::string_view kInstallBusyMessage = "a GPU engine installation is already running";
// The braces receive the asset file name in trusted_engine_digest.
inline constexpr std::string_view kNoTrustedDigestMessage = "no trusted SHA-256 for {}";
// Used both for an announced length over the limit and for a counted total over it.
inline constexpr std::string_view kArchiveTooLargeMessage = "engine archive exceeds the size limit";
// The braces receive the system error text for the errno value from hashing.
inline constexpr std::string_view kCannotHashMessage = "could not hash the engine archive: {}";
inline constexpr std::string_view kDigestMismatchMessage = "downloaded engine archive did not match the trusted SHA-256";
inline constexpr std::string_view kCannotListMessage = "could not list the engine archive";
inline constexpr std::string_view kUnsafeEntryMessage = "archive entry escapes the install directory";
inline constexpr std::string_view kArchiveLinkMessage = "archive contains a symbolic link";
inline constexpr std::string_view kCannotExtractMessage = "could not extract the engine archive";
inline constexpr std::string_view kExtractedLinkMessage = "extracted engine contains a symbolic link";
inline constexpr std::string_view kExtractedOutsideMessage = "extracted file is outside the staging directory";
// The first braces receive the executable name, the second the asset name.
inline constexpr std::string_view kServerNotFoundMessage = "{} not found in {}";
inline constexpr std::string_view kServerOutsideMessage = "extracted llama-server is outside the staging directory";
inline constexpr std::string_view kServerNoParentMessage = "llama-server has no parent directory";
// Returned when the engine directory path has an empty file name, as with a path ending in a
// slash.
inline constexpr std::string_view kEngineDirNoNameMessage = "engine directory has no name";
inline constexpr std::string_view kReplacementMissingServerMessage = "replacement engine is missing llama-server";
inline constexpr std::string_view kCannotPreserveMessage = "could not preserve the installed engine";
// The braces receive the message of the failed rename's error code.
inline constexpr std::string_view kCannotReplaceMessage = "could not replace the engine: {}";

}  // namespace orvek::models
