// `download_model`: installs one file of the model catalogue under its model key.
//
// The file is fetched into "<key>.gguf.part" in the writable model directory, resumed from
// what an earlier attempt left there ("Range: bytes=N-"), checked against the catalogue's
// SHA-256 when it gives one, flushed to disk and renamed to "<key>.gguf". Progress goes to
// the event sink.
// At most one download per key runs at a time, registered in the download registry, where
// `cancel_download` reaches it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/file_ops.hpp"
#include "core/job_registry.hpp"
#include "models/catalog/store.hpp"
#include "models/downloads/event.hpp"
#include "models/downloads/model_choice_settings.hpp"
#include "models/downloads/progress.hpp"
#include "net/http_client.hpp"

namespace orvek::models {

inline constexpr std::string_view kNotFoundCode = "not_found";
inline constexpr std::string_view kBusyCode = "busy";
inline constexpr std::string_view kDownloadBusyMessage = "download already running";
inline constexpr std::string_view kCancelledCode = "cancelled";
inline constexpr std::string_view kDownloadCancelledMessage = "download cancelled";
inline constexpr std::string_view kChecksumCode = "checksum";
inline constexpr std::string_view kChecksumMessage = "downloaded file is corrupted, please try again";
// A body that ended before the catalogue's size (or its own announced length): the part
// file is kept for a resume.
inline constexpr std::string_view kEarlyEndMessage = "the download ended before the whole file arrived";
// A body that would make the part file larger than the catalogue's size: the part file goes.
inline constexpr std::string_view kOversizeMessage = "the download is larger than the catalogue says";
// A 206 whose Content-Range does not start where the request asked.
inline constexpr std::string_view kWrongOffsetMessage = "the server resumed at the wrong offset";

// What a download reads and writes of the application.
struct DownloadContext {
  const CatalogSlot& catalog;
  const net::HttpClient& http;
  DownloadRegistry& registry;
  std::filesystem::path models_dir;                      // written
  std::optional<std::filesystem::path> models_read_dir;  // only looked into
  ModelChoiceSettings settings;
  // Starts the background embedding pass without waiting for it; called after an
  // embedding model was installed.
  std::function<void()> start_embedding_pass;
  SteadyClock clock = [] { return std::chrono::steady_clock::now(); };
  // Flushes the finished part file before its rename and the model directory after it.
  std::function<Status(const std::filesystem::path&)> sync = sync_path;
};

// The catalogue's `sizeBytes` S, when above 0, is the whole file's size: a body that would
// grow the part file beyond S, or that ends short of it, fails with code `http`. A 206 must
// carry a Content-Range that starts at the requested offset.
//
// The model key, after a completed download or when the model was already installed; the
// same error as the `error` event otherwise (`cancelled` after a `cancelled` event). A
// refusal before the download registered (`not_found` for an unknown model or quant,
// `busy`) sends no event, nor does a failed setting write after the file was installed.
Result<std::string> download_model(const DownloadContext& context, std::string_view model_id,
                                   std::string_view quant, const DownloadEventSink& send);

}  // namespace orvek::models
