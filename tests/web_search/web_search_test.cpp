#include "web_search/web_search.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "support/search_result_pages.hpp"
#include "support/http_fixture.hpp"
#include "support/search_fixture_env.hpp"
#include "web_search/page_fetch.hpp"
#include "web_search/web_search_log.hpp"

namespace orvek::web_search {
namespace {

using test::FixtureReply;
using test::HttpFixture;
using test::RecordedRequest;

// Puts the text in an article element; the tests expect that text back as the result's excerpt.
std::string article_page(const std::string& text) { return "<html><body><article>" + text + "</article></body></html>"; }

// Joins count copies of word with single spaces and no trailing space: words(3, "s") gives "s s
// s", and a count of 0 gives "".
std::string words(std::size_t count, std::string_view word) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += std::string(i == 0 ? "" : " ") + std::string(word);
  return text;
}

class RunWebSearchTest : public ::testing::Test {
 protected:
  // The pattern "%n %l %v" gives logger name, level and message, the form every expected log line
  // takes; the destructor removes the sink so sinks do not pile up on the shared logger across
  // tests.
  RunWebSearchTest() {
    sink_->set_pattern("%n %l %v");
    web_search_log().sinks().push_back(sink_);
  }
  ~RunWebSearchTest() override { std::erase(web_search_log().sinks(), sink_); }

  std::string origin(std::string_view host) const { return "http://" + std::string(host) + ":" + std::to_string(server_.port()); }

  // Formatted ring-buffer lines may end in a newline, which is stripped so comparisons use the
  // bare text.
  std::vector<std::string> logs() const {
    std::vector<std::string> lines = sink_->last_formatted();
    for (auto& line : lines) {
      if (line.ends_with('\n')) line.pop_back();
    }
    return lines;
  }

  // Uses the fixture's endpoints_ and env_, which a test may change before calling.
  Result<std::vector<WebResult>> search(std::string_view query) { return run_web_search(query, endpoints_, env_); }

  std::vector<RecordedRequest> requests_to(std::string_view path) const {
    std::vector<RecordedRequest> found;
    for (auto& request : server_.requests()) {
      if (request.path == path) found.push_back(request);
    }
    return found;
  }

  HttpFixture server_;
  // Both services point at the same fixture server and are told apart only by path, /search or
  // /html/.
  SearchEndpoints endpoints_{.results_url = origin("brave.test") + "/search",
                             .results_host = "brave.test",
                             .asset_host = "cdn.brave.test",
                             .fallback_url = origin("html.ddg.test") + "/html/",
                             .fallback_link_host = "ddg.test"};
  // Only these three hosts resolve, so a URL on any other host, such as unresolvable.test, fails
  // with dns-failed.
  FetchEnv env_ = fixture_env({{"brave.test", {"127.0.0.1"}},
                               {"html.ddg.test", {"127.0.0.1"}},
                               {"pages.test", {"127.0.0.1"}}});
  // Keeps the last 16 formatted lines; each test here expects at most one.
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
};

// Excerpts replace snippets only when longer in characters: /p1 gives 30*8-1 = 239 characters
// against a 129-character snippet ("Snippet 1 " plus 60 "s" words), while /p2 gives 17*6-1 = 101,
// so its snippet stays.
TEST_F(RunWebSearchTest, TheFirstServiceAnswersAndTheFirstThreeResultsGetExcerpts) {
  std::string results;
  for (int i = 1; i <= 4; ++i) {
    results += brave_result(origin("pages.test") + "/p" + std::to_string(i), "Title " + std::to_string(i),
                            "Snippet " + std::to_string(i) + " " + words(60, "s"));
  }
  server_.route("/search", FixtureReply{.body = brave_page(results), .headers = {{"Content-Type", "text/html"}}});
  server_.route("/p1", FixtureReply{.body = article_page(words(30, "excerpt"))});  // longer than its snippet
  server_.route("/p2", FixtureReply{.body = article_page(words(17, "short"))});    // shorter: the snippet stays
  server_.route("/p3", FixtureReply{.status = 500});                               // failed: the snippet stays
  server_.route("/p4", FixtureReply{.body = article_page(words(30, "never"))});

  // Spaces collapse to single "+" signs and "&" is percent-encoded as %26, and source=web follows,
  // as the target below shows.
  const auto found = search("  سعر   الذهب&اليوم ");
  ASSERT_TRUE(found) << error_display(found.error());
  ASSERT_EQ(found->size(), 4u);
  EXPECT_EQ((*found)[0].text, words(30, "excerpt"));
  EXPECT_EQ((*found)[1].text, (*found)[1].snippet);
  EXPECT_EQ((*found)[2].text, (*found)[2].snippet);
  EXPECT_EQ((*found)[3].text, (*found)[3].snippet);
  EXPECT_EQ((*found)[3].url, origin("pages.test") + "/p4");

  const auto search_requests = requests_to("/search");
  ASSERT_EQ(search_requests.size(), 1u);
  EXPECT_EQ(search_requests[0].method, "GET");
  EXPECT_EQ(search_requests[0].target,
            "/search?q=%D8%B3%D8%B9%D8%B1+%D8%A7%D9%84%D8%B0%D9%87%D8%A8%26%D8%A7%D9%84%D9%8A%D9%88%D9%85&source=web");
  EXPECT_EQ(search_requests[0].header("User-Agent"), kBrowserUserAgent);
  EXPECT_EQ(requests_to("/p1").size() + requests_to("/p2").size() + requests_to("/p3").size(), 3u);
  EXPECT_TRUE(requests_to("/p4").empty());
  EXPECT_TRUE(requests_to("/html/").empty());
  // The provider line carries the result count, 4 here.
  EXPECT_EQ(logs(), std::vector<std::string>{"orvekchat_lib::web_search info web search provider: brave (4)"});
}

TEST_F(RunWebSearchTest, TheThreeExcerptsAreFetchedAtOnce) {
  // Each page answers only once all three requests have arrived; fetched one after another,
  // the first would give up waiting and answer 500.
  struct Gate {
    std::mutex mutex;
    std::condition_variable all_in;
    int arrived = 0;
  };
  auto gate = std::make_shared<Gate>();
  std::string results;
  for (int i = 1; i <= 3; ++i) {
    const std::string path = "/p" + std::to_string(i);
    results += brave_result(origin("pages.test") + path, "T", "s");
    // Each handler shares the gate through the copied shared_ptr; notify_all wakes earlier
    // arrivals so they recheck the count of 3.
    server_.route(path, [gate, i](const RecordedRequest&) {
      std::unique_lock hold(gate->mutex);
      ++gate->arrived;
      gate->all_in.notify_all();
      if (!gate->all_in.wait_for(hold, std::chrono::seconds(4), [&] { return gate->arrived >= 3; })) {
        return FixtureReply{.status = 500};
      }
      return FixtureReply{.body = article_page(words(30, "page" + std::to_string(i)))};
    });
  }
  server_.route("/search", FixtureReply{.body = brave_page(results)});
  const auto found = search("three at once");
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 3u);
  // Results keep the order of the result page, whichever fetch finishes first.
  for (int i = 0; i < 3; ++i) EXPECT_EQ((*found)[i].text, words(30, "page" + std::to_string(i + 1))) << i;
}

// The fallback link is a redirect whose uddg parameter holds the percent-encoded page URL; the
// excerpt from /p1 shows it was decoded and fetched.
TEST_F(RunWebSearchTest, AnEmptyFirstPageFallsBackToTheFormEndpoint) {
  server_.route("/search", FixtureReply{.body = brave_page("<p>no results</p>")});
  server_.route("/html/", FixtureReply{.body = ddg_page(ddg_result(
                              "//ddg.test/l/?uddg=" + std::string("http%3A%2F%2Fpages.test%3A") +
                                  std::to_string(server_.port()) + "%2Fp1",
                              "Fallback title", "Fallback snippet"))});
  server_.route("/p1", FixtureReply{.body = article_page(words(30, "excerpt"))});

  const auto found = search("latest phone prices");
  ASSERT_TRUE(found) << error_display(found.error());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].title, "Fallback title");
  EXPECT_EQ((*found)[0].snippet, "Fallback snippet");
  EXPECT_EQ((*found)[0].text, words(30, "excerpt"));
  const auto form_requests = requests_to("/html/");
  ASSERT_EQ(form_requests.size(), 1u);
  EXPECT_EQ(form_requests[0].method, "POST");
  EXPECT_EQ(form_requests[0].target, "/html/");
  // The query goes in a POST form body, not the target.
  EXPECT_EQ(form_requests[0].body, "q=latest+phone+prices&df=y");
  EXPECT_EQ(form_requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(form_requests[0].header("Accept-Language"), "ar,en;q=0.8");
  EXPECT_EQ(logs(), std::vector<std::string>{"orvekchat_lib::web_search info web search provider: duckduckgo"});
}

// A DNS failure on the first service becomes a warning, and the search still succeeds with the
// fallback's empty result list.
TEST_F(RunWebSearchTest, AFailingFirstServiceIsLoggedAndNeverReported) {
  endpoints_.results_url = "http://unresolvable.test/search";
  server_.route("/html/", FixtureReply{.body = ddg_page("")});
  const auto found = search("gold");
  ASSERT_TRUE(found) << error_display(found.error());
  EXPECT_TRUE(found->empty());
  // The body here is only q=gold, with no df field as in the previous test.
  EXPECT_EQ(requests_to("/html/").at(0).body, "q=gold");
  EXPECT_EQ(logs(), std::vector<std::string>{
                        "orvekchat_lib::web_search warning brave search failed: web search blocked: dns-failed"});
}

// A 503 from the first service and the unrouted 404 from /html/ both display as malformed; only
// the fallback's failure is returned, with code "error".
TEST_F(RunWebSearchTest, OnlyTheFallbacksFailureIsAnError) {
  server_.route("/search", FixtureReply{.status = 503});
  const auto found = search("gold");  // /html/ answers 404
  ASSERT_FALSE(found);
  EXPECT_EQ(error_code(found.error()), "error");
  EXPECT_EQ(error_display(found.error()), "web search blocked: malformed");
  EXPECT_EQ(logs(), std::vector<std::string>{
                        "orvekchat_lib::web_search warning brave search failed: web search blocked: malformed"});
}

// Each query collapses to nothing, including one with tab, newline and U+2003, so no request is
// made and nothing is logged.
TEST_F(RunWebSearchTest, ABlankQuerySendsNothing) {
  for (const char* query : {"", "   ", "\n\t\xE2\x80\x83"}) {
    const auto found = search(query);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->empty());
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(logs().empty());
}

// Collapsing turns 250 "ab \n" groups into "ab " repeated; the first 400 characters are 133 "ab "
// groups (399) plus "a", sent as "+"-joined form text. Both routes answer with empty bodies, so
// the search reaches the fallback.
TEST_F(RunWebSearchTest, ALongQueryIsCutTo400CharactersAfterCollapsing) {
  server_.route("/search", FixtureReply{.body = ""});
  server_.route("/html/", FixtureReply{.body = ""});
  std::string query;
  for (int i = 0; i < 250; ++i) query += "ab \n";  // 1,000 characters
  ASSERT_TRUE(search(query));
  std::string expected = "q=";
  for (int i = 0; i < 133; ++i) expected += "ab+";
  expected += "a";
  EXPECT_EQ(requests_to("/html/").at(0).body, expected);
}

// With production settings the loopback address is refused before any request leaves, giving
// private-address.
TEST_F(RunWebSearchTest, ProductionFetchSettingsRefuseALoopbackService) {
  server_.route("/search", FixtureReply{.body = "x"});
  endpoints_.results_url = server_.url("/search");
  endpoints_.fallback_url = server_.url("/html/");
  const auto found = run_web_search("gold", endpoints_, production_fetch_env());
  ASSERT_FALSE(found);
  EXPECT_EQ(error_display(found.error()), "web search blocked: private-address");
  EXPECT_TRUE(server_.requests().empty());
}

// Pins the compiled-in service URLs and host names.
TEST(ProductionSearchEndpoints, AreTheCompiledInHttpsServices) {
  const SearchEndpoints endpoints = production_search_endpoints();
  EXPECT_EQ(endpoints.results_url, "https://search.brave.com/search");
  EXPECT_EQ(endpoints.results_host, "search.brave.com");
  EXPECT_EQ(endpoints.asset_host, "cdn.search.brave.com");
  EXPECT_EQ(endpoints.fallback_url, "https://html.duckduckgo.com/html/");
  EXPECT_EQ(endpoints.fallback_link_host, "duckduckgo.com");
}

}  // namespace
}  // namespace orvek::web_search
