/*
 * Drives fetch_search_page, fetch_page and fetch_page_text against local HTTP and HTTPS fixtures,
 * with the FetchEnv resolver mapping .test names to fixed addresses. Every hop of a redirect chain
 * goes through the address guard before it is requested, and the tests count the fixture's
 * recorded requests to show that a refused hop is never sent. Every transport failure comes back
 * as dns_failed and every unusable answer as malformed. Bodies are cut at a cap without an error,
 * and the excerpt tests then show how main content is picked from the capped body.
 */
#include "web_search/page_fetch.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/http_fixture.hpp"
#include "support/loopback_port.hpp"
#include "support/search_fixture_env.hpp"

namespace orvek::web_search {
namespace {

using test::FixtureReply;
using test::FixtureTls;
using test::HttpFixture;
using namespace std::chrono_literals;

// The body cap fetch() passes to fetch_search_page: longer bodies are cut to this many bytes
// without error.
constexpr std::size_t kSearchCap = 2'000'000;

std::string at(const HttpFixture& fixture, std::string_view host, std::string_view path) {
  const std::string scheme = fixture.ca_file().empty() ? "http" : "https";
  return scheme + "://" + std::string(host) + ":" + std::to_string(fixture.port()) + std::string(path);
}

FixtureReply redirect(int status, std::string location) {
  return FixtureReply{.status = status, .headers = {{"Location", std::move(location)}}};
}

// Sends a GET, or a POST when a form is given, with an 8 s timeout and the 2,000,000-byte cap.
std::expected<std::string, FetchRefusal> fetch(const std::string& url, const FetchEnv& env,
                                               std::optional<FormPairs> form = std::nullopt) {
  return fetch_search_page(url, form, 8s, kSearchCap, env);
}

// Sets an environment variable for the life of the object.
class ScopedVariable {
 public:
  // Remembers any earlier value so the destructor can restore it; when the variable was unset,
  // old_ stays empty and the destructor unsets it rather than leaving an empty string.
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; every caller here passes a
  // string literal.
  const char* name_;
  std::optional<std::string> old_;
};

class PageFetchTest : public ::testing::Test {
 protected:
  HttpFixture server_;
  FetchEnv env_ = fixture_env({{"fixture.test", {"127.0.0.1"}}, {"other.test", {"127.0.0.1"}},
                               {"inside.test", {"10.0.0.1"}}});
};

// Three redirects are followed, and 301, 302 and 307 behave alike. A bare path, an absolute URL on
// another name, and the relative "r4?x=1", which resolves against /r3 to /r4?x=1, all work. The
// third request's Host header carries the new name.
TEST_F(PageFetchTest, FollowsThreeRedirectsOfAnyKind) {
  server_.route("/r1", redirect(302, "/r2"));
  server_.route("/r2", redirect(301, at(server_, "other.test", "/r3")));
  server_.route("/r3", redirect(307, "r4?x=1"));
  server_.route("/r4", FixtureReply{.body = "arrived"});
  const auto body = fetch(at(server_, "fixture.test", "/r1"), env_);
  ASSERT_TRUE(body) << fmt_fetch_refusal(body.error());
  EXPECT_EQ(*body, "arrived");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2].header("Host"), "other.test:" + std::to_string(server_.port()));
  EXPECT_EQ(requests[3].target, "/r4?x=1");
}

// /a1 to /a4 are each requested and each redirects. The redirect out of /a4 is the fourth, and it
// is refused before /a5 is asked for, so exactly four requests arrive.
TEST_F(PageFetchTest, AFourthRedirectIsRefused) {
  for (int i = 1; i <= 4; ++i) server_.route("/a" + std::to_string(i), redirect(302, "/a" + std::to_string(i + 1)));
  server_.route("/a5", FixtureReply{.body = "never"});
  const auto body = fetch(at(server_, "fixture.test", "/a1"), env_);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), FetchRefusal::too_many_redirects);
  EXPECT_EQ(server_.requests().size(), 4u);
  EXPECT_EQ(server_.request_count("/a5"), 0u);
}

// Each starting path is requested once, three in all, but no target is: a name that resolves
// privately, a private literal and localhost are all refused before any request to /x. localhost
// is refused as local_name, without a lookup.
TEST_F(PageFetchTest, ARedirectToAPrivateAddressIsNeverFollowed) {
  server_.route("/named", redirect(302, "http://inside.test:" + std::to_string(server_.port()) + "/x"));
  server_.route("/literal", redirect(302, "http://192.168.0.10/x"));
  server_.route("/local", redirect(302, "http://localhost:" + std::to_string(server_.port()) + "/x"));
  EXPECT_EQ(fetch(at(server_, "fixture.test", "/named"), env_).error(), FetchRefusal::private_address);
  EXPECT_EQ(fetch(at(server_, "fixture.test", "/literal"), env_).error(), FetchRefusal::private_address);
  EXPECT_EQ(fetch(at(server_, "fixture.test", "/local"), env_).error(), FetchRefusal::local_name);
  EXPECT_EQ(server_.requests().size(), 3u);
  EXPECT_EQ(server_.request_count("/x"), 0u);
}

// The form body is urlencoded, so the space becomes "+", the "+" becomes %2B and é becomes its
// UTF-8 bytes in percent form. After the 303 the next request is a GET with no body and no
// Content-Type or Content-Length. Every request carries the browser-like headers.
TEST_F(PageFetchTest, AFormIsPostedOnceAndTheRedirectIsFetchedWithAGet) {
  server_.route("/form", redirect(303, "/landing"));
  server_.route("/landing", FixtureReply{.body = "ok"});
  const auto body = fetch(at(server_, "fixture.test", "/form"), env_, FormPairs{{"q", "a b+é"}, {"df", "y"}});
  ASSERT_TRUE(body);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "q=a+b%2B%C3%A9&df=y");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].body, "");
  EXPECT_EQ(requests[1].header("Content-Type"), std::nullopt);
  EXPECT_EQ(requests[1].header("Content-Length"), std::nullopt);
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("User-Agent"), kBrowserUserAgent);
    EXPECT_EQ(request.header("Accept"), kBrowserAccept);
    EXPECT_EQ(request.header("Accept-Language"), kBrowserAcceptLanguage);
  }
}

// A 302 with no Location, an unrouted path, a 304, a 500, a Location with raw non-ASCII bytes, and
// one that does not parse all end as malformed, not as transport failures.
TEST_F(PageFetchTest, AnswersThatAreNeitherSuccessNorUsableRedirectAreMalformed) {
  server_.route("/no-location", FixtureReply{.status = 302});
  server_.route("/not-modified", FixtureReply{.status = 304});
  server_.route("/server-error", FixtureReply{.status = 500, .body = "oops"});
  server_.route("/raw-byte", redirect(302, "/caf\xC3\xA9"));
  server_.route("/bad-target", redirect(302, "http://exa mple.com/"));
  for (const char* path : {"/no-location", "/missing", "/not-modified", "/server-error", "/raw-byte",
                           "/bad-target"}) {
    const auto body = fetch(at(server_, "fixture.test", path), env_);
    ASSERT_FALSE(body) << path;
    EXPECT_EQ(body.error(), FetchRefusal::malformed) << path;
  }
}

TEST_F(PageFetchTest, TheHostIsReachedOnlyAtTheCheckedAddress) {
  // No DNS answers for .test: reaching the fixture at all proves the pinned address was used.
  server_.route("/pinned", FixtureReply{.body = "here"});
  // The mixed case and trailing dot are normalised before the request is built, as the Host header
  // checked below shows.
  const auto body = fetch("http://Fixture.TEST.:" + std::to_string(server_.port()) + "/pinned", env_);
  ASSERT_TRUE(body) << fmt_fetch_refusal(body.error());
  EXPECT_EQ(*body, "here");
  EXPECT_EQ(server_.requests().at(0).header("Host"), "fixture.test:" + std::to_string(server_.port()));
}

// Sets both lower-case variables and ALL_PROXY to a second fixture, then fetches over both http
// and https. The proxy fixture receiving nothing shows the connection went direct. ScopedVariable
// restores the variables when the test ends.
TEST_F(PageFetchTest, ProxiesFromTheEnvironmentAreNeverUsed) {
  HttpFixture proxy;
  const ScopedVariable http_proxy("http_proxy", proxy.url(""));
  const ScopedVariable https_proxy("https_proxy", proxy.url(""));
  const ScopedVariable all_proxy("ALL_PROXY", proxy.url(""));
  HttpFixture secure(FixtureTls{.dns_names = {"secure.test"}});
  secure.route("/s", FixtureReply{.body = "secure"});
  server_.route("/p", FixtureReply{.body = "plain"});
  FetchEnv env = fixture_env({{"fixture.test", {"127.0.0.1"}}, {"secure.test", {"127.0.0.1"}}}, secure.ca_file());
  EXPECT_EQ(fetch(at(server_, "fixture.test", "/p"), env).value_or("refused"), "plain");
  EXPECT_EQ(fetch(at(secure, "secure.test", "/s"), env).value_or("refused"), "secure");
  EXPECT_TRUE(proxy.requests().empty());
}

// The downgrade check runs on every hop. /up to /there stays on https, and the next hop to http is
// refused before /down is requested. The opposite step, from http up to https, is followed.
TEST_F(PageFetchTest, HttpsToHttpIsADowngrade) {
  HttpFixture secure(FixtureTls{.dns_names = {"secure.test"}});
  secure.route("/up", redirect(302, "/there"));
  secure.route("/there", redirect(302, at(server_, "fixture.test", "/down")));
  server_.route("/down", FixtureReply{.body = "plain"});
  server_.route("/climb", redirect(302, at(secure, "secure.test", "/landing")));
  secure.route("/landing", FixtureReply{.body = "secure"});
  const FetchEnv env =
      fixture_env({{"fixture.test", {"127.0.0.1"}}, {"secure.test", {"127.0.0.1"}}}, secure.ca_file());

  const auto down = fetch(at(secure, "secure.test", "/up"), env);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error(), FetchRefusal::downgrade);
  EXPECT_EQ(server_.request_count("/down"), 0u);
  EXPECT_EQ(fetch(at(server_, "fixture.test", "/climb"), env).value_or("refused"), "secure");

  // Without the test CA the certificate is not trusted: a transport failure.
  const FetchEnv untrusting = fixture_env({{"secure.test", {"127.0.0.1"}}});
  // An untrusted certificate is reported as dns_failed, like every other transport failure here.
  EXPECT_EQ(fetch(at(secure, "secure.test", "/landing"), untrusting).error(), FetchRefusal::dns_failed);
}

// A refused connection, a body cut off after 10 bytes, and headers delayed past the 200 ms timeout
// all come back as dns_failed.
TEST_F(PageFetchTest, TransportFailuresAreDnsFailed) {
  const test::HeldLoopbackPort refusing(test::HeldLoopbackPort::Mode::refusing);
  const std::string closed = "http://fixture.test:" + std::to_string(refusing.port()) + "/";
  EXPECT_EQ(fetch(closed, env_).error(), FetchRefusal::dns_failed);
  server_.route("/cut", FixtureReply{.body = std::string(1000, 'x'), .close_after = 10});
  EXPECT_EQ(fetch(at(server_, "fixture.test", "/cut"), env_).error(), FetchRefusal::dns_failed);
  server_.route("/slow", FixtureReply{.body = "late", .head_delay = 3s});
  const auto slow = fetch_search_page(at(server_, "fixture.test", "/slow"), std::nullopt, 200ms, kSearchCap, env_);
  EXPECT_EQ(slow.error(), FetchRefusal::dns_failed);
}

TEST_F(PageFetchTest, BodiesAreCutAtTheCapWithoutError) {
  std::string big(3'000'000, 'b');
  // A digit every 1000 bytes, counting 0 to 9, makes the content change along the body, so a cut
  // at the wrong place would compare unequal.
  for (std::size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('0' + (i / 1000) % 10);
  server_.route("/big", FixtureReply{.body = big});
  const auto search_page = fetch(at(server_, "fixture.test", "/big"), env_);
  ASSERT_TRUE(search_page);
  // The search fetch keeps exactly the first 2,000,000 bytes, and fetch_page with a 400,000-byte
  // cap keeps exactly that many, both without error.
  EXPECT_EQ(*search_page, big.substr(0, 2'000'000));
  const auto excerpt_sized =
      fetch_page(PageRequest{at(server_, "fixture.test", "/big"), std::nullopt, 6s, 400'000}, env_);
  ASSERT_TRUE(excerpt_sized && excerpt_sized->body);
  EXPECT_EQ(*excerpt_sized->body, big.substr(0, 400'000));
}

// production_fetch_env lets no private address through, so the loopback fixture is refused as
// private_address before any request is sent.
TEST_F(PageFetchTest, ProductionSettingsRefuseTheLoopbackFixture) {
  server_.route("/p", FixtureReply{.body = "plain"});
  EXPECT_EQ(fetch(server_.url("/p"), production_fetch_env()).error(), FetchRefusal::private_address);
  EXPECT_TRUE(server_.requests().empty());
}

// Excerpts.

std::string words(std::size_t count, std::string_view word = "word") {
  // Joins count copies with single spaces, so its length is count * (word length + 1) - 1. For
  // example, words(20, "article") is 20 * 8 - 1 = 159 characters.
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += std::string(i == 0 ? "" : " ") + std::string(word);
  return text;
}

// style, script and noscript are dropped and the nav is ignored because an article exists. HTML,
// no Content-Type, a type holding a control byte and upper-case XHTML are all read as text, while
// application/json gives nullopt. Each path is fetched exactly once, five requests in all.
TEST_F(PageFetchTest, ExcerptsComeFromTheMainContentOfTextualPages) {
  const std::string article = words(20, "article");  // 159 characters
  const std::string html = "<html><head><STYLE>p{}</style><script>var hidden;</SCRIPT></head><body><nav>" +
                           words(30, "menu") + "</nav><Article>" + article +
                           "<noscript>enable scripts</noscript></article></body></html>";
  server_.route("/html", FixtureReply{.body = html, .headers = {{"Content-Type", "text/html; charset=utf-8"}}});
  server_.route("/bare", FixtureReply{.body = html});
  server_.route("/odd-type", FixtureReply{.body = html, .headers = {{"Content-Type", "text/\x01html"}}});
  server_.route("/xhtml", FixtureReply{.body = html, .headers = {{"Content-Type", "APPLICATION/XHTML+XML"}}});
  server_.route("/json", FixtureReply{.body = html, .headers = {{"Content-Type", "application/json"}}});
  for (const char* path : {"/html", "/bare", "/odd-type", "/xhtml"}) {
    EXPECT_EQ(fetch_page_text(at(server_, "fixture.test", path), env_), article) << path;
  }
  EXPECT_EQ(fetch_page_text(at(server_, "fixture.test", "/json"), env_), std::nullopt);
  EXPECT_EQ(server_.requests().size(), 5u);
}

TEST_F(PageFetchTest, ShortMainContentFallsBackToTheWholePage) {
  // "tiny" is too short to use as main content, so the whole page text is taken: the 99 characters
  // of words(20, "main") followed by " tiny".
  server_.route("/short-article", FixtureReply{.body = "<main>" + words(20, "main") + "</main><article>tiny</article>"});
  EXPECT_EQ(fetch_page_text(at(server_, "fixture.test", "/short-article"), env_), words(20, "main") + " tiny");
  // words(15) is 15 * 5 - 1 = 74 characters, and a whole page that short gives no excerpt at all.
  server_.route("/short-page", FixtureReply{.body = "<p>" + words(15) + "</p>"});  // 74 characters
  EXPECT_EQ(fetch_page_text(at(server_, "fixture.test", "/short-page"), env_), std::nullopt);
  server_.route("/long", FixtureReply{.body = "<article>" + words(1000) + "</article>"});
  const auto long_text = fetch_page_text(at(server_, "fixture.test", "/long"), env_);
  ASSERT_TRUE(long_text);
  // An article of 4,999 characters is cut to its first 1,400.
  EXPECT_EQ(*long_text, words(1000).substr(0, 1400));
  // A missing page and a refused localhost URL give nullopt, not an error.
  EXPECT_EQ(fetch_page_text(at(server_, "fixture.test", "/missing"), env_), std::nullopt);
  EXPECT_EQ(fetch_page_text("http://localhost/", env_), std::nullopt);
}

TEST_F(PageFetchTest, AnExcerptReadsOnlyTheFirst400000Bytes) {
  // The article begins inside the first 400,000 bytes and ends after them: cut there, the
  // page has no article element, so its whole text is taken.
  std::string page = std::string(399'995, ' ') + "<article>" + words(40, "late") + "</article>";
  // The replacement is exactly 30 characters, so it overwrites the leading blanks without moving
  // the article start.
  page.replace(0, 30, "early text that is read first ");
  // The blanks between the two texts shrink to one space, which gives the single space in the
  // expected excerpt.
  page.replace(1000, words(30, "filler").size(), words(30, "filler"));
  // The trailing blanks put the body far past the 400,000 bytes that are read, so the cut falls
  // inside the article and its closing tag is never seen.
  server_.route("/cut", FixtureReply{.body = page + std::string(2'600'000, ' ')});
  const auto excerpt = fetch_page_text(at(server_, "fixture.test", "/cut"), env_);
  ASSERT_TRUE(excerpt);
  EXPECT_EQ(*excerpt, "early text that is read first " + words(30, "filler"));
}

}  // namespace
}  // namespace orvek::web_search
