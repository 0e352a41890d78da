// The built engine accepts every command line the program gives it, and each switch that
// can be observed from outside has taken effect.
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/engine_program_arguments.hpp"
#include "support/engine_server.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_model.hpp"

namespace orvek::test {
namespace {

struct LaunchCase {
  std::string name;
  EngineLaunch launch;
};

// Named in test output by its name rather than its bytes.
void PrintTo(const LaunchCase& launch_case, std::ostream* out) { *out << launch_case.name; }

std::string case_name(const testing::TestParamInfo<LaunchCase>& info) { return info.param.name; }

class EngineAcceptsProgramArguments : public testing::TestWithParam<LaunchCase> {};

TEST_P(EngineAcceptsProgramArguments, BecomesHealthyAndAppliesThem) {
  const auto& launch = GetParam().launch;
  const auto model = tiny_model(launch.embedding ? TinyModel::embedding : TinyModel::chat);
  TempDir dir;
  auto server = EngineServer::start(dir.path(), program_arguments_for(launch, model));
  ASSERT_TRUE(server) << server.error();
  const auto client = (*server)->client();

  // -c: the context the single slot got.
  const auto models = client.get("/v1/models");
  ASSERT_EQ(models.status, 200) << models.body;
  EXPECT_EQ(nlohmann::json::parse(models.body)["data"][0]["meta"]["n_ctx"], launch.context);

  // -np 1: one slot.
  const auto props = client.get("/props");
  ASSERT_EQ(props.status, 200) << props.body;
  EXPECT_EQ(nlohmann::json::parse(props.body)["total_slots"], 1);

  // --cors-origins: the only origin a browser may read answers from.
  EXPECT_EQ(models.header("Access-Control-Allow-Origin"), "http://127.0.0.1");

  // --no-webui (this snapshot's older spelling of --no-ui): no page at the root.
  EXPECT_EQ(client.get("/").status, 404);
  const auto log = (*server)->log_text();
  EXPECT_NE(log.find("The UI is disabled"), std::string::npos) << log;

  // -t: the engine's thread pool, when the program names a size.
  if (launch.threads != 0) {
    const auto pool = "threadpool init, n_threads = " + std::to_string(launch.threads) + "\n";
    EXPECT_NE(log.find(pool), std::string::npos) << log;
  }

  // --api-key-file: the key is demanded.
  EXPECT_EQ((*server)->client_without_key().get("/v1/models").status, 401);
}

// Every form of the engine's command line: the chat defaults and a model's own switches,
// with and without a thread count, the CPU and the GPU layer count, and the embedding role.
INSTANTIATE_TEST_SUITE_P(
    LaunchProfiles, EngineAcceptsProgramArguments,
    testing::Values(
        LaunchCase{"ChatDefaultsOnTheCpuWithThreads",
                   {.context = 4096, .threads = 2}},
        LaunchCase{"ChatModelSwitchesReasoningOffWithoutThreads",
                   {.context = 2048, .reasoning = "off", .reasoning_format = "none"}},
        LaunchCase{"ChatGpuLayerCount", {.gpu = true, .context = 1024, .threads = 1}},
        LaunchCase{"ChatWithoutJinja", {.context = 1024, .jinja = false}},
        LaunchCase{"EmbeddingMeanPooling", {.embedding = true, .context = 512, .threads = 2}}),
    case_name);

// The acceptance above means something only if a refused switch fails the start.
TEST(EngineArguments, AnUnknownSwitchEndsTheEngineBeforeItIsHealthy) {
  const auto model = tiny_model(TinyModel::chat);
  TempDir dir;
  auto server = EngineServer::start(dir.path(), [&](const EngineEndpoint& endpoint) {
    auto args = program_arguments({}, model, endpoint);
    args.push_back("--no-such-switch");
    return args;
  });
  ASSERT_FALSE(server);
  EXPECT_NE(server.error().find("llama-server exited"), std::string::npos) << server.error();
  EXPECT_NE(server.error().find("--no-such-switch"), std::string::npos) << server.error();
}

}  // namespace
}  // namespace orvek::test
