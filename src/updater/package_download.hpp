// Downloading the package into a staged file beside the executable, reporting its progress
// as update events:
//   {"event":"Started","data":{"contentLength":N}}  (no key without a declared length)
//   {"event":"Progress","data":{"chunkLength":n}}   (one per piece written)
//   {"event":"Finished"}                            (once every byte has arrived)
// https only (also after redirects), status 200 only, a package larger than the config's
// limit refused, a transfer slower than its low-speed limit abandoned, a body shorter than
// its declared length a failure.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "net/http_client.hpp"
#include "updater/staged_file.hpp"
#include "updater/updater_config.hpp"

namespace orvek::updater {

using UpdateEventSink = std::function<void(nlohmann::ordered_json event)>;

// The staged file is created in `directory` before any request (an unwritable directory
// fails first); on failure it is deleted and the failure's text returned.
std::expected<StagedFile, std::string> download_package(const net::HttpClient& client, const UpdaterConfig& config,
                                                        const std::string& url,
                                                        const std::filesystem::path& directory,
                                                        const UpdateEventSink& on_event, std::stop_token stop = {});

}  // namespace orvek::updater
