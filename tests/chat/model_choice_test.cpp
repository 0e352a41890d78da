// The chat model choice on a real database (the activeModel setting), real model
// directories (writable and read-only), the shared catalogue and a pretended memory size.
#include "chat/model_choice.hpp"

#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "db/repo/repo_fixture.hpp"
#include "db/repo/settings_repository.hpp"
#include "models/catalog/catalog.hpp"
#include "support/files.hpp"
#include "support/machine_memory.hpp"

namespace orvek::chat {
namespace {

namespace fs = std::filesystem;

// With the default 16 GiB and no conversation, assistant or setting naming a model, the resolver
// returns this key when its file is installed, in either the writable or the read-only directory.
constexpr const char* kRecommended = "qwen3-4b-instruct-2507@Q4_K_M";  // on 16 GiB
// Installed alone on a 4 GiB machine, it still ends in model_unselected rather than being chosen.
constexpr const char* kLowRamPick = "qwen3-4b-instruct-2507@Q3_K_M";   // on 4 GiB, reason low_ram
constexpr const char* kOtherChat = "gemma-3-4b-it@Q4_K_M";
// An embedding model never counts as a chat model: with only this one installed, in both
// directories, the result is no_model.
constexpr const char* kEmbedding = "multilingual-e5-small@Q8_0";
constexpr const char* kHouseEmbedding = "house-embed@F16";  // an embedding model only the current catalogue knows

// What one case sets up and what it must choose.
struct Case {
  // Also used as the subdirectory under the fixture's directory, so each row gets its own models
  // and shared folders, and files from earlier rows never count.
  const char* name;
  // The pretended total memory for the row; MachineMemory also gets half of it as its second
  // figure.
  std::uint64_t memory_gib = 16;
  std::vector<std::string> writable{};
  std::vector<std::string> read_only{};
  // Unset and empty differ: an empty conversation model passes the choice on to the assistant, as
  // the empty-conversation-model-passes-on row shows.
  std::optional<std::string> conversation{};
  // When set, it is wrapped in an Assistant with id "a" that carries this model.
  std::optional<std::string> assistant{};
  // Empty behaves as no setting: the recommended rows store it and still reach the recommendation.
  std::string active_model{};
  // Makes the resolve run while another thread holds the catalogue's write guard.
  bool writer_holds_catalog = false;
  std::string expected{};  // the key, or the error's code
};

class ModelChoice : public db::test_fixtures::RepositoryTest {
 protected:
  // The slot holds the built-in catalogue plus house-embed as an embedding model, so rows can tell
  // the current catalogue from the built-in one that the writer rows are judged by.
  void SetUp() override {
    RepositoryTest::SetUp();
    models::Catalog current = models::load_builtin_catalog();
    models::CatalogModel house;
    house.id = "house-embed";
    house.kind = models::ModelKind::embedding;
    current.models.push_back(house);
    catalog = std::make_unique<models::CatalogSlot>(std::move(current));
  }

  // The chosen key or the error code.
  std::string choose(const Case& c) {
    const fs::path writable = dir.path() / c.name / "models";
    const fs::path read_only = dir.path() / c.name / "shared";
    fs::create_directories(writable);
    fs::create_directories(read_only);
    // Each listed key becomes a file named key plus ".gguf", with a minimal "GGUF" body.
    for (const auto& key : c.writable) test::write_file(writable / (key + ".gguf"), "GGUF");
    for (const auto& key : c.read_only) test::write_file(read_only / (key + ".gguf"), "GGUF");
    // Written for every row, even when empty, because all rows share one database and the previous
    // row's value must not carry over.
    EXPECT_TRUE(db::store_setting(*slot, "activeModel", c.active_model).has_value());
    // Kept alive until choose returns, so the pretended size covers the resolve call.
    test::MachineMemory memory(c.memory_gib, c.memory_gib / 2);

    std::optional<db::Assistant> assistant;
    if (c.assistant) assistant = db::Assistant{.id = "a", .model_id = *c.assistant};
    // Always set here; the other two tests pass no read-only directory.
    const std::optional<fs::path> read_dir = read_only;
    const ChatModelSources sources{*slot, *catalog, writable, read_dir};

    // Two promises form a handshake: held tells the test that the writer has the guard, and
    // release lets the writer drop it after the resolve.
    std::promise<void> release;
    std::promise<void> held;
    std::thread writer;
    if (c.writer_holds_catalog) {
      writer = std::thread([&] {
        auto guard = catalog->write();
        held.set_value();
        release.get_future().wait();
      });
      // Waiting here makes sure resolve_chat_model runs while the guard is held; without the wait,
      // the resolver could run first and read the current catalogue.
      held.get_future().wait();
    }
    auto chosen = resolve_chat_model(sources, c.conversation, assistant);
    if (writer.joinable()) {
      // Released before join, since the writer blocks on this future and join would otherwise
      // never return.
      release.set_value();
      writer.join();
    }
    if (chosen) return *chosen;
    // Every error must be a CodedError; its code is returned so that one string holds either a key
    // or a code for the table's comparison.
    EXPECT_TRUE(chosen.error().is<CodedError>()) << error_debug(chosen.error());
    return std::string(error_code(chosen.error()));
  }

  // Filled in SetUp, after the repository fixture's own setup.
  std::unique_ptr<models::CatalogSlot> catalog;
};

TEST_F(ModelChoice, Table) {
  const Case cases[] = {
      {.name = "conversation-model-deleted",
       .writable = {kOtherChat},
       .conversation = "gone@Q4_K_M",
       .active_model = kOtherChat,
       .expected = "model_missing"},
      {.name = "conversation-model",
       .writable = {kOtherChat, kRecommended},
       .conversation = kOtherChat,
       .assistant = kRecommended,
       .expected = kOtherChat},
      {.name = "empty-conversation-model-passes-on",
       .writable = {kOtherChat},
       .conversation = "",
       .assistant = kOtherChat,
       .active_model = "gone@Q4_K_M",
       .expected = kOtherChat},
      {.name = "assistant-over-setting",
       .writable = {kOtherChat, kRecommended},
       .assistant = kOtherChat,
       .active_model = kRecommended,
       .expected = kOtherChat},
      {.name = "assistant-model-missing",
       .writable = {kOtherChat},
       .assistant = "gone@Q4_K_M",
       .active_model = kOtherChat,
       .expected = "model_missing"},
      {.name = "setting", .writable = {kOtherChat, kRecommended}, .active_model = kOtherChat, .expected = kOtherChat},
      {.name = "setting-in-read-only-dir",
       .read_only = {kOtherChat},
       .active_model = kOtherChat,
       .expected = kOtherChat},
      {.name = "setting-missing", .writable = {kRecommended}, .active_model = kOtherChat, .expected = "model_missing"},
      {.name = "colon-key-unchanged", .conversation = "other:model-x", .expected = "other:model-x"},
      {.name = "colon-key-of-assistant",
       .writable = {kOtherChat},
       .assistant = "remote:a@b",
       .active_model = kOtherChat,
       .expected = "remote:a@b"},
      {.name = "recommended", .writable = {kRecommended, kOtherChat}, .expected = kRecommended},
      {.name = "recommended-read-only", .read_only = {kRecommended}, .expected = kRecommended},
      {.name = "recommended-not-installed", .writable = {kOtherChat}, .expected = "model_unselected"},
      {.name = "low-ram", .memory_gib = 4, .writable = {kLowRamPick}, .expected = "model_unselected"},
      {.name = "only-embedding", .writable = {kEmbedding}, .read_only = {kEmbedding}, .expected = "no_model"},
      {.name = "nothing", .expected = "no_model"},
      {.name = "path-like-name",
       .writable = {kOtherChat},
       .conversation = "../models/" + std::string(kOtherChat),
       .expected = "model_missing"},
      // While the catalogue is being replaced there is no recommendation, and the installed
      // models are judged by the built-in catalogue, to which house-embed is a chat model.
      {.name = "writer-no-recommendation",
       .writable = {kRecommended},
       .writer_holds_catalog = true,
       .expected = "model_unselected"},
      {.name = "writer-built-in-catalogue",
       .writable = {kHouseEmbedding},
       .writer_holds_catalog = true,
       .expected = "model_unselected"},
      {.name = "current-catalogue", .writable = {kHouseEmbedding}, .expected = "no_model"},
      {.name = "writer-named-model",
       .writable = {kOtherChat},
       .active_model = kOtherChat,
       .writer_holds_catalog = true,
       .expected = kOtherChat},
  };
  // Rows run in order against one database and one catalogue; the row name is streamed so that a
  // failing row is named.
  for (const Case& c : cases) {
    EXPECT_EQ(choose(c), c.expected) << c.name;
  }
}

// Texts are shown as the code, a colon, then the message. The .gguf file is written only after the
// second call, so the first two calls see an empty directory, while the third has a chat model
// installed but not the 16 GiB recommendation, giving model_unselected.
TEST_F(ModelChoice, ErrorsCarryTheirTexts) {
  const fs::path writable = dir.path() / "texts";
  fs::create_directories(writable);
  const std::optional<fs::path> no_read_dir;
  const ChatModelSources sources{*slot, *catalog, writable, no_read_dir};
  test::MachineMemory memory(16, 8);
  auto chosen = resolve_chat_model(sources, std::string("gone@Q4_K_M"), std::nullopt);
  ASSERT_FALSE(chosen.has_value());
  EXPECT_EQ(error_display(chosen.error()), "model_missing: the selected model is not installed");
  chosen = resolve_chat_model(sources, std::nullopt, std::nullopt);
  ASSERT_FALSE(chosen.has_value());
  EXPECT_EQ(error_display(chosen.error()), "no_model: no chat model installed");
  test::write_file(writable / (std::string(kOtherChat) + ".gguf"), "GGUF");
  chosen = resolve_chat_model(sources, std::nullopt, std::nullopt);
  ASSERT_FALSE(chosen.has_value());
  EXPECT_EQ(error_display(chosen.error()), "model_unselected: choose an installed model");
}

// The stored setting names a missing model; while restoring, it is read as unset, so the
// recommendation wins instead of model_missing.
TEST_F(ModelChoice, ASettingUnreadableDuringARestoreCountsAsUnset) {
  ASSERT_TRUE(db::store_setting(*slot, "activeModel", "gone@Q4_K_M").has_value());
  const fs::path writable = dir.path() / "restore";
  test::write_file(writable / (std::string(kRecommended) + ".gguf"), "GGUF");
  test::MachineMemory memory(16, 8);
  const std::optional<fs::path> no_read_dir;
  set_restoring(true);
  auto chosen = resolve_chat_model({*slot, *catalog, writable, no_read_dir}, std::nullopt, std::nullopt);
  // Turned off before any assertion, so a failing assertion cannot leave restoring on for later
  // tests.
  set_restoring(false);
  ASSERT_TRUE(chosen.has_value()) << error_debug(chosen.error());
  EXPECT_EQ(*chosen, kRecommended);
}

}  // namespace
}  // namespace orvek::chat
