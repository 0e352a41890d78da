// The updater plug-in's answers and refusals, driven as the page drives them (the real
// application, its window not opened; needs the display of scripts/run-tests). Nothing
// here downloads: installing would replace this test's own executable.
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/application.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/plugins.hpp"
#include "support/answer_recorder.hpp"
#include "support/files.hpp"
#include "support/http_fixture.hpp"
#include "support/minisign_keys.hpp"
#include "support/temp_dir.hpp"
#include "updater/minisign.hpp"

namespace orvek::shell {
namespace {

namespace fs = std::filesystem;
using test::AnswerRecorder;
using test::FixtureReply;
using namespace std::chrono_literals;

constexpr const char* kManifest =
    R"({"version": "9.9.9", "notes": "ملاحظات", "platforms": {"linux-x86_64": {"url": "https://127.0.0.1:9/p", "signature": "c2ln"}}, "extra": {"b": 1, "a": 2}})";

struct DroppedEnvelopes : ChannelSink {
  bool deliver(std::uint64_t, nlohmann::ordered_json) override { return true; }
};

class UpdaterPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.route("/updates/latest.json", FixtureReply{.body = kManifest});
    const fs::path root = dir_.path();
    auto built = ApplicationBuilder(generate_app_context(embedded_assets()),
                                    ShellDirectories{root / "config", root, root / "local", root / "cache", root / "logs"})
                     .build();
    ASSERT_TRUE(built) << error_display(built.error());
    app_ = std::move(*built);
  }

  Plugin plugin(const std::string& pubkey) {
    return updater_plugin({{"endpoints", {server_.url("/updates/latest.json")}},
                           {"pubkey", pubkey},
                           {"caFile", server_.ca_file().string()}});
  }

  AnswerRecorder::Answer call(Plugin& plugin, const std::string& command, nlohmann::json arguments) {
    auto responder = std::make_shared<AnswerRecorder>();
    Invocation invocation{"plugin:updater|" + command, std::move(arguments), responder,
                          std::make_shared<DroppedEnvelopes>()};
    plugin.commands.at(command)(invocation, *app_);
    auto answer = responder->wait(60s);
    EXPECT_TRUE(answer) << command;
    return answer.value_or(AnswerRecorder::Answer{nullptr, false});
  }

  test::TempDir dir_;
  test::HttpFixture server_{test::FixtureTls{}};
  std::unique_ptr<Application> app_;
};

TEST_F(UpdaterPlugin, ACheckAnswersTheHandleFieldsInOrderWithTheManifestAsReceived) {
  auto updater = plugin("");
  const auto [answer, resolved] = call(updater, "check", nlohmann::json::object());
  ASSERT_TRUE(resolved) << answer;
  EXPECT_EQ(answer.size(), 7u) << answer;
  EXPECT_EQ(answer["available"], true);
  EXPECT_EQ(answer["currentVersion"], "0.1.1");
  EXPECT_EQ(answer["version"], "9.9.9");
  EXPECT_TRUE(answer["date"].is_null());
  EXPECT_EQ(answer["body"], "ملاحظات");
  EXPECT_EQ(answer["rawJson"], nlohmann::json::parse(kManifest));
  EXPECT_TRUE(app_->resources().get(answer["rid"].get<std::uint32_t>()));
}

TEST_F(UpdaterPlugin, RefusesBeforeAnyRequestWithoutAKeyAHandleOrADownload) {
  test::TempDir keys_dir;
  const auto keys = test::make_minisign_keys(keys_dir.path(), "k");
  auto keyless = plugin("");
  auto keyed = plugin(keys.pubkey_base64());
  const auto rid = call(keyed, "check", nlohmann::json::object()).first["rid"].get<std::uint32_t>();
  const auto requests_before = server_.requests().size();
  const nlohmann::json channel = "__CHANNEL__:7";

  const auto error_of = [](const AnswerRecorder::Answer& answer) {
    EXPECT_FALSE(answer.second) << answer.first;
    EXPECT_TRUE(answer.first.is_object() && answer.first["code"] == "error") << answer.first;
    return answer.first.is_object() ? answer.first.value("message", "") : answer.first.dump();
  };
  EXPECT_EQ(error_of(call(keyless, "download_and_install", {{"rid", rid}, {"onEvent", channel}})),
            "this build has no key to verify updates with, so updates cannot be installed");
  EXPECT_EQ(error_of(call(keyless, "install", {{"rid", rid}})),
            "this build has no key to verify updates with, so updates cannot be installed");
  EXPECT_EQ(error_of(call(keyed, "download", {{"rid", rid + 100}, {"onEvent", channel}})),
            "update resource id " + std::to_string(rid + 100) + " is unknown or closed");
  EXPECT_EQ(error_of(call(keyed, "install", {{"rid", rid}})), "the update has not been downloaded");
  ASSERT_TRUE(app_->resources().close(rid));
  EXPECT_EQ(error_of(call(keyed, "install", {{"rid", rid}})),
            "update resource id " + std::to_string(rid) + " is unknown or closed");
  // Missing arguments are the shell's own plain refusals.
  EXPECT_EQ(call(keyed, "download_and_install", {{"rid", rid}}).first,
            "invalid args `onEvent` for command `plugin:updater|download_and_install`: missing required key onEvent");
  EXPECT_EQ(server_.requests().size(), requests_before);
}

TEST(UpdaterKey, TheCompiledInKeyIsAMinisignPublicKeyWhenOneIsSet) {
  const std::string compiled_in = ORVEK_UPDATER_PUBKEY;
  EXPECT_EQ(generate_app_context(embedded_assets()).plugins.at("updater").at("pubkey"), compiled_in);
  if (compiled_in.empty()) GTEST_SKIP() << "this build has no update key (ORVEK_UPDATER_PUBKEY is empty)";
  const auto key = updater::decode_public_key(compiled_in);
  EXPECT_TRUE(key) << key.error();
}

TEST(UpdaterKey, TheProgramDoesNotContainTheTestSettingsSwitch) {
  const std::string program = test::read_file(fs::path(ORVEK_BUILD_DIR) / "orvekchat");
  ASSERT_FALSE(program.empty());
  EXPECT_EQ(program.find("ORVEK_TEST_UPDATER_SETTINGS"), std::string::npos);
  EXPECT_NE(test::read_file(ORVEK_UPDATER_TEST_PROGRAM).find("ORVEK_TEST_UPDATER_SETTINGS"), std::string::npos);
}

}  // namespace
}  // namespace orvek::shell
