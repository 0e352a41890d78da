// The local provider over a real supervisor: admission and concurrency decisions against
// fixed memory figures, and the real engine with the tiny models end to end.
#include <chrono>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "models/admission/requests.hpp"
#include "models/device/device.hpp"
#include "models/engine/lifecycle.hpp"
#include "models/engine/status.hpp"
#include "models/resources/snapshot.hpp"
#include "models/resources/status.hpp"
#include "providers/local_provider.hpp"
#include "support/engine_paths.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_model.hpp"

namespace orvek::providers {
namespace {

// The key joins a catalog model id and one of its quants with @; the end-to-end suite also uses it
// as the model file's name before ".gguf".
constexpr const char* kChatKey = "tiny-chat@Q8_0";
constexpr const char* kEmbeddingKey = "tiny-embed@Q8_0";

// The machine as the provider sees it while the test runs.
void pretend_memory(std::uint64_t total_gib, std::uint64_t available_mib) {
  // The lambda captures both figures by value, so the override keeps them after this call returns.
  // Meminfo is in kB: pretend_memory(16, 12 * 1024) writes MemTotal 16777216 kB and MemAvailable
  // 12582912 kB.
  models::override_device_sources([=] {
    models::DeviceSources sources;
    sources.meminfo = fmt::format("MemTotal: {} kB\nMemAvailable: {} kB\n", total_gib * 1024 * 1024,
                                  available_mib * 1024);
    // The core count is fixed so that figures derived from cores do not depend on the machine
    // running the test.
    sources.logical_cores = 4;
    return sources;
  });
}

// Only the chat Q8_0 file's memory floor varies. Q4_0 and the embedding file stay at 0.1 GB, so a
// high floor blocks one chat quant and leaves a smaller one to suggest.
models::Catalog tiny_catalog(double chat_min_ram_gb) {
  models::Catalog catalog;
  models::CatalogModel chat;
  chat.id = "tiny-chat";
  chat.kind = models::ModelKind::chat;
  chat.context_length = 2048;
  // The file order here is the order the memory assessment rows come out in: Q8_0, then Q4_0, then
  // the embedding file.
  chat.files = {{.quant = "Q8_0", .url = {}, .size_bytes = 1 << 20, .sha256 = {}, .min_ram_gb = chat_min_ram_gb},
                {.quant = "Q4_0", .url = {}, .size_bytes = 1 << 19, .sha256 = {}, .min_ram_gb = 0.1}};
  models::CatalogModel embedding;
  embedding.id = "tiny-embed";
  embedding.kind = models::ModelKind::embedding;
  embedding.context_length = 512;
  embedding.files = {{.quant = "Q8_0", .url = {}, .size_bytes = 1 << 20, .sha256 = {}, .min_ram_gb = 0.1}};
  catalog.models = {chat, embedding};
  return catalog;
}

// A null engine path gives a supervisor with no engine build, so starts fail; the decision tests
// rely on that.
std::shared_ptr<LocalProvider> provider_in(const std::filesystem::path& dir,
                                           std::optional<std::filesystem::path> engine, double chat_min_ram_gb = 0.1) {
  // The logs and models folders are made before the supervisor and provider are given paths inside
  // them.
  std::filesystem::create_directories(dir / "logs");
  std::filesystem::create_directories(dir / "models");
  auto http = std::make_shared<net::HttpClient>();
  auto supervisor = std::make_shared<models::EngineSupervisor>(dir / "logs", http, std::move(engine));
  auto provider = new_local_provider(supervisor, http, dir / "models", std::nullopt, tiny_catalog(chat_min_ram_gb));
  // Two threads are set through the locked settings before any engine starts, so every start in
  // these tests uses them.
  provider->engine().engine_settings.lock()->config.threads = 2;
  return provider;
}

class ProviderDecisions : public testing::Test {
 protected:
  // Clearing the override keeps the pretended memory from reaching later tests that run on the
  // real machine.
  void TearDown() override { models::override_device_sources({}); }
  test::TempDir dir_;
};

// The same engine is checked on two pretended machines. On 16 GiB, running indexing does not stop
// a chat. On 8 GiB, the machine this test treats as level zero, it does.
TEST_F(ProviderDecisions, MakeRoomForChatActsOnlyAtLevelZero) {
  auto provider = provider_in(dir_.path(), std::nullopt);
  auto& engine = provider->engine();

  pretend_memory(16, 12 * 1024);
  // The job counter is set by hand, so no indexing needs to run.
  engine.activity->lock()->embedding_jobs = 1;
  EXPECT_TRUE(models::make_room_for_chat(engine).has_value());

  pretend_memory(8, 6 * 1024);
  auto busy = models::make_room_for_chat(engine);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(error_display(busy.error()), "embedding_busy: Document indexing is still using memory.");

  // Once no indexing job runs, a stop failure left from before does not block the chat, and making
  // room clears the flag.
  engine.activity->lock()->embedding_jobs = 0;
  engine.activity->lock()->embedding_stop_failed = true;
  EXPECT_TRUE(models::make_room_for_chat(engine).has_value());
  EXPECT_FALSE(engine.activity->lock()->embedding_stop_failed);
}

// The 64 GB floor is far above the pretended 16 GiB, so admission refuses before any chat job is
// counted; the count must stay zero.
TEST_F(ProviderDecisions, ChatIsRefusedWithTheAdmissionReasonAndCountsNothing) {
  auto provider = provider_in(dir_.path(), std::nullopt, 64.0);  // needs far more memory than there is
  pretend_memory(16, 12 * 1024);
  // The sink ignores deltas and the stop token is default, since no reply is expected.
  auto refused = provider->provider_chat(ChatRequest{.model = kChatKey, .messages = {}, .temperature = 0.5,
                                                     .top_p = 1, .max_tokens = 4},
                                         [](const StreamDelta&) {}, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(error_display(refused.error()),
            "exceeds_device_profile: This model is above the memory profile for this computer.");
  EXPECT_EQ(models::chat_job_count(*provider->engine().activity), 0u);
}

// On the level-zero machine a chat waits for indexing rather than sharing memory. The refusal
// leaves no chat job counted.
TEST_F(ProviderDecisions, ChatAtLevelZeroIsRefusedWhileIndexingRuns) {
  auto provider = provider_in(dir_.path(), std::nullopt);
  pretend_memory(8, 6 * 1024);
  provider->engine().activity->lock()->embedding_jobs = 1;
  auto refused = provider->provider_chat(ChatRequest{.model = kChatKey, .messages = {}, .temperature = 0.5,
                                                     .top_p = 1, .max_tokens = 4},
                                         [](const StreamDelta&) {}, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(error_code(refused.error()), "embedding_busy");
  EXPECT_EQ(models::chat_job_count(*provider->engine().activity), 0u);
}

// The reverse case: at level zero a running reply defers embedding with its own code, and no
// embedding job is counted.
TEST_F(ProviderDecisions, EmbeddingIsDeferredWhileAReplyRunsAtLevelZero) {
  auto provider = provider_in(dir_.path(), std::nullopt);
  pretend_memory(8, 6 * 1024);
  provider->engine().activity->lock()->chat_jobs = 1;
  // Any text will do; the request is refused before the engine is needed.
  auto deferred = provider->provider_embed(kEmbeddingKey, std::vector<std::string>{"text"});
  ASSERT_FALSE(deferred.has_value());
  EXPECT_EQ(error_display(deferred.error()),
            "embedding_deferred: A chat reply is using memory, so file indexing will wait.");
  EXPECT_EQ(models::embedding_job_count(*provider->engine().activity), 0u);
}

// With no engine build, both starts fail after admission passes on 16 GiB. Both counters must
// return to zero, so the guards are released on the failing path too.
TEST_F(ProviderDecisions, AFailedEngineStartReleasesTheActivityGuards) {
  auto provider = provider_in(dir_.path(), std::nullopt);  // no engine build: every start fails
  pretend_memory(16, 12 * 1024);
  auto chat = provider->provider_chat(ChatRequest{.model = kChatKey, .messages = {}, .temperature = 0.5, .top_p = 1,
                                                  .max_tokens = 4},
                                      [](const StreamDelta&) {}, {});
  ASSERT_FALSE(chat.has_value());
  auto embed = provider->provider_embed(kEmbeddingKey, std::vector<std::string>{"text"});
  ASSERT_FALSE(embed.has_value());
  EXPECT_EQ(models::chat_job_count(*provider->engine().activity), 0u);
  EXPECT_EQ(models::embedding_job_count(*provider->engine().activity), 0u);
}

// Three rows are expected: one per file of each catalog model, in catalog order.
TEST_F(ProviderDecisions, MemoryAssessmentsCoverEveryFileInTableOrder) {
  auto provider = provider_in(dir_.path(), std::nullopt, 64.0);
  std::filesystem::copy_file(test::tiny_model(test::TinyModel::chat), dir_.path() / "models" / "tiny-chat@Q4_0.gguf");
  pretend_memory(16, 12 * 1024);
  const auto rows = models::get_memory_assessments(provider->engine());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["modelId"], "tiny-chat");
  EXPECT_EQ(rows[0]["quant"], "Q8_0");
  // Q8_0 needs 64 GB on a 16 GiB machine, so it is blocked with the device profile reason and
  // points to Q4_0. Its launch context is the catalog's 2048.
  EXPECT_EQ(rows[0]["preflight"]["outcome"], "BLOCK");
  EXPECT_EQ(rows[0]["preflight"]["reason"], "exceeds_device_profile");
  EXPECT_EQ(rows[0]["preflight"]["alternativeQuant"], "Q4_0");
  EXPECT_EQ(rows[0]["preflight"]["alternativeInstalled"], true);
  EXPECT_EQ(rows[0]["preflight"]["launchContext"], 2048);
  EXPECT_EQ(rows[1]["quant"], "Q4_0");
  // Q4_0 passes with a warning and the embedding file passes plainly; its launch context is the
  // catalog's 512.
  EXPECT_EQ(rows[1]["preflight"]["outcome"], "ALLOW_WITH_WARNING");
  EXPECT_EQ(rows[2]["modelId"], "tiny-embed");
  EXPECT_EQ(rows[2]["preflight"]["outcome"], "ALLOW");
  EXPECT_EQ(rows[2]["preflight"]["launchContext"], 512);
}

// With no engine running, only the host's own memory appears: the model fields and both engine RSS
// figures are null.
TEST_F(ProviderDecisions, ResourceStatusWithoutEnginesShowsTheHostOnly) {
  auto provider = provider_in(dir_.path(), std::nullopt);
  pretend_memory(16, 12 * 1024);
  // A context far above what the machine suggests; the status must report both the configured
  // 32768 and the suggested 8192.
  provider->engine().engine_settings.lock()->config.context_size = 32768;
  const auto status = models::get_resource_status(provider->engine());
  EXPECT_TRUE(status["chatModel"].is_null());
  EXPECT_TRUE(status["embeddingModel"].is_null());
  EXPECT_TRUE(status["chatRssBytes"].is_null());
  EXPECT_TRUE(status["embeddingRssBytes"].is_null());
  ASSERT_TRUE(status["hostRssBytes"].is_number());
  // With no engine processes, the summed RSS is the host's RSS alone.
  EXPECT_EQ(status["summedRssBytes"], status["hostRssBytes"]);
  EXPECT_TRUE(status["memoryLoadPercent"].is_null());  // the pretended machine has no pressure file
  // The 12 * 1024 MiB pretended as available comes back in bytes: 12288 MiB is 12 << 30.
  EXPECT_EQ(status["availableRamBytes"], 12ULL << 30);
  EXPECT_EQ(status["profile"], "STANDARD");
  EXPECT_EQ(status["configuredContext"], 32768);
  EXPECT_EQ(status["suggestedContext"], 8192);
  EXPECT_EQ(status["backend"], "cpu");
}

// The real engine with the tiny models, started through the provider.
class LocalProviderEndToEnd : public testing::Test {
 protected:
  // One provider and one folder serve the whole suite, so the real engine loads the tiny models
  // once. The files are copied under the keys' names, where the provider looks for them.
  static void SetUpTestSuite() {
    // The folder is heap-allocated because it is a static that must live until TearDownTestSuite
    // deletes it.
    dir_ = new test::TempDir();
    std::filesystem::create_directories(dir_->path() / "models");
    std::filesystem::copy_file(test::tiny_model(test::TinyModel::chat),
                               dir_->path() / "models" / (std::string(kChatKey) + ".gguf"));
    std::filesystem::copy_file(test::tiny_model(test::TinyModel::embedding),
                               dir_->path() / "models" / (std::string(kEmbeddingKey) + ".gguf"));
    provider_ = provider_in(dir_->path(), test::engine_executable());
  }
  // The engine is stopped and the provider dropped before the folder is deleted, since the
  // engine's logs and models live inside it.
  static void TearDownTestSuite() {
    models::stop_engine(*provider_->engine().supervisor);
    provider_.reset();
    delete dir_;
  }
  // Memory is pretended again before each test because TearDown clears it after each one.
  void SetUp() override { pretend_memory(16, 12 * 1024); }
  void TearDown() override { models::override_device_sources({}); }

  // Two messages, a system line and a user greeting in Arabic; only max_tokens changes between
  // tests.
  static ChatRequest question(std::int64_t max_tokens) {
    return ChatRequest{.model = kChatKey,
                       .messages = {{"system", "أجب باختصار."}, {"user", "مرحبا، كيف حالك؟"}},
                       // Greedy: the random-weight model gives the same reply every time.
                       .temperature = 0,
                       .top_p = 0.9,
                       .max_tokens = max_tokens};
  }

  // Shared by all tests of the suite; set in SetUpTestSuite and cleared in TearDownTestSuite.
  static test::TempDir* dir_;
  static std::shared_ptr<LocalProvider> provider_;
};

test::TempDir* LocalProviderEndToEnd::dir_ = nullptr;
std::shared_ptr<LocalProvider> LocalProviderEndToEnd::provider_;

TEST_F(LocalProviderEndToEnd, StreamsACompletion) {
  // The model is not yet served when this test runs, so prepare is expected to report that it did
  // work.
  EXPECT_TRUE(provider_->provider_prepare(kChatKey));
  std::string content;
  std::size_t deltas = 0;
  auto outcome = provider_->provider_chat(question(8),
                                          [&](const StreamDelta& delta) {
                                            // Every delta must carry text, and only content deltas
                                            // are joined into the reply.
                                            EXPECT_FALSE(delta.text.empty());
                                            if (delta.kind == DeltaKind::content) content += delta.text;
                                            ++deltas;
                                          },
                                          {});
  // On failure the error's debug text is printed, so a failing run shows why the engine call
  // failed.
  ASSERT_TRUE(outcome.has_value()) << error_debug(outcome.error());
  EXPECT_FALSE(content.empty());
  // With 8 tokens the reply either hits the limit or ends on its own; the stream message
  // dereferences the optional reason.
  EXPECT_TRUE(outcome->finish_reason == "length" || outcome->finish_reason == "stop") << *outcome->finish_reason;
  EXPECT_TRUE(outcome->tokens_per_sec.has_value());
  // The token count must equal the number of deltas, which holds only while each delta carries one
  // token.
  EXPECT_EQ(outcome->completion_tokens, deltas);
  EXPECT_EQ(models::chat_job_count(*provider_->engine().activity), 0u);

  EXPECT_FALSE(provider_->provider_prepare(kChatKey));  // the running engine serves it now
  const auto status = models::engine_status_snapshot(*provider_->engine().supervisor);
  ASSERT_TRUE(status.chat.has_value());
  EXPECT_EQ(status.chat->model_key, kChatKey);
}

// The first chat makes sure the engine is serving the model before the limits are raised.
TEST_F(LocalProviderEndToEnd, ARefusedModelMayUseTheEngineThatAlreadyServesIt) {
  auto& engine = provider_->engine();
  auto first = provider_->provider_chat(question(2), [](const StreamDelta&) {}, {});
  ASSERT_TRUE(first.has_value()) << error_debug(first.error());

  // The raised floor is put back before the asserts, so a failing ASSERT cannot leave later tests
  // with a model above this machine.
  models::catalog_limits(engine.admission_table, tiny_catalog(64.0).models);  // now above this machine
  auto prepared = models::prepare_chat_engine(engine, kChatKey);
  models::catalog_limits(engine.admission_table, tiny_catalog(0.1).models);
  ASSERT_TRUE(prepared.has_value()) << error_debug(prepared.error());
  // Preparing still succeeds because the engine already serves the model, but the result is marked
  // as blocking a new activation, with the admission reason.
  EXPECT_TRUE(prepared->blocks_activation);
  EXPECT_EQ(prepared->reason, "exceeds_device_profile");
}

// The sink asks to stop at the first delta. With 1500 tokens allowed, the reply can only end early
// through the stop token; a cancelled reply still counts as an outcome, not an error.
TEST_F(LocalProviderEndToEnd, CancelsMidStream) {
  std::stop_source stop;
  std::string content;
  auto outcome = provider_->provider_chat(question(1500),
                                          [&](const StreamDelta& delta) {
                                            content += delta.text;
                                            stop.request_stop();
                                          },
                                          stop.get_token());
  ASSERT_TRUE(outcome.has_value()) << error_debug(outcome.error());
  EXPECT_EQ(outcome->finish_reason, "cancelled");
  EXPECT_FALSE(content.empty());
  EXPECT_EQ(models::chat_job_count(*provider_->engine().activity), 0u);
}

// One text is Arabic and one is Latin. Each vector must have the tiny model's embedding length,
// the two must differ, and no embedding job may stay counted.
TEST_F(LocalProviderEndToEnd, EmbedsTwoTexts) {
  const std::vector<std::string> texts = {"النص الأول", "the second text"};
  auto vectors = provider_->provider_embed(kEmbeddingKey, texts);
  ASSERT_TRUE(vectors.has_value()) << error_debug(vectors.error());
  ASSERT_EQ(vectors->size(), 2u);
  EXPECT_EQ((*vectors)[0].size(), static_cast<std::size_t>(test::tiny_embedding_embedding_length));
  EXPECT_EQ((*vectors)[1].size(), static_cast<std::size_t>(test::tiny_embedding_embedding_length));
  EXPECT_NE((*vectors)[0], (*vectors)[1]);
  EXPECT_EQ(models::embedding_job_count(*provider_->engine().activity), 0u);
}

}  // namespace
}  // namespace orvek::providers
