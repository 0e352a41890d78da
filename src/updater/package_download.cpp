/*
 * Downloads an update package over https into a new staged file in `directory`, reporting Started,
 * Progress and Finished events through `on_event`. The head handler refuses any status other than
 * 200 and any declared length above the package limit. The data handler counts the bytes received,
 * enforces the same limit even when no length was declared, and writes each piece to the staged
 * file. After the stream ends, the result is checked in this order: transport error, handler
 * refusal, cancellation, then a short body.
 */
#include "updater/package_download.hpp"

#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "core/file_ops.hpp"

namespace orvek::updater {

std::expected<StagedFile, std::string> download_package(const net::HttpClient& client, const UpdaterConfig& config,
                                                        const std::string& url,
                                                        const std::filesystem::path& directory,
                                                        const UpdateEventSink& on_event, std::stop_token stop) {
  // The staged file is created before any network request, so a directory that cannot be used
  // fails without downloading.
  auto staged = StagedFile::create(directory);
  if (!staged) return std::unexpected(staged.error());

  net::HttpRequest request;
  request.url = url;
  request.https_only = true;
  request.max_redirects = config.max_redirects;
  request.connect_timeout = config.connect_timeout;
  request.low_speed = config.download_low_speed;
  request.ca_file = config.ca_file;

  // Set by a handler just before it returns false to stop the transfer.
  std::optional<std::string> refusal;  // why a handler stopped the transfer
  std::uint64_t received = 0;
  // Refusing on a declared length checks the limit before any body bytes are written.
  const auto on_head = [&](const net::HttpResponseHead& head) {
    if (head.status != 200) {
      refusal = fmt::format("the update package download answered status {}", head.status);
      return false;
    }
    if (head.content_length && *head.content_length > config.package_limit) {
      refusal = fmt::format("the update package is larger than {} bytes", config.package_limit);
      return false;
    }
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    if (head.content_length) data["contentLength"] = *head.content_length;
    on_event({{"event", "Started"}, {"data", std::move(data)}});
    return true;
  };
  const auto on_data = [&](std::string_view piece) {
    received += piece.size();
    // With a limit of 100 bytes, pieces of 60 and 50 bytes fail on the second piece, so at most
    // the first 60 bytes reach the file.
    if (received > config.package_limit) {
      refusal = fmt::format("the update package is larger than {} bytes", config.package_limit);
      return false;
    }
    if (auto written = write_all(staged->fd(), piece); !written) {
      refusal = "cannot write the update file: " + error_display(written.error());
      return false;
    }
    on_event({{"event", "Progress"}, {"data", {{"chunkLength", piece.size()}}}});
    return true;
  };

  auto ended = client.stream(request, on_head, on_data, stop);
  if (!ended) return std::unexpected("the update package download failed: " + error_display(ended.error()));
  // The refusal is checked before `stopped`, so when a handler ended the transfer its own reason
  // is what the caller sees.
  if (refusal) return std::unexpected(*refusal);
  if (ended->stopped) return std::unexpected(std::string("the update package download was cancelled"));
  // A declared length of 1000 bytes with 900 received counts as an early end; with no declared
  // length this check is skipped.
  if (ended->head.content_length && received != *ended->head.content_length) {
    return std::unexpected(std::string("the update package download ended early"));
  }
  // Finished is sent only after every check above has passed.
  on_event({{"event", "Finished"}});
  return std::move(*staged);
}

}  // namespace orvek::updater
