/*
 * Drives install_gpu_engine_with against a local HTTP fixture that serves a packed release
 * archive. The tests check when requests are made, what ends up in the engine directory and which
 * location the supervisor publishes. Each test builds a profile with a CPU build under resources,
 * a supervisor that starts on that build, and the archive, and install() assembles the options
 * with the digests under test. Failing cases call expect_untouched, which checks the installed
 * server, the supervisor's location and published state, the staging directories and the backup
 * directory.
 */
#include "models/gpu_install/install.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "models/engine/location.hpp"
#include "models/gpu_install/engine_hashes.hpp"
#include "models/gpu_install/gpu_install_rig.hpp"
#include "net/http_client.hpp"
#include "support/eventually.hpp"
#include "support/http_fixture.hpp"
#include "support/temp_dir.hpp"

namespace orvek::models {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kArchivePath = "/releases/llama-b11905-bin-ubuntu-vulkan-x64.tar.gz";
// The text the VERSION file must hold, after trimming, for a build in place to count as installed.
constexpr const char* kVersion = "b11905-vulkan-linux-x64";

// digest_of sends the digest in upper case, so every install also exercises the case-insensitive
// comparison.
std::string uppercase(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

class InstallGpuEngine : public ::testing::Test {
 protected:
  // The supervisor starts on resource_build_ with the CPU backend, which is the state
  // expect_untouched requires after a failure.
  InstallGpuEngine() {
    test::write_file(resource_build_, "cpu build");
    fs::create_directories(root_ / "logs");
    supervisor_ = std::make_unique<EngineSupervisor>(root_ / "logs", std::make_shared<net::HttpClient>(),
                                                     resource_build_);
    test::release_tree(temp_.path() / "release");
    test::pack(temp_.path() / "release", archive_, {"build"});
  }

  // The installation as the command runs it, against the fixture and the given digests.
  GpuEngineInstall install(nlohmann::json digests, EngineBackend gpu = EngineBackend::vulkan) const {
    return GpuEngineInstall{.archive_url = fixture_.url(kArchivePath),
                            .trusted_digests = std::move(digests),
                            .gpu = gpu,
                            .engine_dir = engine_dir_,
                            .caches_dir = caches_};
  }
  // The manifest is keyed by the asset name, just as the compiled-in one is.
  nlohmann::json digest_of(const fs::path& archive) const {
    return nlohmann::json{{gpu_engine_asset_name(), uppercase(test::sha256_of(archive))}};
  }
  void serve_archive(const fs::path& archive) {
    fixture_.route(kArchivePath, test::FixtureReply{.body = test::read_file(archive)});
  }
  void place_installed_build(const std::string& version) {
    test::write_file(engine_dir_ / "llama-server", "installed build");
    test::write_file(engine_dir_ / "VERSION", version);
  }
  // A missing caches directory counts as having no staging directories.
  std::vector<fs::path> staging_dirs() const {
    std::vector<fs::path> found;
    if (!fs::exists(caches_)) return found;
    for (const auto& entry : fs::directory_iterator(caches_)) {
      if (entry.path().filename().string().starts_with("orvek-engine-")) found.push_back(entry.path());
    }
    return found;
  }
  // What a failed installation must leave as it was.
  void expect_untouched(const std::string& server_text) {
    EXPECT_EQ(test::read_file(engine_dir_ / "llama-server"), server_text);
    EXPECT_EQ(supervisor_->location().executable, resource_build_);
    EXPECT_EQ(supervisor_->location().backend, EngineBackend::cpu);
    EXPECT_FALSE(supervisor_->located().current());
    EXPECT_TRUE(staging_dirs().empty());
    EXPECT_FALSE(fs::exists(root_ / ".engine.backup"));
  }

  test::TempDir temp_;
  test::HttpFixture fixture_;
  fs::path root_ = temp_.path() / "profile";
  fs::path engine_dir_ = root_ / "engine";
  fs::path caches_ = root_ / "caches";
  fs::path resource_build_ = temp_.path() / "resources" / "llama-server";
  fs::path archive_ = temp_.path() / "llama-b11905-bin-ubuntu-vulkan-x64.tar.gz";
  std::unique_ptr<EngineSupervisor> supervisor_;
};

void expect_error(const Result<nlohmann::ordered_json>& result, std::string_view code, const std::string& display) {
  // result->dump() is streamed only when the assertion fails, which is exactly when the result
  // holds a value.
  ASSERT_FALSE(result.has_value()) << result->dump();
  EXPECT_EQ(error_code(result.error()), code);
  EXPECT_EQ(error_display(result.error()), display);
}

// Even with a matching build in place and the archive served, a CPU backend is refused before any
// request.
TEST_F(InstallGpuEngine, NoGpuAnswersWithoutAnyRequest) {
  place_installed_build(std::string(kVersion) + "\n");
  serve_archive(archive_);
  auto result = install_gpu_engine_with(*supervisor_, install(digest_of(archive_), EngineBackend::cpu));
  expect_error(result, "gpu_unavailable", "gpu_unavailable: this computer has no optional GPU engine");
  EXPECT_TRUE(fixture_.requests().empty());
  EXPECT_EQ(supervisor_->location().executable, resource_build_);
}

// The compiled-in digests pass none, so the install stops before the download and creates no
// staging directory.
TEST_F(InstallGpuEngine, CompiledInDigestsStopBeforeAnyRequest) {
  serve_archive(archive_);
  auto result = install_gpu_engine_with(*supervisor_, install(engine_hash_manifest()));
  expect_error(result, "engine_integrity",
               "engine_integrity: no trusted SHA-256 for llama-b11905-bin-ubuntu-vulkan-x64.tar.gz");
  EXPECT_TRUE(fixture_.requests().empty());
  EXPECT_TRUE(staging_dirs().empty());
}

TEST_F(InstallGpuEngine, AlreadyInstalledBuildIsUsedWithoutRequest) {
  // Each round resets the supervisor to the CPU build and unpublishes it. The empty digests could
  // pass nothing, so success with no request proves that the build in place was used.
  for (const std::string& version : {std::string(kVersion) + "\n", "  " + std::string(kVersion) + " "}) {
    place_installed_build(version);
    supervisor_->replace_location(
        EngineLocation{.executable = resource_build_, .cpu_fallback = std::nullopt, .backend = EngineBackend::cpu});
    supervisor_->located().publish(false);

    auto result = install_gpu_engine_with(*supervisor_, install(nlohmann::json::object()));
    ASSERT_TRUE(result) << error_debug(result.error());
    EXPECT_EQ((*result)["binary"], (engine_dir_ / "llama-server").string());
    EXPECT_EQ((*result)["backend"], "vulkan");
    EXPECT_EQ((*result)["available"], true);
    EXPECT_EQ((*result)["ready"], true);
    EXPECT_EQ(supervisor_->location().cpu_fallback, resource_build_);
  }
  EXPECT_TRUE(fixture_.requests().empty());
}

// With the resource build gone there is no CPU build to fall back on, so cpu_fallback becomes
// empty.
TEST_F(InstallGpuEngine, FallbackIsDroppedWhenTheResourceBuildIsGone) {
  place_installed_build(kVersion);
  fs::remove(resource_build_);
  ASSERT_TRUE(install_gpu_engine_with(*supervisor_, install(nlohmann::json::object())));
  EXPECT_EQ(supervisor_->location().executable, engine_dir_ / "llama-server");
  EXPECT_EQ(supervisor_->location().cpu_fallback, std::nullopt);
}

TEST_F(InstallGpuEngine, DownloadsChecksAndSwapsInTheReleaseBuild) {
  // The VERSION file names another build, so the archive is downloaded once and replaces it. The
  // archive stores the server as 0600 and the install sets it to 0755. Libraries are copied,
  // llama-cli is left out, and no backup, incoming directory or staging remains.
  place_installed_build("b11000-vulkan-linux-x64\n");  // another tag: replaced
  serve_archive(archive_);
  supervisor_->located().publish(false);

  auto result = install_gpu_engine_with(*supervisor_, install(digest_of(archive_)));
  ASSERT_TRUE(result) << error_debug(result.error());
  EXPECT_EQ(fixture_.request_count(kArchivePath), 1u);
  EXPECT_EQ(test::read_file(engine_dir_ / "VERSION"), std::string(kVersion) + "\n");
  EXPECT_EQ(test::read_file(engine_dir_ / "llama-server"), "#!/bin/sh\necho gpu build\n");
  EXPECT_EQ(test::mode_bits(engine_dir_ / "llama-server"), 0755u);
  EXPECT_TRUE(fs::exists(engine_dir_ / "libggml-base.so.0"));
  EXPECT_FALSE(fs::exists(engine_dir_ / "llama-cli"));
  EXPECT_FALSE(fs::exists(root_ / ".engine.backup"));
  EXPECT_FALSE(fs::exists(root_ / ".engine.incoming"));
  EXPECT_TRUE(staging_dirs().empty());

  const EngineLocation location = supervisor_->location();
  EXPECT_EQ(location.executable, engine_dir_ / "llama-server");
  EXPECT_EQ(location.cpu_fallback, resource_build_);
  EXPECT_EQ(location.backend, EngineBackend::vulkan);
  EXPECT_TRUE(supervisor_->located().current());
  EXPECT_EQ((*result)["backend"], "vulkan");
  EXPECT_EQ((*result)["chat"], nullptr);

  // Installing again finds the build in place.
  ASSERT_TRUE(install_gpu_engine_with(*supervisor_, install(digest_of(archive_))));
  EXPECT_EQ(fixture_.request_count(kArchivePath), 1u);
}

TEST_F(InstallGpuEngine, LeftoversOfACrashedInstallationAreRemoved) {
  // A staging directory with the install's prefix, left over from an earlier run, is removed,
  // while other entries in caches are kept.
  test::write_file(caches_ / "orvek-engine-Ab12Cd" / "staging" / "build" / "bin" / "llama-server", "stale");
  test::write_file(caches_ / "unrelated" / "file", "kept");
  serve_archive(archive_);

  ASSERT_TRUE(install_gpu_engine_with(*supervisor_, install(digest_of(archive_))));
  EXPECT_TRUE(staging_dirs().empty());
  EXPECT_EQ(test::read_file(caches_ / "unrelated" / "file"), "kept");
}

// The route blocks until the promise is set, which keeps the first install inside its download
// while staging is inspected. wait_for(60s) bounds that wait if the promise is never set. Every
// assertion comes after set_value and first.get(), because the future returned by std::async
// blocks on destruction and an early return would hang.
TEST_F(InstallGpuEngine, StagingIsPrivateAndASecondInstallationIsRefused) {
  const std::string body = test::read_file(archive_);
  // The answer waits until the test has looked, keeping the first installation inside its download.
  std::promise<void> looked;
  std::shared_future<void> release = looked.get_future().share();
  fixture_.route(kArchivePath, [body, release](const test::RecordedRequest&) {
    release.wait_for(60s);
    return test::FixtureReply{.body = body};
  });
  auto first = std::async(std::launch::async,
                          [&] { return install_gpu_engine_with(*supervisor_, install(digest_of(archive_))); });
  ASSERT_TRUE(test::eventually([&] { return fixture_.request_count(kArchivePath) != 0; }));

  auto staging = staging_dirs();
  const unsigned staging_mode = staging.empty() ? 0 : test::mode_bits(staging.front());
  auto second = install_gpu_engine_with(*supervisor_, install(digest_of(archive_)));
  looked.set_value();
  auto done = first.get();

  // Exactly one staging directory, owner-only (0700), directly under caches. The second install is
  // refused as busy and makes no request of its own.
  ASSERT_EQ(staging.size(), 1u);
  EXPECT_EQ(staging_mode, 0700u);
  EXPECT_EQ(staging.front().parent_path(), caches_);
  expect_error(second, "busy", "busy: a GPU engine installation is already running");
  ASSERT_TRUE(done) << error_debug(done.error());
  EXPECT_EQ(fixture_.request_count(kArchivePath), 1u);
  EXPECT_TRUE(staging_dirs().empty());
}

TEST_F(InstallGpuEngine, AnnouncedSizeOverTheLimitIsRefusedBeforeTheBody) {
  place_installed_build("b1\n");
  supervisor_->located().publish(false);
  // The announced length exceeds the limit, so the install stops on the header alone. The body is
  // a single byte and the connection is closed after one reply.
  fixture_.route(kArchivePath, test::FixtureReply{.body = "x", .content_length = kEngineArchiveLimit + 1,
                                                  .close_after = 1});
  expect_error(install_gpu_engine_with(*supervisor_, install(digest_of(archive_))), "engine_integrity",
               "engine_integrity: engine archive exceeds the size limit");
  expect_untouched("installed build");
}

// Without a Content-Length the bytes are counted as they arrive; one byte over the limit is
// refused and the partial file is deleted.
TEST_F(InstallGpuEngine, CountedSizeOverTheLimitIsRefusedAndTheFileDeleted) {
  place_installed_build("b1\n");
  supervisor_->located().publish(false);
  fixture_.route(kArchivePath, test::FixtureReply{.body = std::string(kEngineArchiveLimit + 1, 'x'),
                                                  .omit_content_length = true});
  expect_error(install_gpu_engine_with(*supervisor_, install(digest_of(archive_))), "engine_integrity",
               "engine_integrity: engine archive exceeds the size limit");
  expect_untouched("installed build");
}

// The limit is inclusive: a body of exactly that size is read in full.
TEST_F(InstallGpuEngine, ArchiveOfExactlyTheLimitIsRead) {
  fixture_.route(kArchivePath, test::FixtureReply{.body = std::string(kEngineArchiveLimit, 'x')});
  // Not the archive of the digest: it gets as far as the digest check.
  expect_error(install_gpu_engine_with(*supervisor_, install(digest_of(archive_))), "engine_integrity",
               "engine_integrity: downloaded engine archive did not match the trusted SHA-256");
}

TEST_F(InstallGpuEngine, FailuresLeaveEverythingAsItWas) {
  place_installed_build("b1\n");
  supervisor_->located().publish(false);

  test::write_file(temp_.path() / "bare" / "build" / "bin" / "llama-cli", "cli");
  const fs::path serverless = temp_.path() / "serverless.tar.gz";
  test::pack(temp_.path() / "bare", serverless, {"build"});

  struct Case {
    std::string name;
    test::FixtureReply reply;
    nlohmann::json digests;
    std::string code;
    std::string display;
  };
  // A wrong digest, an archive with no server and a 404 answer. An empty display skips the text
  // check, so only the http code is compared for the 404.
  const std::vector<Case> cases = {
      {"mismatch", test::FixtureReply{.body = test::read_file(archive_)},
       nlohmann::json{{gpu_engine_asset_name(), std::string(64, 'a')}}, "engine_integrity",
       "engine_integrity: downloaded engine archive did not match the trusted SHA-256"},
      {"no server", test::FixtureReply{.body = test::read_file(serverless)}, digest_of(serverless),
       "engine_integrity", "engine_integrity: llama-server not found in llama-b11905-bin-ubuntu-vulkan-x64.tar.gz"},
      {"not found", test::FixtureReply{.status = 404, .body = "gone"}, digest_of(archive_), "http", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case replaces the route, and expect_untouched runs after every case, so one failure
    // cannot mask the state left by the next.
    fixture_.route(kArchivePath, c.reply);
    auto result = install_gpu_engine_with(*supervisor_, install(c.digests));
    ASSERT_FALSE(result);
    EXPECT_EQ(error_code(result.error()), c.code);
    if (!c.display.empty()) {
      EXPECT_EQ(error_display(result.error()), c.display);
    }
    expect_untouched("installed build");
  }
}

// The command's own values: this machine's probe (the Vulkan loader from Debian's
// libvulkan1 and a driver manifest under HOME), the compiled-in digests. An installed
// build is used without any request.
TEST_F(InstallGpuEngine, CommandUsesTheInstalledBuildOnAVulkanMachine) {
  const fs::path home = temp_.path() / "home";
  test::write_file(home / ".local/share/vulkan/icd.d/acme_icd.json", R"({"ICD": {"library_path": "libacme.so"}})");
  // HOME points at a temporary home with one driver manifest. The probe reads it only on its first
  // call, so HOME must be set before vulkan_probe_once runs.
  ASSERT_EQ(::setenv("HOME", home.c_str(), 1), 0);  // read by the probe, which runs once, here
  const VulkanProbe& probe = vulkan_probe_once();
  ASSERT_EQ(probe.backend, EngineBackend::vulkan) << "the Vulkan loader (libvulkan1) is missing";
  EXPECT_NE(probe.gpu_names.value_or("").find("acme_icd"), std::string::npos);

  place_installed_build(std::string(kVersion) + "\n");
  // The command form derives the engine directory from root_, which is the same engine_dir_ the
  // fixture fills.
  auto result = install_gpu_engine(*supervisor_, root_, caches_);
  ASSERT_TRUE(result) << error_debug(result.error());
  EXPECT_EQ((*result)["binary"], (engine_dir_ / "llama-server").string());
  EXPECT_EQ((*result)["backend"], "vulkan");

  // Without a build in place the compiled-in digests stop it before any download.
  fs::remove_all(engine_dir_);
  auto refused = install_gpu_engine(*supervisor_, root_, caches_);
  expect_error(refused, "engine_integrity",
               "engine_integrity: no trusted SHA-256 for llama-b11905-bin-ubuntu-vulkan-x64.tar.gz");
}

}  // namespace
}  // namespace orvek::models
