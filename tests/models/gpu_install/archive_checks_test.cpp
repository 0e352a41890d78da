/*
 * Table tests of the installation checks that need no download: archive entry names, plain and
 * long tar listings, which extracted file names are copied into the engine, and the digest lookup
 * in the hash manifest. expect_integrity compares failures by integrity code and exact display
 * text. The last tests pin the asset name, its address and the expected version string.
 */
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "models/engine/location.hpp"
#include "models/gpu_install/archive_entries.hpp"
#include "models/gpu_install/engine_hashes.hpp"
#include "models/gpu_install/install.hpp"
#include "models/gpu_install/install_texts.hpp"
#include "models/gpu_install/replace.hpp"

namespace orvek::models {
namespace {

using namespace std::string_literals;

// ASSERT_FALSE leaves this helper when a value is present, so error() is never read from a
// success.
void expect_integrity(const Status& status, std::string_view message) {
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(has_code(status.error(), kEngineIntegrityCode)) << error_debug(status.error());
  EXPECT_EQ(error_display(status.error()), fmt::format("{}: {}", kEngineIntegrityCode, message));
}

// Accepted: relative names, a leading "./", whitespace around the name, and ".." inside a longer
// component. Refused: absolute paths, any ".." component, drive prefixes, backslash paths, an
// embedded NUL, and empty or blank names. The NUL case uses an s literal so the string keeps its
// full length.
TEST(ArchiveEntry, RefusesNamesThatLeaveTheDirectory) {
  struct Case {
    std::string name;
    bool safe;
  };
  const Case cases[] = {
      {"build/bin/llama-server", true},
      {"./build/bin/", true},
      {"build/", true},
      {"  build/bin/libllama.so\t", true},
      {"a..b/c..", true},
      {"/etc/x", false},
      {"a/../../b", false},
      {"a/..", false},
      {"..", false},
      {"C:x", false},
      {"a\\..\\b", false},
      {"\\etc\\x", false},
      {"build/a\0b"s, false},
      {"", false},
      {"   ", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_safe_archive_entry(c.name), c.safe) << c.name;
  }
}

// An empty listing passes, but a blank line inside a listing fails. listing_lines counts "a\nb\n"
// and "a\nb" as two lines each, so a final newline adds no empty line.
TEST(ArchiveListing, EveryLineMustBeSafe) {
  EXPECT_TRUE(check_entry_listing("build/\nbuild/bin/\nbuild/bin/llama-server\n"));
  EXPECT_TRUE(check_entry_listing(""));
  expect_integrity(check_entry_listing("build/\n../x\n"), kUnsafeEntryMessage);
  expect_integrity(check_entry_listing("build/\n\nbuild/bin/llama-server\n"), kUnsafeEntryMessage);
  EXPECT_EQ(listing_lines("a\nb\n").size(), 2u);
  EXPECT_EQ(listing_lines("a\nb").size(), 2u);
}

// A link is refused either by the 'l' type at the start of the line or by " -> " in a line whose
// type is a plain file.
TEST(ArchiveListing, LongListingRefusesLinks) {
  const std::string plain =
      "drwxr-xr-x root/root         0 2026-10-29 10:00 build/\n"
      "-rwxr-xr-x root/root      1234 2026-10-29 10:00 build/bin/llama-server\n";
  EXPECT_TRUE(check_long_listing(plain));
  expect_integrity(check_long_listing(plain + "lrwxrwxrwx root/root 0 2026-10-29 10:00 build/bin/libllama.so\n"),
                   kArchiveLinkMessage);
  expect_integrity(check_long_listing(plain + "-rw-r--r-- root/root 0 2026-10-29 10:00 a -> /etc/passwd\n"),
                   kArchiveLinkMessage);
}

// Case is ignored ("LLAMA-SERVER" and "license" pass), and "licens" is too short to count. The two
// impl libraries differ in outcome: the CPU one is left out, while the server and common ones are
// copied.
TEST(EngineFiles, OnlyTheServerItsLibrariesAndLicencesAreCopied) {
  struct Case {
    std::string_view name;
    bool copied;
  };
  const Case cases[] = {
      {"llama-server", true},      {"llama-server.exe", true},       {"libggml-base.so.0", true},
      {"libllama.so", true},       {"ggml-vulkan.dll", true},        {"libggml.dylib", true},
      {"ggml.metal", true},        {"LICENSE-curl", true},           {"license", true},
      {"licens", false},           {"llama-cli", false},             {"libggml-cpu-impl.so", false},
      {"llama-server-impl.so", true}, {"common-impl.so", true},      {"README.md", false},
      {"LLAMA-SERVER", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_engine_file_name(c.name), c.copied) << c.name;
  }
}

// Only a string of exactly 64 hex digits, of either case, under the asset's own key passes. A
// missing key, a non-string value, a wrong length, a non-hex digit, a leading space or a
// non-object manifest each give the same error naming the asset.
TEST(TrustedDigest, OnlySixtyFourHexDigitsAreTrusted) {
  const std::string asset = gpu_engine_asset_name();
  const std::string lower(64, 'a');
  const std::string mixed = "0123456789abcdefABCDEF" + std::string(42, 'F');
  EXPECT_EQ(trusted_engine_digest(nlohmann::json{{asset, lower}}, asset), lower);
  EXPECT_EQ(trusted_engine_digest(nlohmann::json{{asset, mixed}}, asset), mixed);

  const nlohmann::json refused[] = {
      nlohmann::json::object(),
      nlohmann::json{{"other.tar.gz", lower}},
      nlohmann::json{{asset, 12}},
      nlohmann::json{{asset, nullptr}},
      nlohmann::json{{asset, std::string(63, 'a')}},
      nlohmann::json{{asset, std::string(65, 'a')}},
      nlohmann::json{{asset, std::string(63, 'a') + "g"}},
      nlohmann::json{{asset, " " + std::string(63, 'a')}},
      nlohmann::json::array(),
  };
  for (const auto& assets : refused) {
    auto digest = trusted_engine_digest(assets, asset);
    ASSERT_FALSE(digest) << assets.dump();
    EXPECT_EQ(error_display(digest.error()),
              "engine_integrity: no trusted SHA-256 for llama-b11905-bin-ubuntu-vulkan-x64.tar.gz");
  }
}

// The manifest is one object returned by reference, so each call gives the same address. It holds
// nine entries, including the GPU asset, and no digest in it passes the check.
TEST(TrustedDigest, CompiledInManifestNamesNineAssetsAndTrustsNone) {
  const nlohmann::json& assets = engine_hash_manifest();
  EXPECT_EQ(&assets, &engine_hash_manifest());
  ASSERT_TRUE(assets.is_object());
  EXPECT_EQ(assets.size(), 9u);
  EXPECT_TRUE(assets.contains(gpu_engine_asset_name()));
  // The publisher's digests could not be obtained for this build: none may pass.
  for (const auto& [name, digest] : assets.items()) {
    EXPECT_FALSE(trusted_engine_digest(assets, name)) << name;
  }
}

TEST(PinnedNames, AssetAddressAndVersion) {
  EXPECT_EQ(gpu_engine_asset_name(), "llama-b11905-bin-ubuntu-vulkan-x64.tar.gz");
  EXPECT_EQ(gpu_engine_archive_url(),
            "https://github.com/ggml-org/llama.cpp/releases/download/b11905/llama-b11905-bin-ubuntu-vulkan-x64.tar.gz");
  EXPECT_EQ(expected_engine_version(EngineBackend::vulkan), "b11905-vulkan-linux-x64");
}

}  // namespace
}  // namespace orvek::models
