/*
 * Exercises the engine archive handling on gzip tarballs packed by the system tar.
 * extract_engine_archive lists and checks an archive before unpacking it into a staging directory,
 * verify_extracted_engine checks what was unpacked, hash_engine_archive compares the file's
 * SHA-256, and find_file_named and is_inside_dir locate the server. An archive that is refused
 * before extraction must leave no staging directory.
 */
#include "models/gpu_install/archive.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "models/gpu_install/gpu_install_rig.hpp"
#include "models/gpu_install/install_texts.hpp"
#include "models/gpu_install/tar_program.hpp"
#include "support/temp_dir.hpp"

namespace orvek::models {
namespace {

namespace fs = std::filesystem;

// Only the display text is compared, and it includes the integrity code as its prefix.
void expect_integrity(const Status& status, std::string_view message) {
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(error_display(status.error()), fmt::format("{}: {}", kEngineIntegrityCode, message));
}

// staging() sits two levels below the temporary root, so the escape test can check that nothing
// appeared in its parent.
class EngineArchive : public ::testing::Test {
 protected:
  fs::path tree(const std::string& name) { return temp_.path() / "trees" / name; }
  fs::path archive(const std::string& name) { return temp_.path() / (name + ".tar.gz"); }
  fs::path staging() { return temp_.path() / "private" / "staging"; }

  test::TempDir temp_;
};

// A good archive unpacks in full; the server is found at its nested path and lies inside the
// staging directory.
TEST_F(EngineArchive, GoodArchiveIsExtractedWhole) {
  test::release_tree(tree("good"));
  test::pack(tree("good"), archive("good"), {"build"});

  ASSERT_TRUE(extract_engine_archive(archive("good"), staging()));
  EXPECT_EQ(test::read_file(staging() / "build/bin/libllama.so"), "llama");
  auto server = find_file_named(staging(), "llama-server");
  ASSERT_TRUE(server);
  EXPECT_EQ(*server, staging() / "build/bin/llama-server");
  EXPECT_TRUE(is_inside_dir(staging(), *server));
}

// The tests run as root, where tar would keep the archive's owners and mode bits: someone
// else's files in the private staging directory, a set-user-ID library in the engine.
TEST_F(EngineArchive, ExtractionKeepsNeitherTheArchivesOwnersNorItsSetIdBits) {
  // Packs a set-user-ID library and a set-group-ID directory owned by uid and gid 1234. After
  // extraction, lstat on every entry must find neither that owner nor any set-ID bit, and the file
  // content must still be correct.
  ASSERT_EQ(::geteuid(), 0u) << "this case needs root, as the test runner is";
  test::release_tree(tree("owned"));
  fs::permissions(tree("owned") / "build/bin/libllama.so", fs::perms(04755), fs::perm_options::replace);
  fs::permissions(tree("owned") / "build/bin", fs::perms(02755), fs::perm_options::replace);
  test::pack(tree("owned"), archive("owned"), {"build"}, {"--owner=1234", "--group=1234"});

  ASSERT_TRUE(extract_engine_archive(archive("owned"), staging()));
  std::vector<std::string> foreign;
  for (const auto& entry : fs::recursive_directory_iterator(staging())) {
    struct stat info{};
    ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
    if (info.st_uid == 1234 || info.st_gid == 1234 || (info.st_mode & (S_ISUID | S_ISGID)) != 0) {
      foreign.push_back(fs::relative(entry.path(), staging()).string());
    }
  }
  EXPECT_EQ(foreign, std::vector<std::string>{});
  EXPECT_EQ(test::read_file(staging() / "build/bin/libllama.so"), "llama");
}

// The symlink is refused from the listing, so the staging directory is never created.
TEST_F(EngineArchive, SymbolicLinkIsRefusedBeforeExtraction) {
  test::release_tree(tree("link"));
  fs::create_symlink("llama-server", tree("link") / "build/bin/libextra.so");
  test::pack(tree("link"), archive("link"), {"build"});

  expect_integrity(extract_engine_archive(archive("link"), staging()), kArchiveLinkMessage);
  EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(EngineArchive, MemberAboveTheDirectoryIsRefused) {
  test::write_file(tree("escape") / "x", "outside");
  // GNU tar strips a leading "../" when packing unless told to keep it.
  test::pack(tree("escape"), archive("escape"), {"x"}, {"--transform=s,^x,../x,"});

  // Refused before extraction: there is no staging directory, and no x appears beside it where
  // "../x" would have landed.
  expect_integrity(extract_engine_archive(archive("escape"), staging()), kUnsafeEntryMessage);
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_FALSE(fs::exists(staging().parent_path() / "x"));
}

TEST_F(EngineArchive, AbsoluteMemberIsRefused) {
  test::write_file(tree("absolute") / "etc" / "x", "outside");
  // -P keeps the leading '/' in the stored member name, which gives the archive an absolute entry.
  test::pack(tree("absolute"), archive("absolute"), {(tree("absolute") / "etc" / "x").string()}, {"-P"});

  expect_integrity(extract_engine_archive(archive("absolute"), staging()), kUnsafeEntryMessage);
}

// A missing server is not an extraction error; it only shows up when find_file_named looks for it.
TEST_F(EngineArchive, ArchiveWithoutServerExtractsButHasNoServer) {
  test::write_file(tree("no-server") / "build/bin/llama-cli", "cli");
  test::pack(tree("no-server"), archive("no-server"), {"build"});

  ASSERT_TRUE(extract_engine_archive(archive("no-server"), staging()));
  EXPECT_FALSE(find_file_named(staging(), "llama-server"));
}

TEST_F(EngineArchive, UnreadableArchivesAreRefused) {
  test::write_file(archive("garbage"), "this is not an archive");
  // Non-archive content and a path that does not exist fail alike, because tar cannot list either
  // one.
  expect_integrity(extract_engine_archive(archive("garbage"), staging()), kCannotListMessage);
  expect_integrity(extract_engine_archive(archive("missing"), staging()), kCannotListMessage);
}

// run_tar keeps standard output and standard error apart. A good listing has empty errors, and a
// failed one has empty output with the message in errors.
TEST_F(EngineArchive, TarMessagesAreKeptApartFromTheListing) {
  test::release_tree(tree("good"));
  test::pack(tree("good"), archive("good"), {"build"});
  auto listed = run_tar({"-tf", archive("good").string()});
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->status.success());
  EXPECT_NE(listed->output.find("build/bin/llama-server\n"), std::string::npos);
  EXPECT_EQ(listed->errors, "");

  auto missing = run_tar({"-tf", archive("missing").string()});
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->status.success());
  EXPECT_EQ(missing->output, "");
  EXPECT_NE(missing->errors, "");
}

// A plain tree passes. One symlink anywhere below the root fails with its own message, and a root
// that does not exist also fails.
TEST_F(EngineArchive, ExtractedLinksAndEscapesAreRefused) {
  const fs::path root = temp_.path() / "extracted";
  test::write_file(root / "build/bin/llama-server", "server");
  ASSERT_TRUE(verify_extracted_engine(root));

  fs::create_symlink("/etc", root / "build/etc");
  expect_integrity(verify_extracted_engine(root), kExtractedLinkMessage);

  EXPECT_FALSE(verify_extracted_engine(temp_.path() / "absent"));
}

// Upper case and surrounding whitespace in the expected digest are accepted. Changing the first
// digit makes it wrong, and the mismatch deletes the archive, so the next call fails with the
// system's message for a missing file.
TEST_F(EngineArchive, DigestComparesWithoutCaseAndDeletesOnMismatch) {
  test::release_tree(tree("good"));
  test::pack(tree("good"), archive("good"), {"build"});
  std::string digest = test::sha256_of(archive("good"));
  std::string upper = digest;
  std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });

  EXPECT_TRUE(hash_engine_archive(archive("good"), upper));
  EXPECT_TRUE(hash_engine_archive(archive("good"), " " + digest + "\n"));
  EXPECT_TRUE(fs::exists(archive("good")));

  std::string wrong = digest;
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  expect_integrity(hash_engine_archive(archive("good"), wrong), kDigestMismatchMessage);
  EXPECT_FALSE(fs::exists(archive("good")));

  auto missing = hash_engine_archive(archive("good"), digest);
  ASSERT_FALSE(missing);
  EXPECT_EQ(error_display(missing.error()),
            "engine_integrity: could not hash the engine archive: No such file or directory");
}

// The directory named llama-server is searched, not returned, so the match is the file inside it.
// The name comparison is case-sensitive, and a missing root finds nothing.
TEST_F(EngineArchive, FindsTheFirstMatchDepthFirstAndOnlyFiles) {
  const fs::path root = temp_.path() / "walk";
  fs::create_directories(root / "a" / "llama-server");  // a directory of that name is searched, not returned
  test::write_file(root / "a" / "llama-server" / "llama-server", "inner");
  auto found = find_file_named(root, "llama-server");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, root / "a" / "llama-server" / "llama-server");
  EXPECT_FALSE(find_file_named(root, "LLAMA-SERVER"));
  EXPECT_FALSE(find_file_named(temp_.path() / "absent", "llama-server"));
}

// Links are resolved, so a link inside root that points outside it is outside. "root-sibling"
// shares root's leading text but not its path component. The root itself counts as inside, and a
// path that does not exist does not.
TEST_F(EngineArchive, InsideDirResolvesLinksAndComparesComponents) {
  const fs::path root = temp_.path() / "root";
  test::write_file(root / "file", "x");
  test::write_file(temp_.path() / "root-sibling" / "file", "x");
  fs::create_symlink(temp_.path() / "root-sibling" / "file", root / "out");

  EXPECT_TRUE(is_inside_dir(root, root / "file"));
  EXPECT_TRUE(is_inside_dir(root, root / "." / "file"));
  EXPECT_TRUE(is_inside_dir(root, root));
  EXPECT_FALSE(is_inside_dir(root, root / "out"));
  EXPECT_FALSE(is_inside_dir(root, temp_.path() / "root-sibling" / "file"));
  EXPECT_FALSE(is_inside_dir(root, root / "absent"));
}

}  // namespace
}  // namespace orvek::models
