// The streamed chat answer read line by line, whatever way the bytes are cut.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "providers/chat_stream_parser.hpp"

namespace orvek::providers {
namespace {

// Holds the deltas delivered so far, whether [DONE] was seen, and the first error. It keeps the
// parser itself so tests can read its counters afterwards.
struct Fed {
  std::vector<StreamDelta> deltas;
  bool done = false;
  std::optional<CommandError> failure;
  ChatStreamParser parser;
};

// Feeds the pieces in order, stopping at [DONE] or an error as the provider does.
Fed feed_all(const std::vector<std::string>& pieces) {
  // The sink and the parser both live in this Fed, so deltas accumulate across every feed() call.
  Fed fed;
  const DeltaSink sink = [&](const StreamDelta& delta) { fed.deltas.push_back(delta); };
  for (const auto& piece : pieces) {
    auto progress = fed.parser.feed(piece, sink);
    if (!progress) {
      fed.failure = progress.error();
      break;
    }
    if (*progress == ChatStreamParser::Progress::done) {
      fed.done = true;
      break;
    }
  }
  return fed;
}

// Renders each delta as "R:" for reasoning or "C:" for content, then its text and "|", so one
// string comparison checks kind, text and order.
std::string texts(const Fed& fed) {
  std::string out;
  for (const auto& delta : fed.deltas) out += (delta.kind == DeltaKind::reasoning ? "R:" : "C:") + delta.text + "|";
  return out;
}

// One complete SSE event: a data line with a content delta, followed by the blank line that ends
// the event.
std::string content_event(const std::string& text) {
  return R"(data: {"choices":[{"delta":{"content":")" + text + R"("},"finish_reason":null}]})" "\n\n";
}

TEST(ChatStreamParser, DoneEndsTheStreamEvenMidChunk) {
  // Three spellings of the end marker: no space, padded with spaces, and ending in CRLF. In each,
  // [DONE] sits mid-chunk between two events; everything after it, in that chunk and the next, is
  // never delivered.
  for (const std::string done : {"data: [DONE]\n", "data:[DONE]\n", "data:   [DONE]   \r\n"}) {
    auto fed = feed_all({content_event("a") + done + content_event("b"), content_event("c")});
    EXPECT_TRUE(fed.done) << done;
    EXPECT_EQ(texts(fed), "C:a|") << done;
  }
}

TEST(ChatStreamParser, JoinsLinesSplitAcrossReadsAnywhere) {
  const std::string stream = content_event("سلام عليكم") + content_event("world") + "data: [DONE]\n";
  // Splits the stream at every byte offset, including inside the multi-byte UTF-8 characters of
  // the Arabic text. The parser must buffer a partial line until its line feed arrives.
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    auto fed = feed_all({stream.substr(0, cut), stream.substr(cut)});
    EXPECT_TRUE(fed.done) << cut;
    EXPECT_EQ(texts(fed), "C:سلام عليكم|C:world|") << "cut at byte " << cut;
  }
  // The extreme case: one byte per feed() call.
  std::vector<std::string> bytes;
  for (char c : stream) bytes.emplace_back(1, c);
  EXPECT_EQ(texts(feed_all(bytes)), "C:سلام عليكم|C:world|");
}

TEST(ChatStreamParser, IgnoresWhatIsNotADataLineWithJson) {
  // Comments, event and id fields, blank lines, non-JSON data, an empty data field, a data-less
  // line, and JSON arrays or strings are all skipped without error. Only the object event yields a
  // delta.
  auto fed = feed_all({": keep-alive comment\n", "event: message\n", "\n", "data: not json\n", "data:\n", "data\n",
                       "id: 7\n", content_event("ok"), "data: [1, 2]\n", "data: \"text\"\n"});
  EXPECT_FALSE(fed.failure.has_value());
  EXPECT_FALSE(fed.done);
  EXPECT_EQ(texts(fed), "C:ok|");
}

TEST(ChatStreamParser, GivesReasoningBeforeContentAndSkipsEmptyText) {
  // One delta carrying both fields yields reasoning first, then content. Empty strings, a
  // non-string content, empty choices and a non-object choice yield nothing.
  auto fed = feed_all({R"(data: {"choices":[{"delta":{"content":"answer","reasoning_content":"thought"}}]})" "\n",
                       R"(data: {"choices":[{"delta":{"content":""}}]})" "\n",
                       R"(data: {"choices":[{"delta":{"reasoning_content":"", "content":7}}]})" "\n",
                       R"(data: {"choices":[]})" "\n", R"(data: {"choices":["x"]})" "\n"});
  EXPECT_EQ(texts(fed), "R:thought|C:answer|");
  // delta_count counts only the deltas actually handed to the sink.
  EXPECT_EQ(fed.parser.delta_count(), 2u);
}

TEST(ChatStreamParser, AnErrorMemberFailsWithItsJson) {
  // An "error" member fails the stream with engine_error, and the display reserialises its JSON
  // compactly, without the original spaces. feed_all stops there, so the later event is never
  // read.
  auto fed = feed_all({content_event("partial"),
                       R"(data: {"error": {"code": 500, "message": "context overflow"}})" "\n", content_event("late")});
  ASSERT_TRUE(fed.failure.has_value());
  EXPECT_EQ(error_code(*fed.failure), "engine_error");
  EXPECT_EQ(error_display(*fed.failure), R"(engine_error: {"code":500,"message":"context overflow"})");
  EXPECT_EQ(texts(fed), "C:partial|");  // what was given stays given

  // Even a null error member fails the stream.
  auto null_error = feed_all({R"(data: {"error": null})" "\n"});
  ASSERT_TRUE(null_error.failure.has_value());
  EXPECT_EQ(error_display(*null_error.failure), "engine_error: null");
}

TEST(ChatStreamParser, RemembersTheLastFinishReasonSpeedAndTokenCount) {
  // finish_reason ends as "" because an empty string overwrites "length" while null leaves it
  // alone. A non-numeric speed and a negative or fractional token count are ignored, so 12 and 5
  // remain.
  auto fed = feed_all({R"(data: {"choices":[{"delta":{},"finish_reason":"length"}]})" "\n",
                       R"(data: {"choices":[{"delta":{},"finish_reason":""}]})" "\n",
                       R"(data: {"choices":[{"delta":{},"finish_reason":null}]})" "\n",
                       R"(data: {"timings":{"predicted_per_second":12}, "usage":{"completion_tokens":5}})" "\n",
                       R"(data: {"timings":{"predicted_per_second":"fast"}, "usage":{"completion_tokens":-1}})" "\n",
                       R"(data: {"usage":{"completion_tokens":2.5}})" "\n"});
  EXPECT_EQ(fed.parser.finish_reason(), "");
  EXPECT_EQ(fed.parser.predicted_per_second(), 12.0);
  EXPECT_EQ(fed.parser.completion_tokens(), 5u);
}

TEST(ChatStreamParser, DropsBytesAfterTheLastLineFeed) {
  // The last piece never ends in a line feed, so its event is never parsed.
  auto fed = feed_all({content_event("whole"), R"(data: {"choices":[{"delta":{"content":"cut"}}]})"});
  EXPECT_EQ(texts(fed), "C:whole|");
}

// Feeds every line and discards both the deltas and the result of each call, leaving the parser's
// counters to inspect.
ChatStreamParser parsed(const std::vector<std::string>& lines) {
  ChatStreamParser parser;
  for (const auto& line : lines) (void)parser.feed(line, [](const StreamDelta&) {});
  return parser;
}

// With 20 deltas over 2 s and nothing else, the speed is 20 / 2 = 10 per second.
TEST(ChatOutcome, TakesTheSpeedFromTimingsUsageOrDeltas) {
  std::vector<std::string> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back(content_event("t"));
  const auto two_seconds = std::chrono::seconds(2);

  EXPECT_DOUBLE_EQ(*chat_outcome(parsed(twenty), two_seconds).tokens_per_sec, 10.0);

  auto with_usage = twenty;
  // A usage count of 30 takes the place of the delta count: 30 / 2 = 15.
  with_usage.push_back(R"(data: {"choices":[],"usage":{"completion_tokens":30}})" "\n");
  const ChatOutcome usage = chat_outcome(parsed(with_usage), two_seconds);
  EXPECT_DOUBLE_EQ(*usage.tokens_per_sec, 15.0);
  EXPECT_EQ(usage.completion_tokens, 30u);

  auto with_timings = with_usage;
  // A speed the engine reports in timings wins over both counts.
  with_timings.push_back(R"(data: {"timings":{"predicted_per_second":42.5}})" "\n");
  EXPECT_DOUBLE_EQ(*chat_outcome(parsed(with_timings), two_seconds).tokens_per_sec, 42.5);

  // A usage count with no content deltas at all yields no speed.
  const ChatOutcome only_usage =
      chat_outcome(parsed({R"(data: {"usage":{"completion_tokens":30}})" "\n"}), two_seconds);
  EXPECT_FALSE(only_usage.tokens_per_sec.has_value());

  // A stream shorter than a millisecond is measured as one millisecond.
  EXPECT_DOUBLE_EQ(*chat_outcome(parsed({content_event("t")}), std::chrono::nanoseconds(0)).tokens_per_sec, 1000.0);
}

}  // namespace
}  // namespace orvek::providers
