// Versions and manifests as the update check reads them.
#include "updater/manifest.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "updater/semver.hpp"

namespace orvek::updater {
namespace {

// The running version every case is compared with; the dereference relies on parse_semver
// accepting it.
const SemVer kRunning = *parse_semver("0.1.1");

// Each text either fails to parse (newer empty) or parses and is compared with 0.1.1. For example,
// 1.0.0-rc.1 is newer because the major number rises, 0.1.1-rc.1 ranks below 0.1.1, and 0.1.1+b is
// not newer because build metadata is ignored. Leading zeros, a v prefix, empty identifiers,
// trailing space and a major number of 2^64 are refused.
TEST(SemVer, OnlyStrictlyHigherPrecedenceIsNewer) {
  struct Case {
    const char* text;
    std::optional<bool> newer;  // none: not a semantic version
  };
  const std::vector<Case> cases = {
      {"0.1.2", true},   {"1.0.0-rc.1", true}, {"0.1.1", false},     {"0.1.1+b", false},
      {"0.1.0", false},  {"0.1.1-rc.1", false}, {"v0.1.2", {}},       {"0.1", {}},
      {"0.1.2.3", {}},   {"01.1.2", {}},        {"0.1.2-01", {}},     {"0.1.2-", {}},
      {"0.1.2+", {}},    {"0.1.2-a..b", {}},    {"0.1.2 ", {}},       {"", {}},
      {"0.1.2-0a.1", true}, {"18446744073709551616.0.0", {}}, {"10.0.0", true},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_semver(c.text);
    // Parsing must succeed exactly when the case carries an expectation; only then is precedence
    // compared.
    ASSERT_EQ(parsed.has_value(), c.newer.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(compare_precedence(*parsed, kRunning) > 0, *c.newer) << c.text;
    }
  }
}

TEST(SemVer, PreReleasesRankByTheirIdentifiers) {
  // Each neighbour must rank strictly below the next, both ways round. Numeric identifiers compare
  // as numbers (beta.2 < beta.11), fewer identifiers rank lower (alpha < alpha.1), numeric ranks
  // below alphanumeric (alpha.1 < alpha.beta), and a pre-release ranks below its release.
  const std::vector<const char*> ascending = {"1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                              "1.0.0-beta",       "1.0.0-beta.2",  "1.0.0-beta.11",
                                              "1.0.0-rc.1",       "1.0.0",         "1.0.1",
                                              "1.1.0",            "2.0.0"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    const auto lower = parse_semver(ascending[i]);
    const auto higher = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(lower && higher) << ascending[i];
    EXPECT_TRUE(compare_precedence(*lower, *higher) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare_precedence(*higher, *lower) > 0) << ascending[i + 1] << " > " << ascending[i];
  }
  // Build metadata plays no part in precedence, so +a and +b compare equal.
  EXPECT_TRUE(compare_precedence(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")) == 0);
}

// `extra` is spliced in before "platforms" and must end with its own comma and space.
std::string manifest_with(const std::string& platforms, const std::string& extra = "") {
  return R"({"version": "0.1.2", "notes": "ملاحظات", "pub_date": "2025-01-02T00:00:00Z", )" + extra +
         R"("platforms": )" + platforms + "}";
}
// A linux-x86_64 entry with an https URL and a signature text, the smallest entry that is
// accepted.
const std::string kEntry = R"({"linux-x86_64": {"url": "https://example.test/p", "signature": "c2ln"}})";

TEST(Manifest, ReadsTheFieldsAndKeepsTheWholeObjectAsReceived) {
  // The extra members come unsorted, so the expected key list shows that raw keeps the received
  // order, not an alphabetical one.
  const auto manifest = read_manifest(manifest_with(kEntry, R"("zeta": 1, "alpha": [2], )"));
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->version, "0.1.2");
  EXPECT_EQ(manifest->notes, "ملاحظات");
  EXPECT_EQ(manifest->pub_date, "2025-01-02T00:00:00Z");
  EXPECT_EQ(manifest->url, "https://example.test/p");
  EXPECT_EQ(manifest->signature, "c2ln");
  std::vector<std::string> keys;
  for (const auto& item : manifest->raw.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "notes", "pub_date", "zeta", "alpha", "platforms"}));

  // A null notes and an absent pub_date both read as empty, and an empty entry for another
  // platform is ignored.
  const auto bare = read_manifest(
      R"({"version": "1.0.0-rc.1", "notes": null, "platforms": {"windows-x86_64": {}, "linux-x86_64": {"url": "https://h/p", "signature": "s"}}})");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_FALSE(bare->notes);
  EXPECT_FALSE(bare->pub_date);
}

TEST(Manifest, RefusesWhatCannotBeInstalledSafely) {
  // Each text breaks one rule: a duplicate key at either level, a missing or wrongly typed field,
  // no linux-x86_64 entry, a package URL that is not https, no signature, a value that is not an
  // object, trailing text, or no text at all.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"duplicate key", R"({"version": "0.1.2", "version": "0.1.3", "platforms": )" + kEntry + "}"},
      {"duplicate key in the entry",
       R"({"version": "0.1.2", "platforms": {"linux-x86_64": {"url": "https://a/p", "url": "https://b/p", "signature": "s"}}})"},
      {"no version", R"({"platforms": )" + kEntry + "}"},
      {"a number as version", R"({"version": 2, "platforms": )" + kEntry + "}"},
      {"not a semantic version", R"({"version": "v0.1.2", "platforms": )" + kEntry + "}"},
      {"notes not text", R"({"version": "0.1.2", "notes": 5, "platforms": )" + kEntry + "}"},
      {"no platforms", R"({"version": "0.1.2"})"},
      {"no entry for this platform", manifest_with(R"({"darwin-aarch64": {"url": "https://h/p", "signature": "s"}})")},
      {"http package address", manifest_with(R"({"linux-x86_64": {"url": "http://h/p", "signature": "s"}})")},
      {"file package address", manifest_with(R"({"linux-x86_64": {"url": "file:///tmp/p", "signature": "s"}})")},
      {"no signature", manifest_with(R"({"linux-x86_64": {"url": "https://h/p"}})")},
      {"not an object", R"(["version", "0.1.2"])"},
      {"trailing text", manifest_with(kEntry) + "x"},
      {"empty", ""},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_FALSE(read_manifest(text)) << name;
  }
}

}  // namespace
}  // namespace orvek::updater
