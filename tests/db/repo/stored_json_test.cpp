/*
 * Tests the JSON readers and writers for stored columns. read_citations accepts a NULL column as
 * unreadable. It accepts an array of citation objects or of six-element arrays, and refuses the
 * whole list if any element, key, number or nesting depth is wrong. citations_text writes compact
 * JSON with keys in a fixed order and leaves out an absent url. The serialize_ functions produce
 * golden JSON in which non-finite numbers become null and whole-number doubles keep a ".0".
 * tools_text and read_tools handle a plain array of strings, and read_tools returns an empty list
 * for anything else.
 */
#include "db/repo/stored_json.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace orvek::db {
namespace {

// Each argument level adds one array, so nested_arrays(3) gives "[[[]]]".
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ReadCitations, AcceptsTheStoredShapesAndRefusesTheRest) {
  const std::string one = R"({"index":1,"documentId":"d","documentName":"n","page":2,"snippet":"s"})";
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::optional<std::size_t> count;  // none: unreadable
  };
  // Duplicate citation keys such as index or url refuse the list, while duplicates inside an extra
  // key's value are not checked. The index must be a plain non-negative integer up to 2^64-1. The
  // page must fit a signed 64-bit integer, so 2^63 is refused.
  const Case cases[] = {
      {"NULL", std::nullopt, std::nullopt},
      {"empty array", "[]", 0},
      {"white space around", " \t\r\n[]\n", 0},
      {"not JSON", "citations", std::nullopt},
      {"empty text", "", std::nullopt},
      {"object instead of array", one, std::nullopt},
      {"trailing text", "[] x", std::nullopt},
      {"number element", "[1]", std::nullopt},
      {"one object", "[" + one + "]", 1},
      {"missing snippet", R"([{"index":1,"documentId":"d","documentName":"n"}])", std::nullopt},
      {"duplicate index", R"([{"index":1,"index":2,"documentId":"d","documentName":"n","snippet":"s"}])", std::nullopt},
      {"extra key", R"([{"index":1,"documentId":"d","documentName":"n","snippet":"s","extra":{"a":[1]}}])", 1},
      {"duplicate inside a skipped value", R"([{"index":1,"documentId":"d","documentName":"n","snippet":"s","x":{"a":1,"a":2}}])", 1},
      {"duplicate url", R"([{"index":1,"documentId":"d","documentName":"n","snippet":"s","url":null,"url":"u"}])", std::nullopt},
      {"negative index", R"([{"index":-1,"documentId":"d","documentName":"n","snippet":"s"}])", std::nullopt},
      {"float index", R"([{"index":1.0,"documentId":"d","documentName":"n","snippet":"s"}])", std::nullopt},
      {"exponent index", R"([{"index":1e2,"documentId":"d","documentName":"n","snippet":"s"}])", std::nullopt},
      {"largest index", R"([{"index":18446744073709551615,"documentId":"d","documentName":"n","snippet":"s"}])", 1},
      {"page beyond signed range", R"([{"index":1,"documentId":"d","documentName":"n","snippet":"s","page":9223372036854775808}])", std::nullopt},
      {"null page and url", R"([{"index":1,"documentId":"d","documentName":"n","snippet":"s","page":null,"url":null}])", 1},
      {"six-element array", R"([[3,"d","n",null,"s","https://x.test"]])", 1},
      {"five-element array", R"([[3,"d","n",null,"s"]])", std::nullopt},
      {"one bad element empties all", "[" + one + ",[1]]", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto read = read_citations(c.text);
    // A case with no count expects read_citations to fail, and a case with a count expects that
    // many citations.
    ASSERT_EQ(read.has_value(), c.count.has_value()) << c.name;
    if (read) {
      EXPECT_EQ(read->size(), *c.count) << c.name;
    }
  }
}

TEST(ReadCitations, NestingIsLimitedTo127Levels) {
  // An extra key may hold any value, so depth is what decides here.
  auto with_extra = [](int depth) {
    // The outer array and the citation object add two levels, so depth-2 nested arrays under "x"
    // give the total depth named by depth.
    return R"([{"index":1,"documentId":"d","documentName":"n","snippet":"s","x":)" + nested_arrays(depth - 2) + "}]";
  };
  EXPECT_TRUE(read_citations(with_extra(127)).has_value());
  EXPECT_FALSE(read_citations(with_extra(128)).has_value());
  // One outer array around 125 nested ones makes 126 levels. That is within the limit, but the
  // elements are not strings, so the result is empty.
  EXPECT_EQ(read_tools("[" + nested_arrays(125) + ",\"x\"]").size(), 0u);  // not strings, but readable
  // One outer array around 127 nested ones makes 128 levels, one past the limit.
  EXPECT_FALSE(read_citations("[" + nested_arrays(127) + "]").has_value());
}

TEST(ReadCitations, ArrayFormReadsLikeTheObjectForm) {
  // In the positional form, the elements are index, documentId, documentName, page, snippet and
  // url, in that order.
  const auto from_array = read_citations(R"([[3,"d","n",7,"s","https://x.test"]])");
  const auto from_object =
      read_citations(R"([{"url":"https://x.test","snippet":"s","page":7,"documentName":"n","documentId":"d","index":3}])");
  ASSERT_TRUE(from_array && from_object);
  EXPECT_EQ(*from_array, *from_object);
  EXPECT_EQ(from_array->front().page, 7);
  EXPECT_EQ(from_array->front().url, "https://x.test");
}

TEST(CitationJson, RoundTripsWithKeysInOrderAndAbsentUrlLeftOut) {
  const std::vector<Citation> citations = {
      {.index = 1, .document_id = "doc-1", .document_name = "تقرير.pdf", .page = std::nullopt, .snippet = "نص \"مقتبس\"", .url = std::nullopt},
      {.index = 2, .document_id = "", .document_name = "Page", .page = std::nullopt, .snippet = "s", .url = "https://example.test/a"},
      {.index = 3, .document_id = "doc-2", .document_name = "b", .page = -4, .snippet = "", .url = std::nullopt},
  };
  // An absent page is written as null, an absent url is left out, and a negative page is written
  // as it stands.
  const auto text = citations_text(citations);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            R"([{"index":1,"documentId":"doc-1","documentName":"تقرير.pdf","page":null,"snippet":"نص \"مقتبس\""},)"
            R"({"index":2,"documentId":"","documentName":"Page","page":null,"snippet":"s","url":"https://example.test/a"},)"
            R"({"index":3,"documentId":"doc-2","documentName":"b","page":-4,"snippet":""}])");
  const auto read = read_citations(text);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, citations);
  // An empty list gives no text at all.
  EXPECT_FALSE(citations_text({}).has_value());
}

TEST(ChatMessageJson, GoldenWithAndWithoutWebQuery) {
  ChatMessage message{.id = "m1",
                      .conversation_id = "c1",
                      .role = "assistant",
                      .content = "مرحبا",
                      .reasoning = std::nullopt,
                      .citations = {{.index = 1, .document_id = "d", .document_name = "n", .page = 2, .snippet = "s", .url = std::nullopt}},
                      .tokens_per_sec = 12.0,
                      .web_query = std::nullopt,
                      .created_at = 1700000000123};
  // Absent reasoning is written as null, while an absent webQuery is left out. 12.0 keeps its
  // decimal point.
  EXPECT_EQ(serialize_chat_message(message).dump(),
            R"({"id":"m1","conversationId":"c1","role":"assistant","content":"مرحبا","reasoning":null,)"
            R"("citations":[{"index":1,"documentId":"d","documentName":"n","page":2,"snippet":"s"}],)"
            R"("tokensPerSec":12.0,"createdAt":1700000000123})");
  message.reasoning = "think";
  message.citations.clear();
  message.tokens_per_sec = 0.1;
  message.web_query = "طقس الرياض";
  EXPECT_EQ(serialize_chat_message(message).dump(),
            R"({"id":"m1","conversationId":"c1","role":"assistant","content":"مرحبا","reasoning":"think",)"
            R"("citations":[],"tokensPerSec":0.1,"webQuery":"طقس الرياض","createdAt":1700000000123})");
  // Infinity and NaN cannot be written as JSON numbers, so tokensPerSec becomes null for both.
  for (const double speed : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    message.tokens_per_sec = speed;
    EXPECT_TRUE(serialize_chat_message(message)["tokensPerSec"].is_null());
  }
}

TEST(ConversationJson, GoldenWithAndWithoutIds) {
  Conversation conversation{.id = "c1", .title = "", .assistant_id = std::nullopt, .model_id = std::nullopt,
                            .web_search = false, .created_at = 1700000000000, .updated_at = 1700000000001};
  // An absent assistantId or modelId is written as null, and a negative createdAt is kept.
  EXPECT_EQ(serialize_conversation(conversation).dump(),
            R"({"id":"c1","title":"","assistantId":null,"modelId":null,"webSearch":false,)"
            R"("createdAt":1700000000000,"updatedAt":1700000000001})");
  conversation.title = "رحلة \"الرياض\"";
  conversation.assistant_id = "writer";
  conversation.model_id = "qwen@Q4_K_M";
  conversation.web_search = true;
  conversation.created_at = -5;
  EXPECT_EQ(serialize_conversation(conversation).dump(),
            R"({"id":"c1","title":"رحلة \"الرياض\"","assistantId":"writer","modelId":"qwen@Q4_K_M",)"
            R"("webSearch":true,"createdAt":-5,"updatedAt":1700000000001})");
}

TEST(AssistantJson, GoldenInKeyOrderWithWholeNumbersAsFloatsAndNaNAsNull) {
  Assistant assistant{.id = "a1", .name = "n", .description = "d", .avatar = "✨", .system_prompt = "s",
                      .model_id = std::nullopt, .temperature = 12.0, .top_p = std::numeric_limits<double>::quiet_NaN(),
                      .max_tokens = 1024, .use_knowledge = true, .tools = {}, .is_preset = false,
                      .created_at = 1, .updated_at = 2};
  // The temperature 12.0 keeps its ".0", NaN becomes null, and non-ASCII text stays unescaped in
  // the dump.
  EXPECT_EQ(serialize_assistant(assistant).dump(),
            R"({"id":"a1","name":"n","description":"d","avatar":"✨","systemPrompt":"s","modelId":null,)"
            R"("temperature":12.0,"topP":null,"maxTokens":1024,"useKnowledge":true,"tools":[],"isPreset":false,)"
            R"("createdAt":1,"updatedAt":2})");
  assistant.model_id = "m:remote";
  assistant.temperature = 0.7;
  assistant.top_p = std::numeric_limits<double>::infinity();
  assistant.tools = {"web", "بحث"};
  const auto json = serialize_assistant(assistant);
  EXPECT_EQ(json["modelId"], "m:remote");
  EXPECT_EQ(json["temperature"].dump(), "0.7");
  EXPECT_TRUE(json["topP"].is_null());
  EXPECT_EQ(json["tools"].dump(), R"(["web","بحث"])");
}

TEST(ToolsText, CompactArrayOfStrings) {
  EXPECT_EQ(tools_text({}), "[]");
  EXPECT_EQ(tools_text({"a", "ب \"c\""}), R"(["a","ب \"c\""])");
  EXPECT_EQ(read_tools(tools_text({"a", "b"})), (std::vector<std::string>{"a", "b"}));
}

TEST(ReadTools, OnlyAnArrayOfStringsCounts) {
  EXPECT_EQ(read_tools(R"(["web"])"), std::vector<std::string>{"web"});
  // Anything other than a full array of strings reads as empty, including one followed by trailing
  // text.
  EXPECT_TRUE(read_tools("[1]").empty());
  EXPECT_TRUE(read_tools("").empty());
  EXPECT_TRUE(read_tools(R"({"a":"b"})").empty());
  EXPECT_TRUE(read_tools(R"(["a"] x)").empty());
}

}  // namespace
}  // namespace orvek::db
