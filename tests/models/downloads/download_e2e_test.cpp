// download_model in the real program: through the window's bridge with its channel, and
// across a kill of the program in the middle of a download. Needs scripts/run-tests (the
// display and the keyring).
#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "models/downloads/digest.hpp"
#include "models/downloads/download_rig.hpp"
#include "support/eventually.hpp"
#include "support/http_fixture.hpp"
#include "support/program_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_profile.hpp"
#include "support/webdriver_session.hpp"

namespace orvek::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program is started from the build directory; the path comes from a compile-time macro.
const fs::path kProgram = fs::path(ORVEK_BUILD_DIR) / "orvekchat";
// Model id and quant joined by "@": it is both the file stem under models and the download's
// answer.
constexpr const char* kKey = "e2e-chat@Q4_K_M";

// A test profile whose cached catalogue offers one model, served by `server` at /e2e.gguf.
fs::path profile_offering(const TempDir& dir, const HttpFixture& server, const std::string& body) {
  // Hashes the body through a scratch file with the same digest function the program uses, so the
  // catalogue's sha256 matches what the fixture serves.
  const fs::path root = marked_test_profile(dir.path());

  const fs::path scratch = dir.path() / "digest-scratch";
  write_file(scratch, body);
  const std::string digest = models::file_sha256_hex(scratch).value();
  fs::remove(scratch);

  // The built-in catalogue's first model is the template; only its id and file list are replaced,
  // so its other fields stay as the program expects.
  auto builtin = nlohmann::ordered_json::parse(read_file(fs::path(ORVEK_SOURCE_DIR) / "catalog" / "models.json"));
  auto model = builtin["models"][0];
  model["id"] = "e2e-chat";
  model["files"] = nlohmann::ordered_json::array({{{"quant", "Q4_K_M"},
                                                   {"url", server.url("/e2e.gguf")},
                                                   {"sizeBytes", body.size()},
                                                   {"sha256", digest},
                                                   {"minRamGb", 1.0}}});
  builtin["models"] = nlohmann::ordered_json::array({model});
  // Making it the default is what lets get_recommendation name it once the cached catalogue is
  // installed.
  builtin["defaultChatModel"] = "e2e-chat";
  std::ofstream(root / "catalog.json") << builtin.dump();
  return root;
}

std::vector<std::string> profile_environment(const fs::path& root) {
  // Selects the test profile and points its data directory at the prepared root.
  return {"ORVEK_PROFILE=test", "ORVEK_DATA_DIR=" + root.string()};
}

// download_model of the offered model, from the page with its channel.
void start_download(WebDriverSession& session) {
  session.start_channel_call("download_model", {{"modelId", "e2e-chat"}, {"quant", "Q4_K_M"}});
}

// The start-up catalogue refresh installs the cached catalogue in the background; until
// then the model is unknown (the recommendation names the built-in default instead).
bool wait_for_catalogue(WebDriverSession& session) {
  // Polls every 100 ms for up to two minutes, since the refresh runs in the background after
  // start-up.
  return eventually(
      [&] {
        const auto recommended = session.invoke("get_recommendation");
        return recommended.contains("ok") && recommended["ok"].is_object() && recommended["ok"]["modelId"] == "e2e-chat";
      },
      std::chrono::minutes(2), 100ms);
}

TEST(DownloadInTheWindow, TheChannelCarriesTheEventsInOrderBeforeTheAnswer) {
  TempDir dir;
  TempDir logs;
  HttpFixture server;
  // 3 << 20 bytes is 3 MiB of model data.
  const std::string body = model_bytes(3 << 20, 11);
  // The first route honours Range requests.
  server.route("/e2e.gguf", FixtureReply{.body = body, .ranges = true});
  const fs::path root = profile_offering(dir, server, body);

  WebDriverSession session(kProgram, profile_environment(root), logs.path());
  ASSERT_TRUE(session.open()) << session.failure();
  ASSERT_TRUE(wait_for_catalogue(session));

  start_download(session);
  const auto outcome = session.channel_call_outcome();
  ASSERT_TRUE(outcome.contains("answer")) << outcome;
  EXPECT_EQ(outcome["answer"], kKey);

  const auto& got = outcome["got"];
  // With five events the order is: progress at 0, progress at full size, verifying, done, and the
  // end marker.
  ASSERT_GE(got.size(), 5u) << got;
  // Each event's index equals its position, so the channel delivered them in order with none
  // missing.
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i]["index"], i);
  const std::size_t last = got.size() - 1;
  EXPECT_EQ(got[0]["message"],
            nlohmann::json({{"type", "progress"}, {"downloaded", 0}, {"total", body.size()}, {"bytesPerSec", 0}}));
  // Covers every event between the first and the full-size progress; with five events that is only
  // the second.
  for (std::size_t i = 1; i < last - 2; ++i) EXPECT_EQ(got[i]["message"]["type"], "progress") << got[i];
  EXPECT_EQ(got[last - 3]["message"]["downloaded"], body.size());
  EXPECT_EQ(got[last - 3]["message"]["bytesPerSec"], 0);
  EXPECT_EQ(got[last - 2]["message"], nlohmann::json({{"type", "verifying"}}));
  EXPECT_EQ(got[last - 1]["message"], nlohmann::json({{"type", "done"}, {"key", kKey}}));
  EXPECT_EQ(got[last], nlohmann::json({{"index", last}, {"end", true}}));

  EXPECT_EQ(read_file(root / "models" / (std::string(kKey) + ".gguf")), body);
  // A finished download also becomes the active model.
  EXPECT_EQ(session.invoke("get_settings")["ok"]["activeModel"], kKey);
}

TEST(DownloadAcrossAKill, TheNextStartResumesFromThePartFile) {
  TempDir dir;
  TempDir logs;
  HttpFixture server;
  const std::string body = model_bytes(2 << 20, 13);
  // Sending 16384-byte pieces with 30 ms pauses slows the 2 MiB body enough for the kill to land
  // mid-download; this route has no Range support.
  server.route("/e2e.gguf", FixtureReply{.body = body, .piece_bytes = 16384, .piece_pause = 30ms});
  const fs::path root = profile_offering(dir, server, body);
  const fs::path part = root / "models" / (std::string(kKey) + ".gguf.part");
  std::uint64_t kept = 0;
  {
    // Scoped so this session is closed before the program is started again on the same profile.
    WebDriverSession session(kProgram, profile_environment(root), logs.path());
    ASSERT_TRUE(session.open()) << session.failure();
    ASSERT_TRUE(wait_for_catalogue(session));
    start_download(session);
    // Waits until at least 100000 bytes have reached the part file.
    ASSERT_TRUE(eventually([&] { return file_length(part).value_or(0) >= 100000; }));
    // The process is found by its profile root and killed with SIGKILL, so no shutdown code runs.
    const auto pid = program_for_profile(kProgram, root);
    ASSERT_TRUE(pid);
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    ASSERT_TRUE(process_gone(*pid));
    kept = file_length(part).value_or(0);
  }
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, body.size());
  // The part file holds exactly the first kept bytes of the body.
  EXPECT_EQ(read_file(part), body.substr(0, kept));

  // Range support is switched on for the resume, and the request count is taken so that only the
  // new request is inspected.
  server.route("/e2e.gguf", FixtureReply{.body = body, .ranges = true});
  const std::size_t requests_before = server.request_count("/e2e.gguf");
  WebDriverSession session(kProgram, profile_environment(root), logs.path());
  ASSERT_TRUE(session.open()) << session.failure();
  ASSERT_TRUE(wait_for_catalogue(session));
  start_download(session);
  const auto outcome = session.channel_call_outcome();
  ASSERT_TRUE(outcome.contains("answer")) << outcome;
  // The first progress event starts from the bytes already on disk, not from 0.
  EXPECT_EQ(outcome["got"][0]["message"]["downloaded"], kept);

  const auto requests = server.requests();
  // One new request resumes with "bytes=kept-" rather than fetching the whole body again.
  ASSERT_EQ(requests.size(), requests_before + 1);
  EXPECT_EQ(requests.back().header("Range"), "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(read_file(root / "models" / (std::string(kKey) + ".gguf")), body);
  // On completion the part file is gone and the final file equals the full body.
  EXPECT_FALSE(fs::exists(part));
}

}  // namespace
}  // namespace orvek::test
