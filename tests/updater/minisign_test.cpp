// Signatures made by Debian's minisign, checked by the updater's own reader and verifier.
#include "updater/minisign.hpp"

#include <fcntl.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/unique_fd.hpp"
#include "support/files.hpp"
#include "support/minisign_keys.hpp"
#include "support/temp_dir.hpp"
#include "updater/strict_base64.hpp"

namespace orvek::updater {
namespace {

using test::base64_encode;

// Views the string's bytes as uint8_t without copying; the span is valid only while `text` lives
// and is unchanged.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Decodes and verifies; the first failure's text, or "verified".
std::string outcome(const std::string& key_file, const std::string& minisig, const std::string& package,
                    const std::string& version) {
  // Both decoders take the Base64 of the whole file text. The first refusal is returned as it
  // stands, so a case's message shows which stage refused it.
  auto key = decode_public_key(base64_encode(key_file));
  if (!key) return key.error();
  auto signature = decode_signature(base64_encode(minisig));
  if (!signature) return signature.error();
  auto verified = verify_package(bytes_of(package), *key, *signature, version);
  return verified ? "verified" : verified.error();
}

// Keeps only pieces that end in a line feed: "a\nb" gives {"a"}. minisig and key files end in one,
// so all their lines are kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Rebuilds text from lines, each followed by a line feed, which is the inverse of lines_of for
// such text.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// The signature line with one byte of its decoded form flipped.
std::string flip_signature_line_byte(const std::string& minisig, std::size_t at) {
  auto lines = lines_of(minisig);
  // lines[1] is the signature line; flipping the low bit of byte `at` and encoding again gives
  // well-formed Base64 that differs in one decoded byte.
  auto decoded = *decode_strict_base64(lines[1]);
  decoded[at] = static_cast<char>(decoded[at] ^ 0x01);
  lines[1] = base64_encode(decoded);
  return joined(lines);
}

// Each test gets a fresh temporary directory with two key pairs, so that a signature by the second
// key can be refused, plus the first key's public file text and a package file.
class MinisignSignatures : public ::testing::Test {
 protected:
  void SetUp() override {
    keys_ = test::make_minisign_keys(dir_.path(), "release");
    other_keys_ = test::make_minisign_keys(dir_.path(), "other");
    key_file_ = test::read_file(keys_.public_file);
    test::write_file(package_, package_bytes_);
  }

  // `legacy` asks for minisign's older signature form; the first test checks that it differs from
  // the hashed one.
  std::string sign(const std::string& comment, bool legacy = false) {
    return test::minisign_sign(keys_, package_, comment, legacy);
  }

  test::TempDir dir_;
  test::MinisignKeys keys_;
  test::MinisignKeys other_keys_;
  std::string key_file_;
  const std::string package_bytes_ = std::string(70'000, 'p') + "\x7f" "ELF tail";
  // Declared after dir_, so dir_ is already built when this initializer reads its path.
  const std::filesystem::path package_ = dir_.path() / "package";
};

TEST_F(MinisignSignatures, OnlyASignatureOfThisFileByThisKeyForExactlyThisVersionVerifies) {
  // The version field is the last in the comment, so changing the line's last character changes
  // only the version.
  const std::string comment = "timestamp:1700000000\tfile:package\tversion:0.1.2";
  const std::string hashed = sign(comment);
  const std::string legacy = sign(comment, true);
  // Both forms must be in play: the legacy file has four lines and its signature line starts as
  // the Base64 of the "Ed" algorithm tag.
  ASSERT_TRUE(lines_of(legacy).size() == 4 && base64_encode("Ed").substr(0, 2) == lines_of(legacy)[1].substr(0, 2));

  std::string flipped_file = package_bytes_;
  flipped_file[100] = 'q';
  auto flipped_comment = lines_of(hashed);
  // The last character of the trusted comment turns version 0.1.2 into 0.1.3, which the global
  // signature no longer covers, even though 0.1.2 is still offered.
  flipped_comment[2].back() = '3';
  const std::string by_other_key = test::minisign_sign(other_keys_, package_, comment);

  struct Case {
    const char* name;
    std::string minisig;
    std::string package;
    std::string version;
    bool verifies;
  };
  // Byte 2 is the first key id byte after the two-byte algorithm tag, and byte 40 lies in the
  // signature itself. The version must occur once, at a field's start, and equal the offered
  // version in full.
  const std::vector<Case> cases = {
      {"hashed ED", hashed, package_bytes_, "0.1.2", true},
      {"legacy Ed", legacy, package_bytes_, "0.1.2", true},
      {"flipped file byte", hashed, flipped_file, "0.1.2", false},
      {"flipped file byte, legacy", legacy, flipped_file, "0.1.2", false},
      {"flipped comment byte", joined(flipped_comment), package_bytes_, "0.1.2", false},
      {"flipped key id byte", flip_signature_line_byte(hashed, 2), package_bytes_, "0.1.2", false},
      {"flipped signature byte", flip_signature_line_byte(hashed, 40), package_bytes_, "0.1.2", false},
      {"another key", by_other_key, package_bytes_, "0.1.2", false},
      {"no version field", sign("timestamp:1\tfile:package"), package_bytes_, "0.1.2", false},
      {"two version fields", sign("version:0.1.2\tversion:0.1.2"), package_bytes_, "0.1.2", false},
      {"another version", sign("timestamp:1\tversion:0.1.1"), package_bytes_, "0.1.2", false},
      {"a longer version", sign("version:0.1.2-rc.1"), package_bytes_, "0.1.2", false},
      {"the offered version is another", hashed, package_bytes_, "0.1.3", false},
      {"the version only in a field's middle", sign("note:version:0.1.2"), package_bytes_, "0.1.2", false},
  };
  for (const auto& c : cases) {
    const std::string result = outcome(key_file_, c.minisig, c.package, c.version);
    EXPECT_EQ(result == "verified", c.verifies) << c.name << ": " << result;
  }
}

TEST_F(MinisignSignatures, MalformedKeysAndSignaturesAreRefusedBeforeAnyCheck) {
  const std::string minisig = sign("version:0.1.2");
  const auto lines = lines_of(minisig);
  // `encoded` is the Base64 of the whole minisig text. Each bad case changes either that outer
  // encoding or one of the four inner lines.
  const std::string encoded = base64_encode(minisig);

  // The padding case drops two characters when the text ends in "==", else one. A trusted comment
  // line must begin with "trusted comment: ", space included.
  const std::vector<std::pair<const char*, std::string>> bad_signatures = {
      {"line break inside the Base64", encoded.substr(0, 40) + "\n" + encoded.substr(40)},
      {"missing padding", encoded.substr(0, encoded.size() - (encoded.ends_with("==") ? 2 : 1))},
      {"a character outside the alphabet", "*" + encoded.substr(1)},
      {"no untrusted comment line", base64_encode(joined({lines[1], lines[2], lines[3]}))},
      {"no trusted comment line", base64_encode(joined({lines[0], lines[1], lines[3]}))},
      {"no global signature", base64_encode(joined({lines[0], lines[1], lines[2]}))},
      {"a fifth line", base64_encode(minisig + "extra\n")},
      {"a short signature line", base64_encode(joined({lines[0], lines[1].substr(0, 40), lines[2], lines[3]}))},
      {"white space in a line's Base64", base64_encode(joined({lines[0], lines[1] + " ", lines[2], lines[3]}))},
      {"the trusted comment without its space", base64_encode(joined({lines[0], lines[1],
                                                                     "trusted comment:" + lines[2].substr(17),
                                                                     lines[3]}))},
      {"", ""},
  };
  for (const auto& [name, text] : bad_signatures) {
    EXPECT_FALSE(decode_signature(text)) << name;
  }
  // The unchanged text decodes, so each refusal above comes from its one change.
  EXPECT_TRUE(decode_signature(encoded));

  const std::string key_text = base64_encode(key_file_);
  const auto key_lines = lines_of(key_file_);
  // Keys refused: the key line without its comment line, a signature file, Base64 whose unused
  // final bits are not zero, a key line one byte short, and a long text that is no key file.
  const std::vector<std::pair<const char*, std::string>> bad_keys = {
      {"the key line alone", base64_encode(key_lines[1] + "\n")},
      {"a signature instead of a key", encoded},
      {"non-canonical final bits", key_text.substr(0, key_text.size() - 2) + "x="},
      {"a key line one byte short", base64_encode(key_lines[0] + "\n" +
                                                  base64_encode(decode_strict_base64(key_lines[1])->substr(1)) + "\n")},
      {"the old placeholder", "Zk3xQpT8vLw2NcR7yHbJ5sGd9MaFe0UoKi4WtYz1PqXn6BrVm8ChSj3DgLu7Ea2OfIw5Tk0Nb9Rx4Zc6Hy1Qv8Gp3Ms7Jd2"
                              "Ul5Fo9Ki0We4Ya6Tn1Xb8Rh3Zq7Vc2Sg5Ej9Lm0Pt4Ox6Dw1Iu8Kf3Nz7"},
  };
  for (const auto& [name, text] : bad_keys) {
    EXPECT_FALSE(decode_public_key(text)) << name;
  }
  EXPECT_TRUE(decode_public_key(key_text));
}

TEST_F(MinisignSignatures, AFileIsVerifiedThroughItsMapping) {
  // Here the key is decoded from the key pair's own Base64 form instead of the file text used by
  // the other tests.
  const auto key = decode_public_key(keys_.pubkey_base64());
  const auto signature = decode_signature(base64_encode(sign("version:2.0.0")));
  ASSERT_TRUE(key && signature);
  // The descriptor is opened read-only; the same bytes and signature fail when another version is
  // offered.
  UniqueFd fd(::open(package_.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(verify_package_file(fd.get(), *key, *signature, "2.0.0"));
  EXPECT_FALSE(verify_package_file(fd.get(), *key, *signature, "2.0.1"));
  // After the package is emptied, a fresh descriptor on it must fail: the signature covers the old
  // bytes.
  test::write_file(package_, "");
  UniqueFd empty(::open(package_.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_FALSE(verify_package_file(empty.get(), *key, *signature, "2.0.0"));
}

// Strict Base64 allows exactly one spelling per byte string. Padding is required, unused bits must
// be zero (TR== gives the same byte as TQ== but is refused), and white space, the - and _ of the
// URL alphabet, and extra padding are all refused.
TEST(StrictBase64, HasOneSpellingPerByteString) {
  EXPECT_EQ(decode_strict_base64(""), "");
  EXPECT_EQ(decode_strict_base64("TWE="), "Ma");
  EXPECT_EQ(decode_strict_base64("TQ=="), "M");
  EXPECT_EQ(decode_strict_base64("TWFu"), "Man");
  for (const char* bad : {"TWF", "TWE", "TR==", "TWF=", "TQ=A", "T===", "TW=u", "TWFu\n", " TWFu", "TWFu====",
                          "TW-u", "TW_u"}) {
    EXPECT_FALSE(decode_strict_base64(bad)) << bad;
  }
}

}  // namespace
}  // namespace orvek::updater
