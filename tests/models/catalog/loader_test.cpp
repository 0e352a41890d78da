/*
 * Tests `load_catalog`, which picks among the built-in catalogue, a cache file and a fetch from an
 * address. A blank address skips the network. Otherwise a valid fetched body is written to the
 * cache and used, while a failed fetch logs a warning and falls back. A body that is not a
 * catalogue is dropped without a warning. With no usable fetch, the cache is used when it parses
 * and its version is at least the built-in version 1; otherwise the built-in catalogue is used.
 * `CatalogLoaderTest` captures warnings from the catalogue log target in a ring buffer and serves
 * replies from a local HTTP fixture with set status, body, chunking and delay.
 */
#include "models/catalog/loader.hpp"

#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "models/embedded_data.hpp"
#include "support/files.hpp"
#include "support/http_fixture.hpp"
#include "support/temp_dir.hpp"

namespace orvek::models {
namespace {

using test::FixtureReply;
using test::HttpFixture;
using namespace std::chrono_literals;

// A catalogue text that differs from the built-in one by its version and one model.
std::string catalog_text(std::uint32_t version, std::string_view model_id = "fetched") {
  // The text ends in a newline, so checks that read the cache back compare exact bytes, including
  // that newline.
  return "{\"version\": " + std::to_string(version) +
         ", \"defaultChatModel\": \"" + std::string(model_id) + "\", \"defaultEmbeddingModel\": \"e\", "
         "\"models\": [{\"id\": \"" + std::string(model_id) + "\", \"kind\": \"chat\", \"name\": \"F\", \"files\": []}]}\n";
}

class CatalogLoaderTest : public ::testing::Test {
 protected:
  CatalogLoaderTest() {
    // Warnings of the catalogue's log target land here.
    logger_ = std::make_shared<spdlog::logger>(std::string(kCatalogLogTarget), sink_);
    spdlog::register_logger(logger_);
  }
  // Dropping the logger frees the name; spdlog refuses to register a second logger under a name
  // already in use, so the next test could not set up its own.
  ~CatalogLoaderTest() override { spdlog::drop(std::string(kCatalogLogTarget)); }

  // Returns at most the 16 most recent messages, formatted with whatever pattern the test set.
  std::vector<std::string> warnings() { return sink_->last_formatted(); }

  test::TempDir temp_;
  std::filesystem::path cache_ = temp_.path() / "catalog.json";
  HttpFixture server_;
  net::HttpClient client_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  std::shared_ptr<spdlog::logger> logger_;
};

TEST_F(CatalogLoaderTest, ABlankAddressSendsNoRequest) {
  sink_->set_pattern("%v");
  // Whitespace, including a Unicode space, counts as blank, so no request goes out and the
  // built-in catalogue is returned.
  for (const char* address : {"", "   ", "\t\n", "\xE2\x80\x83"}) {  // the last: an em space
    const Catalog catalog = load_catalog(client_, address, cache_);
    EXPECT_EQ(catalog.version, 1u);
    EXPECT_EQ(catalog.default_chat_model, "qwen3-4b-instruct-2507");
  }
  EXPECT_TRUE(server_.requests().empty());
  // No fetch means no cache is created and nothing is logged.
  EXPECT_FALSE(std::filesystem::exists(cache_));
  EXPECT_TRUE(warnings().empty());
}

TEST_F(CatalogLoaderTest, AFailedFetchWarnsAndKeepsTheCache) {
  sink_->set_pattern("%n %l %v");
  test::write_file(cache_, catalog_text(2, "cached"));
  server_.route("/catalog.json", FixtureReply{.status = 404, .body = catalog_text(5)});
  const Catalog catalog = load_catalog(client_, server_.url("/catalog.json"), cache_);
  EXPECT_EQ(catalog.default_chat_model, "cached");
  // The failed fetch leaves the cache byte for byte as it was, and its version 2 beats the
  // built-in version 1, so it serves.
  EXPECT_EQ(test::read_file(cache_), catalog_text(2, "cached"));
  EXPECT_EQ(server_.request_count("/catalog.json"), 1u);
  // The "%n %l %v" pattern shows that the warning goes to the catalogue log target at warning
  // level.
  EXPECT_EQ(warnings(), std::vector<std::string>{"orvekchat_lib::models::catalog warning catalog fetch failed: "
                                                 "HTTP status 404 Not Found for url (" +
                                                 server_.url("/catalog.json") + ")\n"});
}

TEST_F(CatalogLoaderTest, APageThatIsNoCatalogueIsDroppedSilently) {
  server_.route("/catalog.json", FixtureReply{.body = "<html>not a catalogue</html>"});
  const Catalog catalog = load_catalog(client_, server_.url("/catalog.json"), cache_);
  EXPECT_EQ(catalog.version, 1u);
  EXPECT_FALSE(std::filesystem::exists(cache_));
  // A body that does not parse as a catalogue leaves no cache and gives no warning, unlike a
  // transport failure.
  EXPECT_TRUE(warnings().empty());
}

TEST_F(CatalogLoaderTest, AValidFetchReplacesTheCacheWithTheExactBytes) {
  test::write_file(cache_, catalog_text(1, "old"));
  const std::string body = "  " + catalog_text(2) + "\n\n";
  server_.route("/catalog.json", FixtureReply{.body = body});
  const Catalog catalog = load_catalog(client_, server_.url("/catalog.json"), cache_);
  EXPECT_EQ(catalog.version, 2u);
  EXPECT_EQ(catalog.default_chat_model, "fetched");
  // The cache holds the body as received, including leading and trailing white space, not a
  // re-serialized catalogue.
  EXPECT_EQ(test::read_file(cache_), body);
  // The address is used untrimmed only for the request; the test only checks for blankness.
  EXPECT_EQ(server_.requests().at(0).header("User-Agent"), "OrvekChat/0.1.1");
}

// An endless body is not read into memory: past 16 MiB the fetch has failed.
TEST_F(CatalogLoaderTest, ABodyOverSixteenMebibytesIsAFetchFailure) {
  sink_->set_pattern("%v");
  test::write_file(cache_, catalog_text(2, "cached"));
  // The body is one byte over `kCatalogMaxBytes` and sent in 64 KiB chunks, so there is no length
  // header and the limit must be enforced while reading.
  server_.route("/catalog.json", FixtureReply{.body = std::string(kCatalogMaxBytes + 1, ' '), .chunked = true,
                                              .piece_bytes = 1 << 16});
  const Catalog catalog = load_catalog(client_, server_.url("/catalog.json"), cache_);
  // The oversized fetch counts as a failure, so the cached version 2 serves and a warning names
  // the limit.
  EXPECT_EQ(catalog.default_chat_model, "cached");
  EXPECT_EQ(warnings(), std::vector<std::string>{"catalog fetch failed: the answer is larger than 16777216 bytes\n"});
}

// The cache is replaced by a rename: a link at its name is replaced too, and what it
// pointed to is left alone.
TEST_F(CatalogLoaderTest, TheCacheIsNeverWrittenThroughALink) {
  const auto elsewhere = temp_.path() / "elsewhere.json";
  test::write_file(elsewhere, "not ours");
  std::filesystem::create_symlink(elsewhere, cache_);
  server_.route("/catalog.json", FixtureReply{.body = catalog_text(2)});
  EXPECT_EQ(load_catalog(client_, server_.url("/catalog.json"), cache_).version, 2u);
  // After the fetch the cache path is a regular file, not a link, and the link's old target keeps
  // its contents.
  EXPECT_FALSE(std::filesystem::is_symlink(cache_));
  EXPECT_EQ(test::read_file(cache_), catalog_text(2));
  EXPECT_EQ(test::read_file(elsewhere), "not ours");
}

TEST_F(CatalogLoaderTest, AFetchedVersionZeroIsUsedButLosesToTheBuiltInLater) {
  server_.route("/catalog.json", FixtureReply{.body = catalog_text(0)});
  // A fetched catalogue is used even with version 0, below the built-in version, and it is still
  // cached.
  EXPECT_EQ(load_catalog(client_, server_.url("/catalog.json"), cache_).version, 0u);
  EXPECT_EQ(test::read_file(cache_), catalog_text(0));
  // At the next load with no address, the cached version 0 is older than the built-in version 1,
  // so the built-in catalogue wins.
  const Catalog next_start = load_catalog(client_, "", cache_);
  EXPECT_EQ(next_start.version, 1u);
  EXPECT_EQ(next_start.default_chat_model, "qwen3-4b-instruct-2507");
}

TEST_F(CatalogLoaderTest, TheCacheServesWhenAtLeastAsNewAsTheBuiltIn) {
  struct Case {
    const char* name;
    std::string cache;
    std::string chat_model;
  };
  // Version 1 ties the built-in version and the cache still wins. Version 0, an object that is no
  // catalogue, and a name that is not valid UTF-8 all fall back to the built-in default chat
  // model.
  const Case cases[] = {
      {"version 1 equals the built-in", catalog_text(1, "cached"), "cached"},
      {"version 2", catalog_text(2, "cached"), "cached"},
      {"version 0", catalog_text(0, "cached"), "qwen3-4b-instruct-2507"},
      {"not a catalogue", "{}", "qwen3-4b-instruct-2507"},
      {"not UTF-8", "{\"version\": 9, \"defaultChatModel\": \"\xFF\"}", "qwen3-4b-instruct-2507"},
  };
  for (const auto& c : cases) {
    test::write_file(cache_, c.cache);
    EXPECT_EQ(load_catalog(client_, "", cache_).default_chat_model, c.chat_model) << c.name;
    EXPECT_EQ(test::read_file(cache_), c.cache) << c.name;  // reading never rewrites it
  }
  std::filesystem::remove(cache_);
  // A directory at the cache path cannot be read as a file, so the built-in catalogue is used.
  std::filesystem::create_directory(cache_);  // unreadable as a file
  EXPECT_EQ(load_catalog(client_, "", cache_).version, 1u);
}

TEST_F(CatalogLoaderTest, AnUnreachableAddressFallsBack) {
  std::string address;
  {
    HttpFixture gone;
    // The fixture is destroyed at the end of this block, so its address points at a port that no
    // longer accepts connections.
    address = gone.url("/catalog.json");
  }
  test::write_file(cache_, catalog_text(3, "cached"));
  EXPECT_EQ(load_catalog(client_, address, cache_).default_chat_model, "cached");
  // The unreachable address gives exactly one warning, and the cached version 3 serves.
  ASSERT_EQ(warnings().size(), 1u);
}

TEST_F(CatalogLoaderTest, AStalledServerFallsBackAfterAboutEightSeconds) {
  server_.route("/catalog.json", FixtureReply{.body = catalog_text(7), .head_delay = 9s});
  const auto started = std::chrono::steady_clock::now();
  const Catalog catalog = load_catalog(client_, server_.url("/catalog.json"), cache_);
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(catalog.version, 1u);
  EXPECT_GE(waited, 7s);
  // The lower bound shows the loader waited rather than failing at once; with no cache, the
  // time-out leaves the built-in catalogue and a single warning.
  EXPECT_LT(waited, 15s);  // the answer would have come at 9 s: version 1 shows the time-out came first
  EXPECT_FALSE(std::filesystem::exists(cache_));
  EXPECT_EQ(warnings().size(), 1u);
}

}  // namespace
}  // namespace orvek::models
