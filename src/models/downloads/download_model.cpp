#include "models/downloads/download_model.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/file_ops.hpp"
#include "core/text.hpp"
#include "core/unique_fd.hpp"
#include "models/catalog/model_keys.hpp"
#include "models/downloads/digest.hpp"

namespace orvek::models {

namespace {

namespace fs = std::filesystem;

// What the download needs of the catalogue, copied out under its read lock.
struct CatalogEntry {
  ModelKind kind = ModelKind::chat;
  std::string url;
  std::uint64_t size_bytes = 0;
  std::string sha256;  // empty when the catalogue gives none
};

Result<CatalogEntry> look_up(const CatalogSlot& catalog, std::string_view model_id, std::string_view quant) {
  auto current = catalog.read();
  if (const CatalogModel* model = find_catalog_model(current->models, model_id)) {
    for (const ModelFile& file : model->files) {
      if (file.quant == quant) return CatalogEntry{model->kind, file.url, file.size_bytes, file.sha256.value_or("")};
    }
  }
  return std::unexpected(coded_error(kNotFoundCode, make_model_key(model_id, quant)));
}

// The part file's length, links followed; none when its metadata cannot be read.
std::optional<std::uint64_t> part_file_length(const fs::path& part) {
  struct stat info{};
  if (::stat(part.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

// True when a 206's Content-Range ("bytes FIRST-LAST/TOTAL") starts at `offset`.
bool resumes_at(const net::HttpResponseHead& head, std::uint64_t offset) {
  const auto range = head.header("Content-Range");
  if (!range) return false;
  std::string_view text = trim_unicode_whitespace(*range);
  constexpr std::string_view kUnit = "bytes ";
  if (text.size() < kUnit.size() || ascii_lowercase(text.substr(0, kUnit.size())) != kUnit) return false;
  text.remove_prefix(kUnit.size());
  std::uint64_t first = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), first);
  return error == std::errc() && end != text.data() && end != text.data() + text.size() && *end == '-' &&
         first == offset;
}

Status close_part_file(UniqueFd& file) {
  if (file.close() != 0) return std::unexpected(io_error_from_errno(errno));
  return {};
}

// Requests the file (from `resume_offset` on when above 0) and streams the body into the
// part file, sending the body's progress events.
Status fetch_body(const DownloadContext& context, const CatalogEntry& entry, const fs::path& part,
                  std::uint64_t resume_offset, std::stop_token stop, const DownloadEventSink& send) {
  net::HttpRequest request;
  request.url = entry.url;
  if (resume_offset > 0) request.headers.push_back({"Range", fmt::format("bytes={}-", resume_offset)});

  std::optional<CommandError> failure;
  bool oversize = false;
  UniqueFd file;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  std::optional<std::uint64_t> announced;  // the body's own length, when the answer gave it
  std::uint64_t received = 0;
  bool body_started = false;
  ProgressThrottle throttle(context.clock);

  const auto on_head = [&](const net::HttpResponseHead& head) {
    if (auto success = net::require_success(head); !success) {
      failure = std::move(success.error());
      return false;
    }
    // 206 continues the part file; any other answer is the whole file.
    const bool continues = head.status == 206;
    if (continues && !resumes_at(head, resume_offset)) {
      failure = http_error(std::string(kWrongOffsetMessage));
      return false;
    }
    const std::uint64_t offset = continues ? resume_offset : 0;
    total = head.content_length ? offset + *head.content_length : entry.size_bytes;
    const int mode = continues ? O_APPEND : O_TRUNC;
    file = UniqueFd(::open(part.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | mode, 0644));
    if (!file.valid()) {
      failure = io_error_from_errno(errno);
      return false;
    }
    announced = head.content_length;
    downloaded = offset;
    throttle.start(offset);
    body_started = true;
    send(DownloadProgress{downloaded, total, 0.0});
    return true;
  };
  const auto on_data = [&](std::string_view piece) {
    if (entry.size_bytes > 0 && piece.size() > entry.size_bytes - downloaded) {
      failure = http_error(std::string(kOversizeMessage));
      oversize = true;
      return false;
    }
    if (auto written = write_all(file.get(), piece); !written) {
      failure = std::move(written.error());
      return false;
    }
    downloaded += piece.size();
    received += piece.size();
    if (auto rate = throttle.on_chunk(downloaded)) send(DownloadProgress{downloaded, total, *rate});
    return true;
  };

  auto ended = context.http.stream(request, on_head, on_data, stop);
  if (oversize) {
    file = UniqueFd();
    std::error_code ignored;
    fs::remove(part, ignored);
  }
  if (failure) return std::unexpected(std::move(*failure));
  const bool cut_short = body_started && ((announced && received < *announced) ||
                                          (entry.size_bytes > 0 && downloaded < entry.size_bytes));
  if (!ended) {
    if (cut_short) return std::unexpected(http_error(std::string(kEarlyEndMessage)));
    return std::unexpected(std::move(ended.error()));
  }
  if (ended->stopped) {
    if (auto closed = close_part_file(file); !closed) return closed;
    return std::unexpected(coded_error(kCancelledCode, std::string(kDownloadCancelledMessage)));
  }
  if (auto closed = close_part_file(file); !closed) return closed;
  if (cut_short) return std::unexpected(http_error(std::string(kEarlyEndMessage)));
  send(DownloadProgress{downloaded, total, 0.0});
  return {};
}

// Steps after the registration: resume or fetch, verify, rename into place.
Status fetch_and_install(const DownloadContext& context, const CatalogEntry& entry, std::string_view key,
                         std::stop_token stop, const DownloadEventSink& send) {
  const auto model_path = model_file_name(context.models_dir, key);
  const auto part = partial_file_name(context.models_dir, key);
  if (!model_path || !part) return std::unexpected(coded_error(kNotFoundCode, std::string(key)));

  std::optional<std::uint64_t> kept = part_file_length(*part);
  if (kept && *kept > entry.size_bytes) {
    std::error_code failure;
    fs::remove(*part, failure);
    if (failure) return std::unexpected(io_error(failure));
    kept.reset();
  }
  // A part file as long as the catalogue's size is complete; without one there is
  // nothing to finish, even when the catalogue gives the size as 0.
  if (!kept || *kept < entry.size_bytes) {
    if (auto fetched = fetch_body(context, entry, *part, kept.value_or(0), stop, send); !fetched) return fetched;
  }

  if (!entry.sha256.empty()) {
    send(DownloadVerifying{});
    auto digest = file_sha256_hex(*part);
    if (!digest) return std::unexpected(std::move(digest.error()));
    if (!digests_match(*digest, entry.sha256)) {
      std::error_code ignored;
      fs::remove(*part, ignored);
      return std::unexpected(coded_error(kChecksumCode, std::string(kChecksumMessage)));
    }
  }

  // The bytes reach the disk before the name does, so a power cut never leaves a model
  // file listed as installed that holds less than what was verified. The directory's sync
  // only makes the new name last; the file is whole under either name, so its failure
  // changes nothing.
  if (auto synced = context.sync(*part); !synced) return synced;
  std::error_code failure;
  fs::rename(*part, *model_path, failure);
  if (failure) return std::unexpected(io_error(failure));
  static_cast<void>(context.sync(context.models_dir));
  return {};
}

}  // namespace

Result<std::string> download_model(const DownloadContext& context, std::string_view model_id,
                                   std::string_view quant, const DownloadEventSink& send) {
  auto entry = look_up(context.catalog, model_id, quant);
  if (!entry) return std::unexpected(std::move(entry.error()));
  std::string key = make_model_key(model_id, quant);

  if (model_file_exists(context.models_dir, context.models_read_dir, key)) {
    send(DownloadDone{key});
    return key;
  }

  auto guard = register_job(context.registry, key);
  if (!guard) return std::unexpected(coded_error(kBusyCode, std::string(kDownloadBusyMessage)));
  Status installed = fetch_and_install(context, *entry, key, guard->token(), send);
  // Released before the last event, so the page may start the same key again on seeing it.
  release_job(*guard);

  if (!installed) {
    if (has_code(installed.error(), kCancelledCode)) {
      send(DownloadCancelled{});
    } else {
      send(DownloadFailed{error_display(installed.error())});
    }
    return std::unexpected(std::move(installed.error()));
  }

  const std::string_view setting = entry->kind == ModelKind::chat ? kActiveModelSetting : kEmbeddingModelSetting;
  if (context.settings.read(setting).empty()) {
    if (auto written = context.settings.write(setting, key); !written) return std::unexpected(std::move(written.error()));
  }
  if (entry->kind == ModelKind::embedding && context.start_embedding_pass) context.start_embedding_pass();
  send(DownloadDone{key});
  return key;
}

}  // namespace orvek::models
