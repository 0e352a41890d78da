// The tiny embedding model on the real engine with mean pooling.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/engine_program_arguments.hpp"
#include "support/engine_server.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_model.hpp"

namespace orvek::test {
namespace {

class EngineEmbedding : public testing::Test {
 protected:
  // Each test starts its own server in a fresh temporary directory. A failed start stops the test
  // before server_ is used and prints the start error.
  void SetUp() override {
    auto started = EngineServer::start(
        dir_.path(), program_arguments_for({.embedding = true, .context = 512, .threads = 2},
                                           tiny_model(TinyModel::embedding)));
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }

  // Members are destroyed in reverse order of declaration, so server_ goes before the directory it
  // runs in.
  TempDir dir_;
  std::unique_ptr<EngineServer> server_;
};

TEST_F(EngineEmbedding, AnswersOneVectorOfTheModelsWidthPerText) {
  // The first and third texts are the same, so their vectors must be equal. The second text
  // differs, so its vector must not match them.
  const std::vector<std::string> texts{"hello world", "مرحبا بالعالم", "hello world"};
  const auto reply =
      server_->client().post_json("/v1/embeddings", {{"input", texts}, {"model", "tiny"}});
  ASSERT_EQ(reply.status, 200) << reply.error << reply.body;
  const auto answer = nlohmann::json::parse(reply.body);
  const auto& data = answer.at("data");
  ASSERT_EQ(data.size(), texts.size()) << reply.body;

  const auto models = nlohmann::json::parse(server_->client().get("/v1/models").body);
  // The width reported under /v1/models must equal the tiny model's embedding length, the same
  // figure each vector's size is checked against below.
  EXPECT_EQ(models["data"][0]["meta"]["n_embd"], tiny_embedding_embedding_length);

  // Vectors are placed by each item's "index" field rather than their order in "data", so an
  // out-of-order reply still lines up with texts.
  std::vector<std::vector<double>> vectors(texts.size());
  for (const auto& item : data) {
    const auto index = item.at("index").get<std::size_t>();
    ASSERT_LT(index, texts.size());
    vectors[index] = item.at("embedding").get<std::vector<double>>();
  }
  for (const auto& vector : vectors) {
    ASSERT_EQ(vector.size(), static_cast<std::size_t>(tiny_embedding_embedding_length));
    for (const double value : vector) {
      EXPECT_TRUE(std::isfinite(value));
    }
  }
  EXPECT_EQ(vectors[0], vectors[2]);
  EXPECT_NE(vectors[0], vectors[1]);
}

TEST_F(EngineEmbedding, RefusesRequestsWithoutTheKey) {
  const auto reply = server_->client_without_key().post_json(
      "/v1/embeddings", {{"input", {"hello"}}, {"model", "tiny"}});
  EXPECT_EQ(reply.status, 401) << reply.error << reply.body;
}

}  // namespace
}  // namespace orvek::test
