// What the download tests share: a catalogue whose files live on a loopback fixture, a
// model directory in a temporary folder, settings in memory, and the events a download
// sent, recorded in order.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "models/downloads/download_model.hpp"
#include "support/files.hpp"
#include "support/http_fixture.hpp"
#include "support/temp_dir.hpp"

namespace orvek::test {

// Deterministic bytes that differ at every offset, so a misplaced slice shows.
inline std::string model_bytes(std::size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  // Each seed gives its own starting state. Each byte advances the state by a multiply-and-add and
  // takes its top eight bits, so the same size and seed always give the same bytes.
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

inline std::optional<std::uint64_t> file_length(const std::filesystem::path& path) {
  struct stat info{};
  // stat follows links. A path it cannot stat, such as a missing file, gives nullopt.
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

// Events as the page gets them, in order; safe to read while a download runs elsewhere.
class EventLog {
 public:
  models::DownloadEventSink sink() {
    // The sink captures this, so the log must outlive every download sending into it. The lock
    // lets a download on another thread append while the test reads.
    return [this](const models::DownloadEvent& event) {
      std::lock_guard hold(mutex_);
      events_.push_back(models::serialize_download_event(event));
    };
  }
  std::vector<nlohmann::ordered_json> events() const {
    // Returns a copy taken under the lock, so callers can iterate while events keep arriving.
    std::lock_guard hold(mutex_);
    return events_;
  }
  std::vector<std::string> types() const {
    std::vector<std::string> names;
    // Names come from one snapshot, so they stay consistent even while a download runs.
    for (const auto& event : events()) names.push_back(event["type"]);
    return names;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<nlohmann::ordered_json> events_;
};

class DownloadRig : public ::testing::Test {
 protected:
  static constexpr const char* kChatId = "tiny-chat";
  static constexpr const char* kEmbedId = "tiny-embed";
  static constexpr const char* kQuant = "Q4_K_M";
  // kChatKey is kChatId and kQuant joined by '@', the form of the keys downloads return.
  static constexpr const char* kChatKey = "tiny-chat@Q4_K_M";

  // Members are built before this body runs, so dir_ already exists when the models directory is
  // created inside it.
  DownloadRig() { std::filesystem::create_directories(models_dir()); }

  std::filesystem::path models_dir() const { return dir_.path() / "models"; }
  std::filesystem::path model_file(const std::string& key = kChatKey) const { return models_dir() / (key + ".gguf"); }
  std::filesystem::path part_file(const std::string& key = kChatKey) const {
    return models_dir() / (key + ".gguf.part");
  }

  // Serves `body` at /<name> and lists it in the catalogue under `model_id`@Q4_K_M.
  void offer(const std::string& model_id, models::ModelKind kind, const std::string& body,
             std::optional<std::string> sha256, std::optional<std::uint64_t> catalogue_size = std::nullopt) {
    // catalogue_size lets a test list a size other than the body's, as the 416 and oversized-body
    // tests do. Each call appends an entry, so offering an id twice lists it twice.
    models::CatalogModel model;
    model.id = model_id;
    model.kind = kind;
    model.name = model_id;
    model.files.push_back(models::ModelFile{.quant = kQuant,
                                            .url = server_.url("/" + model_id + ".gguf"),
                                            .size_bytes = catalogue_size.value_or(body.size()),
                                            .sha256 = std::move(sha256),
                                            .min_ram_gb = 1.0});
    catalog_.write()->models.push_back(std::move(model));
    // Files are served with ranges on by default; tests reroute to change the reply.
    server_.route("/" + model_id + ".gguf", FixtureReply{.body = body, .ranges = true});
  }

  models::DownloadContext context() {
    // Each call builds a fresh context over the same fixtures, so a hook replaced on a copy
    // affects only that call.
    return models::DownloadContext{
        .catalog = catalog_,
        .http = client_,
        .registry = registry_,
        .models_dir = models_dir(),
        .models_read_dir = read_dir_,
        .settings = {.read = [this](std::string_view key) {
                       std::lock_guard hold(settings_mutex_);
                       auto found = settings_.find(std::string(key));
                       // A missing key reads as an empty string.
                       return found == settings_.end() ? std::string() : found->second;
                     },
                     .write = [this](std::string_view key, std::string_view value) -> Status {
                       // Checked before taking the lock; a failed write leaves settings unchanged.
                       if (failing_write_) return std::unexpected(coded_error("database_busy", "the database is being restored"));
                       std::lock_guard hold(settings_mutex_);
                       settings_[std::string(key)] = std::string(value);
                       return {};
                     }},
        .start_embedding_pass = [this] { ++embedding_passes_; },
        .clock = [this] { return now_; },
    };
  }

  Result<std::string> download(const std::string& model_id = kChatId) {
    return models::download_model(context(), model_id, kQuant, log_.sink());
  }

  std::optional<std::string> range_header(std::size_t request = 0) const {
    auto requests = server_.requests();
    // A marker string instead of nullopt keeps a missing request from passing as a request without
    // a Range header.
    if (request >= requests.size()) return std::string("<no request>");
    return requests[request].header("Range");
  }

  TempDir dir_;
  HttpFixture server_;
  net::HttpClient client_;
  models::CatalogSlot catalog_;
  DownloadRegistry registry_;
  std::optional<std::filesystem::path> read_dir_;
  std::mutex settings_mutex_;
  std::map<std::string, std::string> settings_;
  bool failing_write_ = false;
  int embedding_passes_ = 0;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  EventLog log_;
};

}  // namespace orvek::test
