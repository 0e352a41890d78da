/*
 * Tests the packing of a page directory into one compressed blob and the serving of files from it.
 * PackedFixture copies the packer's entries into the AssetEntry form and builds an AssetTable over
 * the blob; serve_asset then looks up requests in that table. PackedPage packs one fixed tree,
 * with a duplicated icon, an empty file, an upper-case extension and a name with a space, before
 * each test. The last test runs the same checks on the table built into the program.
 */
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/asset_pack.hpp"
#include "shell/asset_server.hpp"
#include "shell/asset_table.hpp"
#include "shell/embedded_assets.hpp"
#include "support/temp_dir.hpp"

namespace orvek::shell {
namespace {

// The policy string handed to serve_asset; the tests expect it back only on HTML responses.
constexpr std::string_view kPolicy = "default-src 'self'";

// Parent directories are created first so nested paths such as brand/icons/favicon.ico can be
// written; binary mode keeps the bytes unchanged.
void write(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// A packed directory and a table viewing it, as the generated code does for the real page.
struct PackedFixture {
  // The table is given a pointer into packed.blob, so a PackedFixture must outlive any table it
  // returns.
  PackedAssets packed;
  std::vector<AssetEntry> entries;

  // Each packed entry is copied field by field into an AssetEntry, the form AssetTable takes.
  explicit PackedFixture(PackedAssets assets) : packed(std::move(assets)) {
    for (const auto& e : packed.entries) entries.push_back({e.path, e.offset, e.compressed_size, e.plain_size});
  }
  AssetTable table() const {
    return AssetTable(entries, {reinterpret_cast<const std::uint8_t*>(packed.blob.data()), packed.blob.size()});
  }
};

class PackedPage : public ::testing::Test {
 protected:
  // Eight files are written: two favicons with identical bytes, and an empty file.
  void SetUp() override {
    const std::string icon(3000, '\x7f');
    write(dir_.path() / "index.html", "<!doctype html><title>page</title>");
    write(dir_.path() / "assets/index-AbCd1234.js", "export const answer = 42;\n");
    write(dir_.path() / "assets/index-AbCd1234.css", "body{margin:0}");
    write(dir_.path() / "assets/Font-Regular.WOFF2", std::string(500, 'f'));
    write(dir_.path() / "favicon.ico", icon);
    write(dir_.path() / "brand/icons/favicon.ico", icon);
    write(dir_.path() / "brand/logos/name with space.svg", "<svg/>");
    write(dir_.path() / "empty.txt", "");
    // A failed ASSERT in SetUp ends the test before the body runs; fixture_ is an optional because
    // it can only be built once packing has succeeded.
    auto packed = pack_directory(dir_.path(), 5);
    ASSERT_TRUE(packed.has_value()) << error_display(packed.error());
    fixture_.emplace(std::move(*packed));
  }

  test::TempDir dir_;
  std::optional<PackedFixture> fixture_;
};

// Keys sort byte by byte, so "/assets/Font" (upper-case F, 0x46) comes before "/assets/index" (i,
// 0x69).
TEST_F(PackedPage, KeysAreAbsoluteSortedAndIdenticalFilesShareOneBlock) {
  const auto& entries = fixture_->packed.entries;
  std::vector<std::string> paths;
  for (const auto& e : entries) paths.push_back(e.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/assets/Font-Regular.WOFF2", "/assets/index-AbCd1234.css",
                                             "/assets/index-AbCd1234.js", "/brand/icons/favicon.ico",
                                             "/brand/logos/name with space.svg", "/empty.txt", "/favicon.ico",
                                             "/index.html"}));
  const auto table = fixture_->table();
  const auto* a = table.find("/favicon.ico");
  const auto* b = table.find("/brand/icons/favicon.ico");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->offset, b->offset);
  EXPECT_EQ(a->compressed_size, b->compressed_size);

  // Seven distinct contents, seven blocks, laid end to end.
  std::set<std::size_t> offsets;
  // Eight files, two of them identical, give seven contents; the empty file still gets its own
  // block.
  std::size_t stored = 0;
  for (const auto& e : entries) {
    // Each offset's size is counted only the first time it is seen, so a shared block is not
    // counted twice.
    if (offsets.insert(e.offset).second) stored += e.compressed_size;
  }
  EXPECT_EQ(offsets.size(), 7u);
  // The sizes of the distinct blocks summing to the blob's length means the blocks leave no gaps
  // and nothing follows the last one.
  EXPECT_EQ(stored, fixture_->packed.blob.size());
}

// Every entry is decompressed and its length compared with plain_size; two contents are also
// checked byte for byte.
TEST_F(PackedPage, EveryBlockDecompressesToItsRecordedSize) {
  const auto table = fixture_->table();
  for (const auto& entry : table.entries()) {
    auto bytes = table.read(entry);
    ASSERT_TRUE(bytes.has_value()) << entry.path;
    EXPECT_EQ(bytes->size(), entry.plain_size) << entry.path;
  }
  EXPECT_EQ(*table.read(*table.find("/assets/index-AbCd1234.js")), "export const answer = 42;\n");
  EXPECT_EQ(*table.read(*table.find("/favicon.ico")), std::string(3000, '\x7f'));
}

TEST_F(PackedPage, CorruptOrTruncatedBlocksAreErrorsNotGarbage) {
  auto packed = fixture_->packed;
  PackedFixture damaged(packed);
  const auto* entry = damaged.table().find("/favicon.ico");
  ASSERT_NE(entry, nullptr);
  AssetEntry wrong_size = *entry;
  // An expected size one byte short must make read fail rather than return cut-off bytes.
  wrong_size.plain_size -= 1;
  EXPECT_FALSE(damaged.table().read(wrong_size).has_value());
  AssetEntry outside = *entry;
  // An offset equal to the blob's length points past the last block, so read must fail.
  outside.offset = damaged.packed.blob.size();
  EXPECT_FALSE(damaged.table().read(outside).has_value());
}

// Queries and fragments are dropped and %20 is decoded before lookup. The root, an empty request,
// unknown routes, missing assets and malformed escapes such as %zz or a dangling %2 all get
// /index.html.
TEST_F(PackedPage, ServingLooksUpStripsQueriesAndFallsBackToTheProtectedIndex) {
  const auto table = fixture_->table();
  struct Case {
    std::string request;
    std::string served;
    std::string_view type;
  };
  const std::vector<Case> cases = {
      {"/assets/index-AbCd1234.js", "/assets/index-AbCd1234.js", "text/javascript"},
      {"/assets/index-AbCd1234.js?v=3#x", "/assets/index-AbCd1234.js", "text/javascript"},
      {"/assets/index-AbCd1234.css", "/assets/index-AbCd1234.css", "text/css"},
      {"/assets/Font-Regular.WOFF2", "/assets/Font-Regular.WOFF2", "font/woff2"},
      {"/brand/logos/name%20with%20space.svg", "/brand/logos/name with space.svg", "image/svg+xml"},
      {"/favicon.ico", "/favicon.ico", "image/x-icon"},
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html?lang=en", "/index.html", "text/html"},
      {"/settings/privacy", "/index.html", "text/html"},
      {"/assets/missing.js", "/index.html", "text/html"},
      {"/bad%zzescape", "/index.html", "text/html"},
      {"/trailing%2", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto response = serve_asset(table, c.request, kPolicy);
    ASSERT_TRUE(response.has_value()) << c.request;
    EXPECT_EQ(response->path, c.served) << c.request;
    EXPECT_EQ(response->content_type, c.type) << c.request;
    // Only HTML responses carry the policy; every other type must have none.
    if (c.type == "text/html") {
      EXPECT_EQ(response->content_security_policy, std::string(kPolicy)) << c.request;
      EXPECT_EQ(response->body, "<!doctype html><title>page</title>") << c.request;
    } else {
      EXPECT_FALSE(response->content_security_policy.has_value()) << c.request;
    }
  }
}

TEST(AssetPack, RefusesADirectoryWithoutIndexAndSymbolicLinks) {
  test::TempDir dir;
  write(dir.path() / "app.js", "1");
  // Packing fails without index.html; once that file exists, a symbolic link (here to a file
  // outside the directory) must still make packing fail.
  auto missing = pack_directory(dir.path(), 1);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(error_display(missing.error()).find("has no index.html"), std::string::npos);

  write(dir.path() / "index.html", "x");
  std::filesystem::create_symlink("/etc/passwd", dir.path() / "passwd");
  auto linked = pack_directory(dir.path(), 1);
  ASSERT_FALSE(linked.has_value());
  EXPECT_NE(error_display(linked.error()).find("symbolic link"), std::string::npos);
}

// Extensions are matched regardless of case (.MJS, .PNG). A dot in a directory name, as in
// /dir.d/file, is not an extension, and unknown extensions fall back to application/octet-stream.
TEST(ContentType, ByExtensionIgnoringCase) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"/index.html", "text/html"},        {"/assets/index-DPI9lJwu.js", "text/javascript"},
      {"/a.MJS", "text/javascript"},       {"/a.css", "text/css"},
      {"/a.json", "application/json"},     {"/a.svg", "image/svg+xml"},
      {"/a.PNG", "image/png"},             {"/a.ico", "image/x-icon"},
      {"/a.woff", "font/woff"},            {"/a.ttf", "font/ttf"},
      {"/noextension", "application/octet-stream"}, {"/dir.d/file", "application/octet-stream"},
      {"/a.exe", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

// The same checks on the built-in table: it must hold an index, every block must inflate, and a
// fallback response must carry a policy.
TEST(EmbeddedAssets, HoldTheIndexAndEveryBlockInflates) {
  const auto& table = embedded_assets();
  ASSERT_NE(table.find("/index.html"), nullptr);
  for (const auto& entry : table.entries()) {
    auto bytes = table.read(entry);
    ASSERT_TRUE(bytes.has_value()) << entry.path;
    EXPECT_EQ(bytes->size(), entry.plain_size);
  }
  auto fallback = serve_asset(table, "/no/such/page", kPolicy);
  ASSERT_TRUE(fallback.has_value());
  EXPECT_EQ(fallback->path, "/index.html");
  EXPECT_TRUE(fallback->content_security_policy.has_value());
}

}  // namespace
}  // namespace orvek::shell
