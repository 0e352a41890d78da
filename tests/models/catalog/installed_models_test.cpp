/*
 * Tests how model keys map to file names and how .gguf files on disk become the installed model
 * list. A key is a model id and a quant joined by the last "@"; keys that could escape the models
 * directory are rejected by every path builder. `InstalledModelsTest` gives each test a writable
 * directory and a read-only one; lookups and listings prefer the writable copy and fall back to
 * the read-only one. Listed files are matched against the built-in catalogue to fill in name and
 * kind, and anything unmatched is marked custom. `find_alternative_quant` reports a model's other
 * catalogue files and whether each one is present in either directory.
 */
#include "models/catalog/installed_models.hpp"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "models/catalog/model_keys.hpp"
#include "support/temp_dir.hpp"

namespace orvek::models {
namespace {

namespace fs = std::filesystem;

// Writes `size` bytes so tests can tell copies apart by their reported size.
void make_file(const fs::path& path, std::size_t size = 3) { std::ofstream(path) << std::string(size, 'g'); }

std::vector<std::string> keys_of(const std::vector<InstalledModel>& models) {
  std::vector<std::string> keys;
  for (const auto& model : models) keys.push_back(model.key);
  return keys;
}

TEST(ModelKeys, SplitAtTheLastAt) {
  struct Case {
    const char* key;
    const char* model_id;
    const char* quant;
  };
  // Splitting happens at the last "@": "a@b@c" gives id "a@b" and quant "c"; a key with no "@" is
  // all id with an empty quant, and empty parts on either side are kept.
  const Case cases[] = {
      {"qwen3-4b-instruct-2507@Q4_K_M", "qwen3-4b-instruct-2507", "Q4_K_M"},
      {"a@b@c", "a@b", "c"},
      {"my-model", "my-model", ""},
      {"x@", "x", ""},
      {"@q", "", "q"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    const auto parts = split_model_key(c.key);
    EXPECT_EQ(parts.model_id, c.model_id) << c.key;
    EXPECT_EQ(parts.quant, c.quant) << c.key;
  }
  EXPECT_EQ(make_model_key("m", "Q8_0"), "m@Q8_0");
}

TEST(ModelKeys, FileNamesAndInvalidKeys) {
  EXPECT_EQ(model_file_name("/m", "a@Q4"), fs::path("/m/a@Q4.gguf"));
  EXPECT_EQ(partial_file_name("/m", "a@Q4"), fs::path("/m/a@Q4.gguf.part"));
  const std::string with_nul("a\0b", 3);
  // Parent references, path separators, absolute paths and an embedded NUL each make the key
  // invalid, and every path builder then returns an empty result instead of a path.
  for (std::string_view bad : {std::string_view("../x@Q4"), std::string_view("dir/x"), std::string_view("/abs"),
                               std::string_view(with_nul)}) {
    EXPECT_FALSE(is_valid_model_key(bad)) << bad;
    EXPECT_FALSE(model_file_name("/m", bad));
    EXPECT_FALSE(partial_file_name("/m", bad));
    EXPECT_FALSE(model_path_for_key("/m", fs::path("/r"), bad));
  }
  // A colon is allowed in a key.
  EXPECT_TRUE(is_valid_model_key("x:y@Q4"));  // ":" has no meaning here
}

class InstalledModelsTest : public ::testing::Test {
 protected:
  InstalledModelsTest() {
    fs::create_directories(writable_);
    fs::create_directories(read_only_);
  }
  test::TempDir temp_;
  fs::path writable_ = temp_.path() / "models";
  fs::path read_only_ = temp_.path() / "shared";
  Catalog catalog_ = load_builtin_catalog();
};

TEST_F(InstalledModelsTest, ExistenceAndThePathForAKey) {
  make_file(writable_ / "both@Q4.gguf");
  make_file(read_only_ / "both@Q4.gguf");
  make_file(read_only_ / "shared@Q4.gguf");
  fs::create_directory(writable_ / "dir.gguf");
  fs::create_symlink(writable_ / "both@Q4.gguf", writable_ / "linked@Q4.gguf");
  fs::create_symlink(writable_ / "absent.gguf", writable_ / "dangling@Q4.gguf");

  // A key found in both directories resolves to the writable copy; a key only in the read-only
  // directory is found only when that directory is passed.
  EXPECT_TRUE(model_file_exists(writable_, read_only_, "both@Q4"));
  EXPECT_TRUE(model_file_exists(writable_, read_only_, "shared@Q4"));
  EXPECT_FALSE(model_file_exists(writable_, std::nullopt, "shared@Q4"));
  EXPECT_FALSE(model_file_exists(writable_, read_only_, "nowhere@Q4"));
  EXPECT_FALSE(model_file_exists(writable_, read_only_, "dir"));  // a directory is no model file
  EXPECT_TRUE(model_file_exists_in(writable_, "linked@Q4"));      // a link to a file counts
  EXPECT_FALSE(model_file_exists_in(writable_, "dangling@Q4"));

  EXPECT_EQ(model_path_for_key(writable_, read_only_, "both@Q4"), writable_ / "both@Q4.gguf");
  EXPECT_EQ(model_path_for_key(writable_, read_only_, "shared@Q4"), read_only_ / "shared@Q4.gguf");
  // For a key present nowhere, the path falls back to the writable directory; the same happens
  // when no read-only directory is given.
  EXPECT_EQ(model_path_for_key(writable_, read_only_, "nowhere@Q4"), writable_ / "nowhere@Q4.gguf");
  EXPECT_EQ(model_path_for_key(writable_, std::nullopt, "shared@Q4"), writable_ / "shared@Q4.gguf");
}

TEST_F(InstalledModelsTest, EveryNamingCase) {
  make_file(writable_ / "qwen3-4b-instruct-2507@Q4_K_M.gguf", 11);
  make_file(writable_ / "multilingual-e5-small@Q8_0.gguf");
  make_file(writable_ / "my-model.gguf");
  make_file(writable_ / "a@b@c.gguf");
  make_file(writable_ / "x.tar.gguf");
  // Skipped: an upper-case extension, partial downloads, other extensions, a name that is only
  // ".gguf", no extension, and a name that is not valid UTF-8.
  for (const char* skipped : {"model.GGUF", "x.gguf.part", "notes.txt", ".gguf", "noext", "bad\xFF.gguf"}) {
    make_file(writable_ / skipped);
  }
  fs::create_directory(writable_ / "folder.gguf");
  fs::create_symlink(writable_ / "my-model.gguf", writable_ / "link@Q2.gguf");

  const auto models = list_installed_gguf(writable_, std::nullopt, catalog_.models);
  // The list is sorted by key. "x.tar.gguf" loses only its last extension, and the directory
  // "folder.gguf" is listed by name although it is no file.
  EXPECT_EQ(keys_of(models), (std::vector<std::string>{"a@b@c", "folder", "link@Q2", "multilingual-e5-small@Q8_0",
                                                        "my-model", "qwen3-4b-instruct-2507@Q4_K_M", "x.tar"}));
  const auto find = [&](std::string_view key) {
    for (const auto& model : models) {
      if (model.key == key) return model;
    }
    ADD_FAILURE() << key;
    // A default model is returned after the failure so the remaining checks still run instead of
    // stopping the test.
    return InstalledModel{};
  };
  const auto qwen = find("qwen3-4b-instruct-2507@Q4_K_M");
  EXPECT_EQ(serialize_installed_model(qwen).dump(),
            R"({"key":"qwen3-4b-instruct-2507@Q4_K_M","modelId":"qwen3-4b-instruct-2507","quant":"Q4_K_M",)"
            R"("name":"Qwen3 4B Instruct","kind":"chat","sizeBytes":11,"path":")" +
                (writable_ / "qwen3-4b-instruct-2507@Q4_K_M.gguf").string() +
                R"(","custom":false,"readOnly":false})");
  const auto e5 = find("multilingual-e5-small@Q8_0");
  EXPECT_EQ(e5.kind, ModelKind::embedding);
  EXPECT_EQ(e5.name, "Multilingual E5 Small");
  const auto custom = find("my-model");
  EXPECT_EQ(custom.model_id, "my-model");
  EXPECT_EQ(custom.name, "my-model");
  EXPECT_EQ(custom.quant, "");
  EXPECT_EQ(custom.kind, ModelKind::chat);
  EXPECT_TRUE(custom.custom);
  const auto nested = find("a@b@c");
  EXPECT_EQ(nested.model_id, "a@b");
  EXPECT_EQ(nested.quant, "c");
  // The link's own size, not its target's.
  EXPECT_EQ(find("link@Q2").size_bytes, (writable_ / "my-model.gguf").string().size());
  EXPECT_FALSE(model_file_exists(writable_, std::nullopt, "folder"));  // listed by name, but no file
}

TEST_F(InstalledModelsTest, TheReadOnlyDirectoryYieldsToTheWritableOne) {
  make_file(writable_ / "b.gguf");
  make_file(writable_ / "same@Q4.gguf", 5);
  make_file(read_only_ / "same@Q4.gguf", 9);
  make_file(read_only_ / "a@Q4.gguf");
  make_file(read_only_ / "a.gguf");
  const auto models = list_installed_gguf(writable_, read_only_, catalog_.models);
  // Keys from both directories are merged and sorted; "a" sorts before "a@Q4" because it is a
  // prefix of it.
  EXPECT_EQ(keys_of(models), (std::vector<std::string>{"a", "a@Q4", "b", "same@Q4"}));
  for (const auto& model : models) {
    const bool from_read_only = model.key == "a" || model.key == "a@Q4";
    EXPECT_EQ(model.read_only, from_read_only) << model.key;
  }
  // For "same@Q4" the writable copy, 5 bytes, wins over the read-only copy of 9 bytes, and its
  // path points into the writable directory.
  EXPECT_EQ(models.back().size_bytes, 5u);
  EXPECT_EQ(models.back().path, (writable_ / "same@Q4.gguf").string());
}

TEST_F(InstalledModelsTest, MissingDirectoriesListNothing) {
  EXPECT_TRUE(list_installed_gguf(temp_.path() / "absent", std::nullopt, catalog_.models).empty());
  // Missing directories give an empty list rather than an error, even when both are absent.
  EXPECT_TRUE(list_installed_gguf(temp_.path() / "absent", temp_.path() / "absent2", catalog_.models).empty());
  EXPECT_EQ(serialize_installed_models({}).dump(), "[]");
}

TEST_F(InstalledModelsTest, AlternativeQuants) {
  make_file(read_only_ / "qwen3-4b-instruct-2507@Q3_K_M.gguf");
  const CatalogModel* qwen = find_catalog_model(catalog_.models, "qwen3-4b-instruct-2507");
  ASSERT_NE(qwen, nullptr);
  // The current quant Q4_K_M is left out, so only Q3_K_M remains, with its size and memory figures
  // copied from the catalogue file.
  const auto alternatives = find_alternative_quant(qwen->id, qwen->files, "Q4_K_M", writable_, read_only_);
  ASSERT_EQ(alternatives.size(), 1u);
  EXPECT_EQ(alternatives[0].quant, "Q3_K_M");
  EXPECT_EQ(alternatives[0].size_bytes, 2075618400u);
  EXPECT_EQ(alternatives[0].min_ram_gb, 5.0);
  EXPECT_TRUE(alternatives[0].installed);

  // Q8_0 is none of qwen's files, so both files come back in catalogue order.
  const auto all = find_alternative_quant(qwen->id, qwen->files, "Q8_0", writable_, std::nullopt);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].quant, "Q4_K_M");
  EXPECT_FALSE(all[0].installed);
  EXPECT_FALSE(all[1].installed);  // only in the read-only directory, which is not given
}

}  // namespace
}  // namespace orvek::models
