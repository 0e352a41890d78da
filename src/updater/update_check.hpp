// The update check: asks the endpoints in order for the manifest and compares its version
// with the running one. An endpoint that fails (transport, a status other than 200, a body
// over the limit, a manifest that does not read) is logged as a warning and the next one is
// asked; when every one fails the check fails with the last endpoint's reason.
#pragma once

#include <expected>
#include <optional>
#include <stop_token>
#include <string>

#include "net/http_client.hpp"
#include "updater/manifest.hpp"
#include "updater/semver.hpp"
#include "updater/updater_config.hpp"

namespace orvek::updater {

// The manifest when it offers a version of higher precedence than `current`, else nothing;
// or the failure's text.
std::expected<std::optional<Manifest>, std::string> check_for_update(const net::HttpClient& client,
                                                                     const UpdaterConfig& config,
                                                                     const SemVer& current,
                                                                     std::stop_token stop = {});

}  // namespace orvek::updater
