// The messages a model download sends on its channel, each a JSON object whose first key
// "type" names the variant.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace orvek::models {

struct DownloadProgress {
  std::uint64_t downloaded = 0;  // bytes in the part file
  std::uint64_t total = 0;       // expected size of the whole file
  double bytes_per_sec = 0.0;    // mean rate of this attempt
};
struct DownloadVerifying {};
struct DownloadDone {
  std::string key;
};
struct DownloadFailed {
  std::string message;  // the display text of the error the command returns
};
struct DownloadCancelled {};

using DownloadEvent = std::variant<DownloadProgress, DownloadVerifying, DownloadDone, DownloadFailed, DownloadCancelled>;

// Where a download posts its events. Posting never fails the download: an event the page
// can no longer receive is dropped.
using DownloadEventSink = std::function<void(const DownloadEvent&)>;

// {"type":"progress","downloaded","total","bytesPerSec"}, {"type":"verifying"},
// {"type":"done","key"}, {"type":"error","message"}, {"type":"cancelled"}.
nlohmann::ordered_json serialize_download_event(const DownloadEvent& event);

}  // namespace orvek::models
