/*
 * Tests the command answers that read the catalogue slot, fetch and install a catalogue, recommend
 * a model file for a faked machine, report hardware, and list installed models.
 * `ModelCommandsTest` builds a catalogue slot and an engine settings slot that start from the same
 * built-in catalogue, plus a `CatalogSource` that counts how often its address is read.
 * `FixedMachine` swaps the device sources for the length of a scope, so recommendations and
 * hardware answers depend only on the memory figures it is given. Installing a new catalogue is
 * expected to change what later answers report.
 */
#include "models/answers.hpp"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "models/device/device.hpp"
#include "support/http_fixture.hpp"
#include "support/temp_dir.hpp"

namespace orvek::models {
namespace {

using test::FixtureReply;
using test::HttpFixture;

constexpr std::uint64_t GiB = kGiB;

// Pretends the machine has `total` memory with `available` free.
class FixedMachine {
 public:
  // The override feeds memory as meminfo text in kB, so byte counts are divided by 1024; for
  // example 16 GiB becomes 16777216 kB.
  FixedMachine(std::uint64_t total, std::uint64_t available) {
    override_device_sources([=] {
      DeviceSources sources;
      sources.meminfo = "MemTotal: " + std::to_string(total / 1024) + " kB\nMemAvailable: " +
                        std::to_string(available / 1024) + " kB\n";
      sources.logical_cores = 4;
      return sources;
    });
  }
  // Passing an empty function restores the real sources, so each block that holds a `FixedMachine`
  // leaves no fake memory behind for later checks.
  ~FixedMachine() { override_device_sources({}); }
};

class ModelCommandsTest : public ::testing::Test {
 protected:
  CatalogSource source(std::string url) {
    // The address comes through a lambda that counts its reads, so a test can prove the address
    // was never consulted, not just that no request went out.
    return CatalogSource{client_, settings_, [this, url] {
                           ++url_reads_;
                           return url;
                         },
                         temp_.path() / "catalog.json"};
  }
  test::TempDir temp_;
  HttpFixture server_;
  net::HttpClient client_;
  CatalogSlot catalog_{load_builtin_catalog()};
  // The context length table is built from the same built-in catalogue as the slot above, so both
  // start out consistent.
  EngineSettingsSlot settings_{EngineSettings{context_length_table(load_builtin_catalog()), {}}};
  int url_reads_ = 0;
};

TEST_F(ModelCommandsTest, GetCatalogWithoutRefreshTouchesNothing) {
  server_.route("/c.json", FixtureReply{.body = R"({"version":2,"defaultChatModel":"x","defaultEmbeddingModel":"y","models":[]})"});
  // Without refresh the answer is the slot's current catalogue; the route exists only so that a
  // stray request would be recorded.
  const auto answer = get_catalog(catalog_, false, source(server_.url("/c.json")));
  EXPECT_EQ(answer.dump(), serialize_catalog(load_builtin_catalog()).dump());
  EXPECT_EQ(url_reads_, 0);
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(temp_.path() / "catalog.json"));
}

TEST_F(ModelCommandsTest, GetCatalogWithRefreshInstallsTheFetchedCatalogue) {
  const std::string body = R"({"version":2,"defaultChatModel":"x","defaultEmbeddingModel":"y","models":[]})";
  server_.route("/c.json", FixtureReply{.body = body});
  const auto answer = get_catalog(catalog_, true, source(server_.url("/c.json")));
  EXPECT_EQ(answer.dump(), R"({"version":2,"defaultChatModel":"x","defaultEmbeddingModel":"y","models":[]})");
  EXPECT_EQ(url_reads_, 1);
  EXPECT_EQ(catalog_.read()->default_chat_model, "x");
  // The fetched catalogue has no models, so the rebuilt context length table is empty too.
  EXPECT_TRUE(settings_.lock()->context_lengths.empty());  // follows the installed catalogue
  // Later readers see the installed one without another fetch.
  EXPECT_EQ(get_catalog(catalog_, false, source(server_.url("/c.json")))["version"], 2);
  // The second `get_catalog` call read the slot, so the server still saw exactly one request.
  EXPECT_EQ(server_.request_count("/c.json"), 1u);
}

TEST_F(ModelCommandsTest, RefreshWithoutAddressPrefersANewerCache) {
  std::ofstream(temp_.path() / "catalog.json")
      << R"({"version":4,"defaultChatModel":"c","defaultEmbeddingModel":"e","models":[]})";
  // The address is blank, so refresh falls back to the cache file, whose version 4 is newer than
  // the built-in version 1 and wins.
  refresh_catalog(catalog_, source(""));
  EXPECT_EQ(catalog_.read()->version, 4u);
}

TEST_F(ModelCommandsTest, RecommendationFollowsTheMachineAndTheCurrentCatalogue) {
  {
    // With 16 GiB total and 10 GiB free, the default chat model's larger Q4_K_M file is
    // recommended with a null warning.
    FixedMachine machine(16 * GiB, 10 * GiB);
    EXPECT_EQ(get_recommendation(catalog_).dump(),
              R"({"modelId":"qwen3-4b-instruct-2507","quant":"Q4_K_M","sizeBytes":2497281120,"warning":null})");
  }
  {
    // At 6 GiB total and 3 GiB free the smaller Q3_K_M file is chosen and the answer carries the
    // low_memory warning.
    FixedMachine machine(6 * GiB, 3 * GiB);
    EXPECT_EQ(get_recommendation(catalog_)["quant"], "Q3_K_M");
    EXPECT_EQ(get_recommendation(catalog_)["warning"], "low_memory");
  }
  Catalog without_default = load_builtin_catalog();
  without_default.default_chat_model = "gone";
  install_catalog(catalog_, settings_, std::move(without_default));
  // When the catalogue's default chat model id matches no model, the recommendation is JSON null
  // instead of an object.
  EXPECT_TRUE(get_recommendation(catalog_).is_null());
}

TEST_F(ModelCommandsTest, HardwareInfoAnswersTheAssessment) {
  FixedMachine machine(32 * GiB, 12 * GiB);
  const auto info = get_hardware_info();
  EXPECT_EQ(info["totalRamBytes"], 32 * GiB);
  EXPECT_EQ(info["memoryProfile"], "HIGH_MEMORY");
  EXPECT_TRUE(info["memoryLoadPercent"].is_null());
  EXPECT_EQ(info["logicalCores"], 4);
  // The answer has 15 keys; the check on the count catches keys being added or dropped.
  EXPECT_EQ(info.size(), 15u);
}

TEST_F(ModelCommandsTest, InstalledModelsUseTheCurrentCatalogue) {
  const auto models = temp_.path() / "models";
  std::filesystem::create_directories(models);
  std::ofstream(models / "gemma-3-4b-it@Q4_K_M.gguf") << "x";
  auto listed = list_installed_models(catalog_, models, std::nullopt);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "Gemma 3 4B");
  EXPECT_EQ(listed[0]["custom"], false);

  // After an empty catalogue is installed, the same file has no catalogue entry, so its name falls
  // back to the model id and it counts as custom.
  install_catalog(catalog_, settings_, Catalog{});
  listed = list_installed_models(catalog_, models, std::nullopt);
  EXPECT_EQ(listed[0]["name"], "gemma-3-4b-it");
  EXPECT_EQ(listed[0]["custom"], true);
}

TEST(CatalogStore, InstallRebuildsTheContextLengthsUnlessTheirLockIsPoisoned) {
  CatalogSlot slot{load_builtin_catalog()};
  EngineSettingsSlot settings;
  // The user's own context size is set before installing, to show that install only rebuilds the
  // per-model table.
  settings.lock()->config.context_size = 8192;
  Catalog one;
  one.models.resize(1);
  one.models[0].id = "only";
  one.models[0].context_length = 1234;
  install_catalog(slot, settings, one);
  // The map uses the transparent `std::less<>` comparator, so the expected value must use the same
  // type to compare equal.
  EXPECT_EQ(settings.lock()->context_lengths, (std::map<std::string, std::uint32_t, std::less<>>{{"only", 1234}}));
  EXPECT_EQ(settings.lock()->config.context_size, 8192u);  // the user's settings stay

  // Once the settings lock is poisoned, install skips the table rebuild but still swaps the
  // catalogue, as the two checks below show.
  settings.poison();
  install_catalog(slot, settings, load_builtin_catalog());
  EXPECT_EQ(settings.lock()->context_lengths.size(), 1u);  // the old table stays
  EXPECT_EQ(slot.read()->models.size(), 5u);               // the catalogue is replaced all the same
}

TEST(CatalogStore, ContextLengthTableLetsALaterDuplicateWin) {
  Catalog catalog = load_builtin_catalog();
  auto table = context_length_table(catalog);
  EXPECT_EQ(table.size(), 5u);
  EXPECT_EQ(table.at("jais-family-2p7b-chat"), 2048u);
  EXPECT_EQ(table.at("gemma-3-4b-it"), 131072u);
  // A copy of the first model is appended with context length 7; the table keeps the later entry,
  // unlike `find_catalog_model`, which keeps the first.
  catalog.models.push_back(catalog.models.at(0));
  catalog.models.back().context_length = 7;
  EXPECT_EQ(context_length_table(catalog).at("qwen3-4b-instruct-2507"), 7u);
}

}  // namespace
}  // namespace orvek::models
