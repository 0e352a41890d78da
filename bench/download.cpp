// A model download through download_model (resume bookkeeping, progress events, the
// SHA-256 check and the rename) against `curl -o` followed by `sha256sum` of the same file
// from the same loopback server in the same run. Prints the ratio of the best times
// (target: at most 1.1).
//
//   build/bench/download [MiB] [rounds]   (default: 512 MiB, 3 rounds)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "models/downloads/digest.hpp"
#include "models/downloads/download_model.hpp"
#include "support/http_fixture.hpp"
#include "support/temp_dir.hpp"

#include "timing.hpp"

namespace {

namespace fs = std::filesystem;

// An xorshift generator with a fixed seed gives the same bytes on every run, 8 at a time. Any
// remainder below 8 bytes stays zero, but sizes built from whole MiB never leave one.
std::string file_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  for (std::size_t at = 0; at + 8 <= size; at += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(bytes.data() + at, &state, 8);
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  // For example, the default of 512 MiB is 536,870,912 bytes; a size of 0 serves an empty body.
  const std::size_t size = mib << 20;

  orvek::test::TempDir dir;
  const std::string body = file_bytes(size);
  {
    // The file is written only so file_sha256_hex can compute the expected digest; it is removed
    // right after, and the server serves `body` from memory.
    std::ofstream(dir.path() / "source", std::ios::binary).write(body.data(), static_cast<std::streamsize>(size));
  }
  const std::string digest = orvek::models::file_sha256_hex(dir.path() / "source").value();
  fs::remove(dir.path() / "source");

  orvek::test::HttpFixture server;
  server.route("/model.gguf", orvek::test::FixtureReply{.body = body});
  const std::string url = server.url("/model.gguf");

  orvek::models::Catalog catalog;
  orvek::models::CatalogModel model;
  model.id = "bench";
  // The size and SHA-256 given here are what download_model checks the downloaded file against.
  model.files.push_back({.quant = "Q8_0", .url = url, .size_bytes = size, .sha256 = digest, .min_ram_gb = 1});
  catalog.models.push_back(std::move(model));
  orvek::models::CatalogSlot slot(std::move(catalog));
  orvek::net::HttpClient client;
  orvek::DownloadRegistry registry;
  const fs::path models_dir = dir.path() / "models";
  fs::create_directories(models_dir);

  // If `rounds` is 0, no round runs, both times stay at 1e9, and the printed ratio is 1.
  double best_ours = 1e9;
  double best_baseline = 1e9;
  for (int round = 0; round < rounds; ++round) {
    const fs::path baseline_file = dir.path() / "baseline.gguf";
    auto start = Clock::now();
    // The && makes the exit status nonzero if either step fails. The sha256sum output is
    // discarded, so only the hashing enters the time.
    const std::string command = fmt::format("curl -s -o '{}' '{}' && sha256sum '{}' > /dev/null",
                                            baseline_file.string(), url, baseline_file.string());
    if (std::system(command.c_str()) != 0) {
      fmt::print(stderr, "curl or sha256sum failed\n");
      return 1;
    }
    const double baseline = seconds_since(start);
    best_baseline = std::min(best_baseline, baseline);
    // The baseline file is removed after its time is taken, so removal is not counted.
    fs::remove(baseline_file);

    // The settings read returns "chosen" for any key, the write accepts everything, and the
    // embedding pass does nothing, which keeps the timed call to the download itself.
    orvek::models::DownloadContext context{
        .catalog = slot,
        .http = client,
        .registry = registry,
        .models_dir = models_dir,
        .models_read_dir = std::nullopt,
        .settings = {.read = [](std::string_view) { return std::string("chosen"); },
                     .write = [](std::string_view, std::string_view) -> orvek::Status { return {}; }},
        .start_embedding_pass = [] {},
    };
    start = Clock::now();
    auto key = orvek::models::download_model(context, "bench", "Q8_0", [](const orvek::models::DownloadEvent&) {});
    // The time is taken before the result is checked, but it is kept only when the download
    // succeeded.
    const double ours = seconds_since(start);
    if (!key) {
      fmt::print(stderr, "download failed: {}\n", orvek::error_display(key.error()));
      return 1;
    }
    best_ours = std::min(best_ours, ours);
    // The downloaded model is removed so that the next round downloads it again instead of finding
    // it already present.
    fs::remove(models_dir / (*key + ".gguf"));
    fmt::print("round {}: download_model {:.3f} s, curl + sha256sum {:.3f} s\n", round + 1, ours, baseline);
  }
  fmt::print("{} MiB: download_model {:.3f} s, curl -o + sha256sum {:.3f} s, ratio {:.3f} (target <= 1.1)\n", mib,
             best_ours, best_baseline, best_ours / best_baseline);
  return 0;
}
