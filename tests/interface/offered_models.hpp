// A test profile whose cached catalogue offers models that a loopback fixture serves, so the
// window's model screens download from it. The program installs the cached catalogue at
// start-up in the background: wait_for_offer tells when it has.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "interface/program_window.hpp"
#include "models/downloads/digest.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/http_fixture.hpp"
#include "support/webdriver_session.hpp"

namespace orvek::test {

struct OfferedModel {
  std::string id;
  std::string kind;    // "chat" or "embedding"
  std::string status;  // "default", "experimental", "candidate"
  std::string quant;
  std::string body;              // the file's bytes
  FixtureReply reply{};          // how the fixture sends them (its body is set here)
  bool wrong_digest = false;     // list a digest of other bytes
};

inline std::string sha256_of(const std::filesystem::path& scratch, const std::string& bytes) {
  write_file(scratch, bytes);
  const std::string digest = models::file_sha256_hex(scratch).value();
  std::filesystem::remove(scratch);
  return digest;
}

// Routes every offer on `server` and writes the catalogue into the profile at `root`, the
// built-in catalogue's first chat and embedding models serving as the records' pattern.
inline void offer_models(const std::filesystem::path& root, HttpFixture& server, const std::vector<OfferedModel>& offers,
                         const std::string& default_chat, const std::string& default_embedding) {
  auto catalogue = nlohmann::ordered_json::parse(read_file(std::filesystem::path(ORVEK_SOURCE_DIR) / "catalog" / "models.json"));
  nlohmann::ordered_json chat_pattern;
  nlohmann::ordered_json embedding_pattern;
  for (const auto& model : catalogue["models"]) {
    if (model["kind"] == "chat" && chat_pattern.is_null()) chat_pattern = model;
    if (model["kind"] == "embedding" && embedding_pattern.is_null()) embedding_pattern = model;
  }
  auto models = nlohmann::ordered_json::array();
  for (const auto& offer : offers) {
    auto model = offer.kind == "chat" ? chat_pattern : embedding_pattern;
    const std::string path = "/" + offer.id + ".gguf";
    const auto digest = sha256_of(root.parent_path() / "digest-scratch", offer.wrong_digest ? offer.body + "x" : offer.body);
    model["id"] = offer.id;
    model["name"] = offer.id;
    model["status"] = offer.status;
    model["files"] = nlohmann::ordered_json::array({{{"quant", offer.quant},
                                                     {"url", server.url(path)},
                                                     {"sizeBytes", offer.body.size()},
                                                     {"sha256", digest},
                                                     {"minRamGb", 1.0}}});
    models.push_back(std::move(model));
    FixtureReply reply = offer.reply;
    reply.body = offer.body;
    server.route(path, std::move(reply));
  }
  catalogue["models"] = std::move(models);
  catalogue["defaultChatModel"] = default_chat;
  catalogue["defaultEmbeddingModel"] = default_embedding;
  std::ofstream(root / "catalog.json") << catalogue.dump();
}

// True once the program's catalogue is the profile's, which names `default_chat`.
inline bool wait_for_offer(WebDriverSession& session, const std::string& default_chat) {
  return eventually(
      [&] {
        const auto recommended = session.invoke("get_recommendation");
        return recommended.contains("ok") && recommended["ok"].is_object() &&
               recommended["ok"]["modelId"] == default_chat;
      },
      std::chrono::minutes(2), std::chrono::milliseconds(100));
}

// The window on a profile whose catalogue offers models from a loopback server, for a test
// suite; every test fails at once when the program never installed that catalogue.
class OfferedModelsWindow : public ProgramWindow {
 protected:
  // `prepare` may add to the profile before the program starts.
  static void open_with_offers(const std::vector<OfferedModel>& offers, const std::string& default_chat,
                               const std::string& default_embedding,
                               const std::function<void(const std::filesystem::path&)>& prepare = {}) {
    server_ = std::make_unique<HttpFixture>();
    open_window([&](const std::filesystem::path& root) {
      offer_models(root, *server_, offers, default_chat, default_embedding);
      if (prepare) prepare(root);
    });
    if (session_->open()) offered_ = wait_for_offer(*session_, default_chat);
  }

  static void TearDownTestSuite() {
    close_window();
    server_.reset();
  }

  void SetUp() override {
    ProgramWindow::SetUp();
    ASSERT_TRUE(offered_) << "the profile's catalogue was not installed";
  }

  static inline std::unique_ptr<HttpFixture> server_;
  static inline bool offered_ = false;
};

}  // namespace orvek::test
