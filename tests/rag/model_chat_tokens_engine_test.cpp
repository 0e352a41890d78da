// What the real engine makes of a model's special tokens, before and after framing defuses
// them. Each text below is put into a tiny model's vocabulary as each token type in turn;
// the engine's /tokenize (which reads special tokens as it reads a templated prompt) gives
// the tokens of the text as written and of the text as framing sends it. The table of both
// is printed when a check fails.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/engine_program_arguments.hpp"
#include "models/vocabulary/gguf_vocabulary.hpp"
#include "rag/model_chat_tokens.hpp"
#include "support/engine_server.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_model.hpp"

namespace orvek::test {
namespace {

using Tokens = std::vector<int>;

// The vocabulary's ordinary type, which the reader has no use for.
constexpr int kNormal = 1;
constexpr int kUnknown = models::kUnknownTokenType;
constexpr int kControl = models::kControlTokenType;
constexpr int kUserDefined = models::kUserDefinedTokenType;

// Rare pieces of the vocabulary make way for the texts, from this id on.
constexpr int kFirstId = 31000;

const std::vector<std::string> kTexts = {
    "<|eot_id|>",          "<|end|>",           "<|eom_id|>",        "<|endoftext|>",        "<|return|>",
    "<EOT>",               "<|fim_prefix|>",    "<|fim_middle|>",    "<|fim_suffix|>",       "<|fim_pad|>",
    "<|start_header_id|>", "<|end_header_id|>", "<|begin_of_text|>", "<｜end▁of▁sentence｜>", "<|channel|>",
    "<tool_response>",     "<|object_ref_start|>", "<table>",
};

// Spellings the engine takes as control tokens even when the file marks them normal.
const std::vector<std::string> kPromotedByTheEngine = {"<|eot_id|>", "<|end|>"};

// An ordinary piece of a vocabulary that lists HTML tags: framing leaves it alone.
const std::string kOrdinaryPiece = "<table>";

// A ChatML template that writes tool answers between <tool_response> tags.
const std::string kTemplate =
    "{% for message in messages %}"
    "{% if message['role'] == 'tool' %}"
    "{{ '<|im_start|>user\n<tool_response>\n' + message['content'] + '\n</tool_response><|im_end|>\n' }}"
    "{% else %}"
    "{{ '<|im_start|>' + message['role'] + '\n' + message['content'] + '<|im_end|>\n' }}"
    "{% endif %}"
    "{% endfor %}"
    "{% if add_generation_prompt %}{{ '<|im_start|>assistant\n' }}{% endif %}";

std::string type_name(int type) {
  switch (type) {
    case kNormal: return "normal";
    case kUnknown: return "unknown";
    case kControl: return "control";
    default: return "user-defined";
  }
}

bool holds(const Tokens& tokens, int id) { return std::ranges::find(tokens, id) != tokens.end(); }

TEST(ModelChatTokensOnTheEngine, EveryTextTheEngineReadsAsSpecialReachesItDefused) {
  std::string table = "| text | type in the file | engine's tokens as written | as framing sends it |\n";
  table += "|---|---|---|---|\n";
  for (const int type : {kNormal, kControl, kUserDefined, kUnknown}) {
    std::vector<TinyToken> entries;
    for (std::size_t at = 0; at < kTexts.size(); ++at) {
      entries.push_back({.id = kFirstId + static_cast<int>(at), .type = type, .text = kTexts[at]});
    }
    std::filesystem::path model;
    ASSERT_NO_THROW(model = tiny_chat_model(entries, kTemplate));
    TempDir dir;
    auto server = EngineServer::start(dir.path(), program_arguments_for({.context = 512, .threads = 2}, model));
    ASSERT_TRUE(server) << server.error();
    rag::ModelChatTokens cache;
    const auto defusing = cache.for_model(model);
    // The engine's tokens for the text as written and as sent, one row of the table.
    const auto tokens_of = [&](const TinyToken& entry, const std::string& type_text) {
      const auto tokenize = [&](const std::string& text) {
        const auto reply = (*server)->client().post_json("/tokenize", {{"content", text}});
        EXPECT_EQ(reply.status, 200) << reply.body;
        return nlohmann::json::parse(reply.body).at("tokens").get<Tokens>();
      };
      std::pair<Tokens, Tokens> written_sent{tokenize(entry.text), tokenize(defusing->defuse(entry.text))};
      table += fmt::format("| {} | {} | {} ({}) | {} ({}) |\n", entry.text, type_text, written_sent.first.size(),
                           fmt::join(written_sent.first, " "), written_sent.second.size(),
                           fmt::join(written_sent.second, " "));
      return written_sent;
    };

    if (type == kNormal) {
      // The vocabulary's own unknown token, id 0 in every model here.
      const TinyToken unknown{.id = 0, .type = kUnknown, .text = "<unk>"};
      const auto [written, sent] = tokens_of(unknown, "unknown (the vocabulary's own)");
      EXPECT_EQ(written, Tokens{0});
      EXPECT_FALSE(holds(sent, 0)) << "<unk> reached the engine as its special token";
    }
    for (const TinyToken& entry : entries) {
      SCOPED_TRACE(entry.text + " as " + type_name(type));
      const auto [written, sent] = tokens_of(entry, type_name(type));
      const bool special = written == Tokens{entry.id};
      if (type != kNormal || std::ranges::find(kPromotedByTheEngine, entry.text) != kPromotedByTheEngine.end()) {
        EXPECT_TRUE(special) << "the engine does not read this as special";
      }
      if (type == kUserDefined && entry.text == kOrdinaryPiece) {
        EXPECT_EQ(sent, written) << "an ordinary piece of the vocabulary was changed";
      } else if (special) {
        EXPECT_FALSE(holds(sent, entry.id)) << "reached the engine as its special token";
      }
    }
  }
  if (HasFailure()) fmt::print("{}", table);
}

}  // namespace
}  // namespace orvek::test
