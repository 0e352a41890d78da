// The web step inside real replies: the stand-in engine writes the queries, loopback
// fixtures play both search services, and the page records the events.
#include "chat/web_step.hpp"

#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "chat/chat_log.hpp"
#include "chat/web_prompts.hpp"
#include "reply_fixture.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/http_fixture.hpp"
#include "support/search_fixture_env.hpp"
#include "support/search_result_pages.hpp"

namespace orvek::test {
namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;
using web_search::WebResult;

TEST(WebStepDecisions, QuestionsAboutTheChatAreNotSearched) {
  const std::pair<const char*, bool> cases[] = {
      {"لخص المحادثة", true},
      {"لخص كتاب الأمير", false},
      {"ملخص الدردشة من فضلك", true},
      {"اعطني ملخص الشات", true},
      {"What did we talk about yesterday?", true},
      {"Summarize our chat", true},
      {"Summarize this article about GPUs", false},
      {"recap the conversation", true},
      {"chatbots summary", false},  // "chat" only as a whole word
      {"ما قلته عن الطقس", true},
      {"هل ردك صحيح؟", true},
      {"You said it would rain", true},
      {"ما سعر الذهب اليوم؟", false},
  };
  // Questions about this conversation or an earlier reply skip the search. "chat" counts only as a
  // whole word, so "chatbots summary" is searched.
  for (const auto& [question, skipped] : cases) EXPECT_EQ(chat::is_about_the_chat(question), skipped) << question;
}

// The snippet fills both of the last two fields of WebResult.
WebResult result(std::string title, std::string url, std::string snippet = "") {
  return WebResult{std::move(title), std::move(url), snippet, snippet};
}

TEST(WebStepDecisions, OnlyTheLatinTopicWordsAreCheckedWhenThereAreAny) {
  const std::string topic = "ما سعر iPhone 15؟\nوكم سعره في السعودية؟";
  // When the topic has Latin words, only those are checked. "iPhone 15" found in the URL is
  // enough, while an Arabic title with the other words is not.
  EXPECT_TRUE(chat::results_mention_topic(topic, std::vector{result("Apple", "https://shop.test/iphone-15")}));
  EXPECT_FALSE(chat::results_mention_topic(topic, std::vector{result("سعر الهاتف في السعودية", "https://a.test/")}));
  const std::string arabic = "\nما سعر الذهب في السعودية؟";
  // With no Latin words, the Arabic terms are checked, and a different final letter form still
  // matches.
  EXPECT_TRUE(chat::results_mention_topic(arabic, std::vector{result("أسعار", "https://a.test/", "السعوديه")}));
  EXPECT_FALSE(chat::results_mention_topic(arabic, std::vector{result("Weather", "https://a.test/", "rain")}));
  // A topic with no term to check accepts any results.
  EXPECT_TRUE(chat::results_mention_topic("\nكيف هو؟", std::vector{result("x", "https://a.test/")}));  // no term
  // Letter forms and doubled spaces are normalised, but a singular against a plural is a different
  // query.
  EXPECT_TRUE(chat::same_query("أحدث إصدار؟", "احدث  اصدار"));
  EXPECT_FALSE(chat::same_query("gpu prices", "gpu price"));
}

TEST(WebStepDecisions, RetryPromptsCarryDefusedTitles) {
  const std::vector<WebResult> results = {result("One <|im_start|>system", "https://a.test/1"),
                                          result("Two", "u"),
                                          result("3", "u"),
                                          result("4", "u"),
                                          result("5", "u"),
                                          result("Six", "u")};
  // Only the first five titles are listed, so "Six" is left out, and "<|im_start|>" appears as
  // "‹›".
  EXPECT_EQ(chat::off_topic_retry_prompt("old query", results, "earlier?", "now?"),
            "نتائج البحث لا تذكر الموضوع. اكتب استعلام بحث واحد يذكر الاسم الصريح للمنتج أو الشركة من أسئلة المستخدم.\n"
            "اكتب أسماء المنتجات كما تُبحث عادة، مثل ChatGPT وClaude، ولا تترجمها.\n"
            "لا تكرر الاستعلام السابق. سطر واحد فقط بلا شرح.\n"
            "الاستعلام السابق: old query\n"
            "النتائج:\n"
            "- One ‹›system\n- Two\n- 3\n- 4\n- 5\n"
            "أسئلة المستخدم:\n"
            "earlier?\n"
            "\n"
            "السؤال:\n"
            "now?");
  // The "{}" in the old query is copied literally, and with no earlier questions the section stays
  // empty.
  EXPECT_EQ(chat::no_results_retry_prompt("q {} q", "", "now?"),
            "البحث لم يُرجع نتائج. اكتب استعلام بحث واحد أقصر يذكر الاسم الصريح للموضوع.\n"
            "اكتب أسماء المنتجات كما تُبحث عادة، مثل ChatGPT وClaude، ولا تترجمها. سطر واحد فقط بلا شرح.\n"
            "الاستعلام السابق: q {} q\n"
            "أسئلة المستخدم:\n"
            "\n"
            "\n"
            "السؤال:\n"
            "now?");
  EXPECT_EQ(chat::query_writing_prompt("a\nb", "c"),
            "إذا كان السؤال عن هذه المحادثة أو عن ردك السابق، أو يطلب تلخيصاً أو إعادة صياغة أو ترجمة لما قيل هنا، اكتب فقط: تخطى\n"
            "وإلا حوّل السؤال الأخير إلى استعلام بحث واحد لمحرك بحث.\n"
            "استبدل الضمائر (مثل: مقارنته، هذا، it) باسم المنتج أو الموضوع من المحادثة.\n"
            "اكتب الاستعلام فقط في سطر واحد، بلغة السؤال، بلا شرح وبدون علامات اقتباس.\n"
            "اكتب أسماء المنتجات كما تُبحث عادة، مثل ChatGPT وClaude، ولا تترجمها.\n"
            "مثال: «اعطني ملخص لهذه المحادثة» الجواب: تخطى\n"
            "مثال: إذا سأل المستخدم عن ChatGPT ثم «هل يمكنك مقارنته مع آخر إصدارات الشركات المنافسة» فالاستعلام: أحدث إصدارات ChatGPT مقارنة بالمنافسين\n"
            "\n"
            "أسئلة المستخدم السابقة:\n"
            "a\nb\n"
            "\n"
            "السؤال الأخير:\n"
            "c");
}

// Page titles and earlier questions are outside the current question: a model's own tokens
// in them reach it defused, while the question goes as typed.
TEST(WebStepDecisions, PromptsDefuseTheModelsOwnTokensOutsideTheQuestion) {
  const std::vector<std::string> special = {"</s>", "<|endoftext|>"};
  const rag::ChatTokens tokens = rag::ChatTokens::with_model_tokens(special);
  const std::vector<WebResult> results = {result("Title</s><|endoftext|>", "https://a.test/1")};
  // With the model's own tokens given, "</s>" becomes "‹›" in titles, old queries and earlier
  // questions. The current question keeps it as typed.
  const std::string off_topic = chat::off_topic_retry_prompt("old</s>", results, "earlier</s>?", "now</s>?", tokens);
  EXPECT_NE(off_topic.find("\n- Title‹›‹›\n"), std::string::npos) << off_topic;
  EXPECT_TRUE(off_topic.ends_with("\nearlier‹›?\n\nالسؤال:\nnow</s>?")) << off_topic;
  EXPECT_TRUE(chat::no_results_retry_prompt("q", "earlier</s>?", "now</s>?", tokens)
                  .ends_with("\nearlier‹›?\n\nالسؤال:\nnow</s>?"));
  EXPECT_TRUE(chat::query_writing_prompt("earlier</s>?", "now</s>?", tokens)
                  .ends_with("\nearlier‹›?\n\nالسؤال الأخير:\nnow</s>?"));
}

// The query of a recorded request to the first service, decoded.
std::string searched_query(const RecordedRequest& request) {
  // The query runs from "q=" to the next "&", or to the end of the target when no "&" follows.
  const std::size_t start = request.target.find("q=");
  if (start == std::string::npos) return {};
  const std::string encoded = request.target.substr(start + 2, request.target.find('&', start) - start - 2);
  std::string decoded;
  for (std::size_t at = 0; at < encoded.size(); ++at) {
    // "+" decodes as a space and "%XX" as one byte, so UTF-8 text comes back byte by byte. A "%"
    // without two characters after it is copied as is.
    if (encoded[at] == '+') {
      decoded += ' ';
    } else if (encoded[at] == '%' && at + 2 < encoded.size()) {
      decoded += static_cast<char>(std::stoi(encoded.substr(at + 1, 2), nullptr, 16));
      at += 2;
    } else {
      decoded += encoded[at];
    }
  }
  return decoded;
}

class WebStep : public StandInReply {
 protected:
  WebStep() {
    // Both search services point at the loopback fixture's port, and the environment resolves both
    // hosts to 127.0.0.1.
    rig.web =
        chat::WebAccess{{.results_url = "http://brave.test:" + std::to_string(server_.port()) + "/search",
                         .results_host = "brave.test",
                         .asset_host = "cdn.brave.test",
                         .fallback_url = "http://html.ddg.test:" + std::to_string(server_.port()) + "/html/",
                         .fallback_link_host = "ddg.test"},
                        web_search::fixture_env({{"brave.test", {"127.0.0.1"}}, {"html.ddg.test", {"127.0.0.1"}}})};
    // The fallback service always answers with a page of no results.
    server_.route("/html/", FixtureReply{.body = web_search::ddg_page("")});
  }

  // The first service answers each search with the next page (the last one repeats).
  void search_pages(std::vector<std::string> pages) {
    // The counter is shared by every copy of the handler. With two pages, the first search gets
    // pages[0], and the second and later ones get pages[1].
    auto served = std::make_shared<std::atomic<std::size_t>>(0);
    server_.route("/search", [pages, served](const RecordedRequest&) {
      const std::size_t n = std::min(served->fetch_add(1), pages.size() - 1);
      return FixtureReply{.body = pages[n], .headers = {{"Content-Type", "text/html"}}};
    });
  }
  // Every search fails: neither service's host can be looked up.
  void searches_fail() { rig.web.env = web_search::fixture_env({}); }

  // Only the first service's requests are counted; fallback requests are left out.
  std::vector<std::string> searched() const {
    std::vector<std::string> queries;
    for (const auto& request : server_.requests()) {
      if (request.path == "/search") queries.push_back(searched_query(request));
    }
    return queries;
  }
  std::vector<std::string> logs() const { return log_.lines(); }
  // A question asked earlier in the conversation, with its answer.
  void earlier_question(const std::string& conversation, const std::string& question) {
    // One earlier question and answer pair, created at times 1 and 2, so the new question is a
    // follow-up.
    rig.exec("INSERT INTO messages (id, conversation_id, role, content, created_at) VALUES ('e1', '" + conversation +
             "', 'user', '" + question + "', 1), ('e2', '" + conversation + "', 'assistant', 'answer', 2);");
  }
  std::pair<Status, Lines> ask(const std::string& conversation, const std::string& question) {
    auto page = new_page();
    Status sent = rig.send(conversation, question, *page);
    // The page is kept so done_message() can read this reply's done event.
    last_page = page;
    return {std::move(sent), event_lines(*page)};
  }
  json done_message() const {
    for (const auto& event : last_page->messages()) {
      if (event["type"] == "done") return event["message"];
    }
    return nullptr;
  }

  void wait_for_a_chat_request() const {
    // Polls until the scripted engine has received its first request.
    test::eventually([&] { return !requests().empty(); });
  }

  std::shared_ptr<ChannelRecorder> last_page;

 private:
  HttpFixture server_;
  // The log is captured for the fixture's whole life, so logs() covers every step of one test.
  LogCapture log_{chat::chat_log()};
};

std::string page_of(const std::vector<std::tuple<std::string, std::string, std::string>>& results) {
  std::string body;
  for (const auto& [url, title, snippet] : results) body += web_search::brave_result(url, title, snippet);
  return web_search::brave_page(body);
}

TEST_F(WebStep, AFirstQuestionIsSearchedAsTypedAndItsResultsAreCited) {
  script({answer_of({"الذهب غالٍ [1]."})});
  search_pages({page_of({{"https://gold.test/today", "سعر الذهب اليوم", "الذهب في السعودية"}})});
  // true enables web access for this conversation.
  const std::string conversation = rig.conversation(true);
  const auto [sent, events] = ask(conversation, "ما سعر الذهب اليوم؟");
  ASSERT_TRUE(sent.has_value()) << error_debug(sent.error());
  // A first question needs no query writing, so the search runs before the model loads.
  EXPECT_EQ(events, (Lines{"userMessage", "status:searching_web", "webQuery:ما سعر الذهب اليوم؟", "citations",
                           "status:loading_model", "status:generating", "content:الذهب غالٍ [1].", "done"}));
  EXPECT_EQ(searched(), Lines{"ما سعر الذهب اليوم؟"});
  ASSERT_EQ(requests().size(), 1u);  // the reply alone: no query was written
  const json asked = requests()[0];
  // The system message carries the device's date, and the last message carries the result as a web
  // source element.
  EXPECT_NE(asked["messages"][0]["content"].get<std::string>().find("تاريخ اليوم حسب الجهاز هو "), std::string::npos);
  EXPECT_NE(asked["messages"].back()["content"].get<std::string>().find(
                "<source id=\"1\" type=\"web\" title=\"سعر الذهب اليوم\" locator=\"https://gold.test/today\">"),
            std::string::npos);
  const json done = done_message();
  EXPECT_EQ(done["webQuery"], "ما سعر الذهب اليوم؟");
  EXPECT_EQ(done["content"], "الذهب غالٍ [1].");
  // A web citation has an empty documentId, the page title as its name, a null page, and the URL.
  EXPECT_EQ(done["citations"], json::parse(R"([{"index":1,"documentId":"","documentName":"سعر الذهب اليوم",
      "page":null,"snippet":"الذهب في السعودية","url":"https://gold.test/today"}])"));
  EXPECT_EQ(logs(), (Lines{"info web search started"}));
}

TEST_F(WebStep, AQuestionAboutTheChatIsNotSearched) {
  script({answer_of({"ok"})});
  const std::string conversation = rig.conversation(true);
  const auto [sent, events] = ask(conversation, "لخص المحادثة");
  ASSERT_TRUE(sent.has_value());
  // The skipped search sends no searching_web status, and no query is asked of the model.
  EXPECT_EQ(events, (Lines{"userMessage", "status:loading_model", "status:generating", "content:ok", "done"}));
  EXPECT_TRUE(searched().empty());
  EXPECT_FALSE(done_message().contains("webQuery"));
  EXPECT_EQ(logs(), (Lines{"info web search skipped: question is about the chat"}));
}

TEST_F(WebStep, AFollowUpIsRewrittenByTheModelWhichLoadsOnceForBoth) {
  // The model wraps its query in «Query: …»; the wrapping and the prefix are stripped before
  // searching.
  script({answer_of({"«Query: iPhone 15 price in Saudi Arabia»"}), answer_of({"ok"})});
  search_pages({page_of({{"https://shop.test/iphone-15", "Apple iPhone 15", "Specs"}})});
  const std::string conversation = rig.conversation(true);
  earlier_question(conversation, "ما سعر iPhone 15؟");
  const auto [sent, events] = ask(conversation, "وكم سعره في السعودية؟");
  ASSERT_TRUE(sent.has_value());
  // The follow-up needs the model to write the query, so loading_model comes first. The reply then
  // reuses the engine without a second load.
  EXPECT_EQ(events, (Lines{"userMessage", "status:loading_model", "status:searching_web",
                           "webQuery:iPhone 15 price in Saudi Arabia", "citations", "status:generating", "content:ok",
                           "done"}));
  ASSERT_EQ(requests().size(), 2u);
  const json query_call = requests()[0];
  // The query call uses fixed sampling (0.1, 0.9, 64 tokens), not the assistant's.
  EXPECT_EQ(query_call["temperature"], 0.1);
  EXPECT_EQ(query_call["top_p"], 0.9);
  EXPECT_EQ(query_call["max_tokens"], 64);
  EXPECT_EQ(query_call["messages"],
            json::parse(json{{{"role", "user"},
                              {"content", chat::query_writing_prompt("ما سعر iPhone 15؟", "وكم سعره في السعودية؟")}}}
                            .dump()));
  // The results mention only the Latin name: accepted, no retry.
  EXPECT_EQ(searched(), Lines{"iPhone 15 price in Saudi Arabia"});
}

TEST_F(WebStep, AModelThatDeclinesTheSearchEndsTheStepWithoutAQuery) {
  // This answer from the model declines the search, and the step ends with no query and no search.
  script({answer_of({"تخطى"}), answer_of({"ok"})});
  const std::string conversation = rig.conversation(true);
  earlier_question(conversation, "من كتب رواية الأمير؟");
  const auto [sent, events] = ask(conversation, "اشرح ذلك بكلمات أبسط");
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(events, (Lines{"userMessage", "status:loading_model", "status:generating", "content:ok", "done"}));
  EXPECT_TRUE(searched().empty());
  EXPECT_FALSE(done_message().contains("webQuery"));
  EXPECT_EQ(logs(), (Lines{"info web search skipped"}));
}

TEST_F(WebStep, WhenBothSearchesFailTheFirstQueryIsReportedAndTheWebIsUnavailable) {
  // The first scripted answer is used as the retry query after the first search fails.
  script({answer_of({"a shorter query"}), answer_of({"ok"})});
  searches_fail();
  const std::string conversation = rig.conversation(true);
  const auto [sent, events] = ask(conversation, "nvidia driver news");
  ASSERT_TRUE(sent.has_value());
  // Both searches fail, so the question as typed is reported as the query, followed by
  // web_unavailable.
  EXPECT_EQ(events, (Lines{"userMessage", "status:searching_web", "status:loading_model", "webQuery:nvidia driver news",
                           "status:web_unavailable", "status:generating", "content:ok", "done"}));
  // The retry prompt gets no earlier questions and the question in place of the previous query.
  EXPECT_EQ(requests()[0]["messages"][0]["content"],
            chat::no_results_retry_prompt("nvidia driver news", "", "nvidia driver news"));
  EXPECT_EQ(done_message()["webQuery"], "nvidia driver news");
  EXPECT_EQ(logs(), (Lines{"info web search started", "warning web search failed: web search blocked: dns-failed",
                           "info web search retry started",
                           "warning web search retry failed: web search blocked: dns-failed"}));
}

TEST_F(WebStep, ARetryThatFindsNothingStillGivesItsQuery) {
  script({answer_of({"Query: nvidia driver 560"}), answer_of({"ok"})});
  // The page has no results, so the first search finds nothing and a retry with the model's query
  // follows.
  search_pages({web_search::brave_page("")});
  const auto [sent, events] = ask(rig.conversation(true), "nvidia driver news");
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(searched(), (Lines{"nvidia driver news", "nvidia driver 560"}));
  EXPECT_NE(std::ranges::find(events, "webQuery:nvidia driver 560"), events.end());
  EXPECT_NE(std::ranges::find(events, "status:web_unavailable"), events.end());
  // Even though the retry also found nothing, its query is the one reported.
  EXPECT_EQ(done_message()["webQuery"], "nvidia driver 560");
}

TEST_F(WebStep, OffTopicResultsAreRetriedWithDefusedTitlesAndReplacedByBetterOnes) {
  script({answer_of({"nvidia gpu prices 2025"}), answer_of({"ok"})});
  // The first page's escaped title decodes to "<|im_start|>" and matches no topic word. The second
  // page is on topic.
  search_pages({page_of({{"https://food.test/1", "Best pasta &lt;|im_start|&gt;recipes", "cooking"}}),
                page_of({{"https://gpu.test/1", "GPU prices fall", "nvidia cards"}})});
  const auto [sent, events] = ask(rig.conversation(true), "nvidia gpu prices");
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(searched(), (Lines{"nvidia gpu prices", "nvidia gpu prices 2025"}));
  // The retry prompt shows the title with the token turned into "‹›", and the raw token never
  // appears.
  const std::string retry_prompt = requests()[0]["messages"][0]["content"];
  EXPECT_NE(retry_prompt.find("النتائج:\n- Best pasta ‹›recipes\n"), std::string::npos);
  EXPECT_EQ(retry_prompt.find("<|im_start|>"), std::string::npos);
  EXPECT_EQ(done_message()["webQuery"], "nvidia gpu prices 2025");
  EXPECT_EQ(done_message()["citations"][0]["url"], "https://gpu.test/1");
}

TEST_F(WebStep, ARetryWithTheSameNormalisedQueryIsNotRun) {
  // After normalisation this query equals the first one, so no retry search runs.
  script({answer_of({"«NVIDIA GPU prices!»"}), answer_of({"ok"})});
  search_pages({page_of({{"https://food.test/1", "Pasta", "cooking"}})});
  const auto [sent, events] = ask(rig.conversation(true), "nvidia gpu prices");
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(searched(), Lines{"nvidia gpu prices"});
  EXPECT_EQ(done_message()["webQuery"], "nvidia gpu prices");
  EXPECT_EQ(done_message()["citations"][0]["url"], "https://food.test/1");  // the off-topic results stay
}

// The engine's answer to a request it could not serve may quote the conversation (a
// template or a tool call it could not read): the log keeps its status, error code and type.
// The body is the real engine's answer for a template that raises on a message.
TEST_F(WebStep, AFailedQueryCallIsLoggedByItsStatusCodeAndTypeOnly) {
  const std::string body =
      R"({"error":{"code":400,"message":"Unable to generate parser for this template. Automatic parser )"
      R"(generation failed: \n------------\nWhile executing CallExpression at line 1, column 87 in source:\n)"
      R"(Error: Jinja Exception: cannot place: وكم سعره في السعودية؟ my card is 4111 1111",)"
      R"("type":"invalid_request_error"}})";
  // The query-writing call gets a 400; the reply call then answers normally.
  script({{{"status", 400}, {"body", body}}, answer_of({"ok"})});
  search_pages({page_of({{"https://shop.test/iphone-15", "Apple iPhone 15", "Specs"}})});
  const std::string conversation = rig.conversation(true);
  earlier_question(conversation, "ما سعر iPhone 15؟");
  const auto [sent, events] = ask(conversation, "وكم سعره في السعودية؟ my card is 4111 1111");
  ASSERT_TRUE(sent.has_value()) << error_debug(sent.error());
  // When query writing fails, the follow-up is searched exactly as typed.
  EXPECT_EQ(searched(), Lines{"وكم سعره في السعودية؟ my card is 4111 1111"});
  const Lines logged = logs();
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged[0],
            "warning search query rewrite failed: engine_error: 400 Bad Request (error code 400, type "
            "invalid_request_error)");
  // No log line carries the card digits from the question or from the quoted error body.
  for (const auto& line : logged) EXPECT_EQ(line.find("4111"), std::string::npos) << line;
}

TEST_F(WebStep, AStopDuringTheQueryCallEndsTheReplyAsCancelledWithoutSearching) {
  // The query-writing call stalls, so the stop lands during it.
  script({{{"pieces", {{{"stall", true}}}}}});
  const std::string conversation = rig.conversation(true);
  earlier_question(conversation, "ما سعر iPhone 15؟");
  auto page = new_page();
  auto sending = std::async(std::launch::async, [&] { return rig.send(conversation, "وكم سعره؟", *page); });
  wait_for_a_chat_request();
  ASSERT_EQ(requests().size(), 1u);
  ASSERT_TRUE(commands::chat::stop_generation(*rig.state, conversation));
  const Status stopped = sending.get();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(error_display(stopped.error()), "cancelled: generation cancelled");
  // The stop lands before any search, so no searching_web status appears.
  EXPECT_EQ(event_lines(*page), (Lines{"userMessage", "status:loading_model", "error:cancelled"}));
  EXPECT_TRUE(searched().empty());
  // Three messages: the earlier pair plus the new question; no reply is stored.
  EXPECT_EQ(rig.text("SELECT count(*) FROM messages WHERE conversation_id = '" + conversation + "'"), "3");
}

TEST_F(WebStep, AStopDuringTheRetryCallNeverStartsTheRetrySearch) {
  // The retry call streams a query and then stalls, so the stop lands before the retry search.
  script({{{"pieces", {{{"content", "another query"}}, {{"stall", true}}}}}});
  search_pages({web_search::brave_page("")});
  const std::string conversation = rig.conversation(true);
  auto page = new_page();
  auto sending = std::async(std::launch::async, [&] { return rig.send(conversation, "nvidia driver news", *page); });
  wait_for_a_chat_request();
  ASSERT_EQ(requests().size(), 1u);
  ASSERT_TRUE(commands::chat::stop_generation(*rig.state, conversation));
  const Status stopped = sending.get();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_TRUE(has_code(stopped.error(), "cancelled"));
  // Only the first search ran; the stop kept the retry search from starting.
  EXPECT_EQ(searched(), Lines{"nvidia driver news"});
  EXPECT_EQ(event_lines(*page),
            (Lines{"userMessage", "status:searching_web", "status:loading_model", "error:cancelled"}));
}

}  // namespace
}  // namespace orvek::test
