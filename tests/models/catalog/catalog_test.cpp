/*
 * Tests the catalogue reader, writer and lookup helpers against a small valid catalogue and the
 * built-in one. `parse_catalog` is fed variants of `kValid`, each made by `edit` changing one
 * spot, to pin down which changes must be rejected: strict integers, duplicate keys, wrong types,
 * nulls and bad UTF-8. On failure it returns an error that `error_display` and `error_code` can
 * describe. Output from `serialize_catalog` and `serialize_catalog_model` is compared byte for
 * byte against golden text and read back with `parse_catalog` to check a full round trip. The
 * built-in catalogue and the embedded launch profile data are checked for their exact contents.
 */
#include "models/catalog/catalog.hpp"

#include <string>

#include <gtest/gtest.h>

#include "models/embedded_data.hpp"

namespace orvek::models {
namespace {

// A small valid catalogue; the table below edits one spot of it at a time.
const std::string kValid = R"({
  "version": 3,
  "defaultChatModel": "m",
  "defaultEmbeddingModel": "e",
  "models": [
    {"id": "m", "kind": "chat", "name": "M", "files": [
      {"quant": "Q4", "url": "https://h/m.gguf", "sizeBytes": 2497281120, "sha256": null, "minRamGb": 7}
    ]},
    {"id": "e", "kind": "embedding", "name": "E", "queryPrefix": "query: ", "tags": ["x"], "files": []}
  ]
})";

// Replaces only the first occurrence of `from`; the failed expectation names the fragment when a
// case's search text no longer appears in `kValid`.
std::string edit(std::string_view from, std::string_view to) {
  std::string text = kValid;
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(Catalog, ReaderTable) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  // Integer fields such as sizeBytes, version and contextLength take only plain non-negative
  // integers in range, so fractions, exponents and text fail, and 2^64 - 1 or 2^32 - 1 is the
  // largest value accepted. Fields read as floating point, minRamGb and paramsB, accept 7.0 and
  // 4e0. Unknown keys are ignored, so a key spelled with a capital is unknown and leaves the
  // required "name" missing. Null is allowed only where a field is optional text, such as sha256
  // and queryPrefix, not for name or nameAr.
  const Case cases[] = {
      {"the valid text", kValid, true},
      {"surrounding white space", " \n\t" + kValid + "\n  ", true},
      {"trailing garbage", kValid + " x", false},
      {"two values", kValid + kValid, false},
      {"a byte order mark", "\xEF\xBB\xBF" + kValid, false},
      {"missing name", edit(R"("name": "M", )", ""), false},
      {"missing files", edit(R"(, "files": [])", ""), false},
      {"missing version", edit(R"("version": 3,)", ""), false},
      {"missing url", edit(R"("url": "https://h/m.gguf", )", ""), false},
      {"missing minRamGb", edit(R"(, "minRamGb": 7)", ""), false},
      {"duplicate key in a model", edit(R"("name": "M",)", R"("name": "M", "name": "N",)"), false},
      {"duplicate key at the top", edit(R"("version": 3,)", R"("version": 3, "version": 3,)"), false},
      {"duplicate key in a file", edit(R"("quant": "Q4",)", R"("quant": "Q4", "quant": "Q4",)"), false},
      {"sizeBytes with a fraction", edit("2497281120", "2497281120.0"), false},
      {"sizeBytes with an exponent", edit("2497281120", "2.49728112e9"), false},
      {"sizeBytes negative", edit("2497281120", "-1"), false},
      {"sizeBytes at 2^64 - 1", edit("2497281120", "18446744073709551615"), true},
      {"sizeBytes past 2^64 - 1", edit("2497281120", "18446744073709551616"), false},
      {"sizeBytes as text", edit("2497281120", "\"2497281120\""), false},
      {"version at 2^32 - 1", edit(R"("version": 3)", R"("version": 4294967295)"), true},
      {"version past 2^32 - 1", edit(R"("version": 3)", R"("version": 4294967296)"), false},
      {"version with a fraction", edit(R"("version": 3)", R"("version": 3.0)"), false},
      {"contextLength past 2^32 - 1", edit(R"("name": "M",)", R"("name": "M", "contextLength": 4294967296,)"), false},
      {"recommendedCtx negative", edit(R"("name": "M",)", R"("name": "M", "recommendedCtx": -1,)"), false},
      {"minRamGb as 7.0", edit(R"("minRamGb": 7)", R"("minRamGb": 7.0)"), true},
      {"minRamGb as text", edit(R"("minRamGb": 7)", R"("minRamGb": "7")"), false},
      {"paramsB with an exponent", edit(R"("name": "M",)", R"("name": "M", "paramsB": 4e0,)"), true},
      {"an unknown key", edit(R"("name": "M",)", R"("name": "M", "extra": {"a": [1, 2]},)"), true},
      {"kind with a capital", edit(R"("kind": "chat")", R"("kind": "Chat")"), false},
      {"kind unknown", edit(R"("kind": "chat")", R"("kind": "vision")"), false},
      {"null sha256", kValid, true},
      {"sha256 as a number", edit(R"("sha256": null)", R"("sha256": 5)"), false},
      {"null queryPrefix", edit(R"("queryPrefix": "query: ")", R"("queryPrefix": null)"), true},
      {"null nameAr", edit(R"("name": "M",)", R"("name": "M", "nameAr": null,)"), false},
      {"null name", edit(R"("name": "M",)", R"("name": null,)"), false},
      {"a tag that is no text", edit(R"(["x"])", R"(["x", 1])"), false},
      {"tags as text", edit(R"(["x"])", R"("x")"), false},
      {"a model that is no object", edit(R"({"id": "e")", R"(5, {"id": "e")"), false},
      {"invalid UTF-8 in a text", edit(R"("name": "M")", "\"name\": \"M\xC3\x28\""), false},
      {"invalid UTF-8 outside texts", kValid + "\xFF", false},
      {"a case-changed key is another key", edit(R"("name": "M",)", R"("Name": "M",)"), false},
      {"empty text", "", false},
      {"not an object", "[]", false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_catalog(c.text);
    // On failure the case name is followed by the reader's own message, so a failing row shows why
    // it was rejected or accepted.
    EXPECT_EQ(parsed.has_value(), c.valid) << c.name << (parsed ? "" : ": " + error_display(parsed.error()));
    if (!parsed) {
      // Every rejection, whatever its cause, carries the same "error" code; only the display text
      // differs.
      EXPECT_EQ(error_code(parsed.error()), "error") << c.name;
    }
  }
}

TEST(Catalog, AbsentOptionalFieldsTakeTheirDefaults) {
  auto catalog = parse_catalog(kValid);
  ASSERT_TRUE(catalog);
  const CatalogModel& m = catalog->models.at(0);
  // Absent optional fields come out as empty text, zero, a recommendedCtx of 4096, no tags and
  // empty optionals, and the absent sha256 is an empty optional rather than empty text.
  EXPECT_EQ(m.name_ar, "");
  EXPECT_EQ(m.params_b, 0.0);
  EXPECT_EQ(m.context_length, 0u);
  EXPECT_EQ(m.recommended_ctx, 4096u);
  EXPECT_TRUE(m.tags.empty());
  EXPECT_FALSE(m.query_prefix);
  EXPECT_FALSE(m.files.at(0).sha256);
  EXPECT_EQ(m.files.at(0).size_bytes, 2497281120u);
  EXPECT_EQ(m.files.at(0).min_ram_gb, 7.0);
  EXPECT_EQ(catalog->models.at(1).kind, ModelKind::embedding);
  EXPECT_EQ(catalog->models.at(1).query_prefix, "query: ");
}

TEST(Catalog, AnErrorSaysWhere) {
  auto parsed = parse_catalog(edit("2497281120", "2497281120.0"));
  ASSERT_FALSE(parsed);
  // A type error's message gives the JSON path from the catalogue root, with array indexes, down
  // to the field.
  EXPECT_EQ(error_display(parsed.error()), "json: catalog.models[0].files[0].sizeBytes: expected a non-negative integer");
  auto duplicate = parse_catalog(edit(R"("name": "M",)", R"("name": "M", "name": "N",)"));
  ASSERT_FALSE(duplicate);
  // A duplicate key is reported by key name alone, without a path.
  EXPECT_EQ(error_display(duplicate.error()), "json: duplicate key \"name\"");
}

TEST(Catalog, TheBuiltInCatalogue) {
  const Catalog catalog = load_builtin_catalog();
  // The built-in catalogue has version 1, so any cache or fetch with version 1 or more can stand
  // in for it.
  EXPECT_EQ(catalog.version, 1u);
  EXPECT_EQ(catalog.default_chat_model, "qwen3-4b-instruct-2507");
  EXPECT_EQ(catalog.default_embedding_model, "multilingual-e5-small");
  std::vector<std::string> ids;
  std::size_t files = 0;
  for (const auto& model : catalog.models) {
    ids.push_back(model.id);
    files += model.files.size();
    for (const auto& file : model.files) {
      // Every built-in file has a null sha256.
      EXPECT_FALSE(file.sha256) << model.id << " " << file.quant;  // no published digest is invented
      EXPECT_TRUE(file.url.starts_with("https://huggingface.co/")) << file.url;
      EXPECT_TRUE(file.url.find("/resolve/main/") != std::string::npos) << file.url;
    }
    EXPECT_TRUE(model.homepage.starts_with("https://huggingface.co/")) << model.homepage;
    if (model.kind == ModelKind::chat) {
      EXPECT_FALSE(model.query_prefix) << model.id;
      EXPECT_FALSE(model.passage_prefix) << model.id;
    }
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"qwen3-4b-instruct-2507", "gemma-3-4b-it", "jais-family-2p7b-chat",
                                           "allam-7b-instruct", "multilingual-e5-small"}));
  // Five models with eight files in total; the id list above also pins their order, which
  // `find_catalog_model` and context length tables depend on.
  EXPECT_EQ(files, 8u);

  const CatalogModel* e5 = find_catalog_model(catalog.models, "multilingual-e5-small");
  ASSERT_NE(e5, nullptr);
  EXPECT_EQ(e5->kind, ModelKind::embedding);
  EXPECT_EQ(e5->query_prefix, "query: ");
  EXPECT_EQ(e5->passage_prefix, "passage: ");
  EXPECT_EQ(e5->name_ar, "نموذج البحث في المستندات");
  EXPECT_EQ(e5->files.at(0).quant, "Q8_0");
  EXPECT_EQ(e5->files.at(0).size_bytes, 131953504u);
  EXPECT_EQ(e5->files.at(0).min_ram_gb, 2.0);

  const CatalogModel* allam = find_catalog_model(catalog.models, "allam-7b-instruct");
  ASSERT_NE(allam, nullptr);
  EXPECT_EQ(allam->name_ar, "علّام ٧ مليار");
  EXPECT_EQ(allam->files.at(0).url,
            "https://huggingface.co/bartowski/ALLaM-AI_ALLaM-7B-Instruct-preview-GGUF/resolve/main/"
            "ALLaM-AI_ALLaM-7B-Instruct-preview-Q4_K_M.gguf");
  EXPECT_EQ(allam->homepage, "https://huggingface.co/ALLaM-AI/ALLaM-7B-Instruct-preview");
  EXPECT_EQ(allam->files.at(1).min_ram_gb, 10.0);

  const CatalogModel* jais = find_catalog_model(catalog.models, "jais-family-2p7b-chat");
  ASSERT_NE(jais, nullptr);
  EXPECT_EQ(jais->name_ar, "جيس ٢٫٧ مليار");
  EXPECT_EQ(jais->context_length, 2048u);
  EXPECT_EQ(jais->recommended_ctx, 2048u);
  EXPECT_EQ(jais->status, "experimental");
}

// The whole first model of the built-in catalogue as get_catalog writes it.
TEST(Catalog, GoldenOutputOfOneModel) {
  const Catalog catalog = load_builtin_catalog();
  // Every field is written, even when empty or null; paramsB and minRamGb keep a ".0" fraction, so
  // readers see them as floating point. Keys appear in a fixed order, and files keep their
  // catalogue order.
  EXPECT_EQ(serialize_catalog_model(catalog.models.at(0)).dump(),
            R"({"id":"qwen3-4b-instruct-2507","kind":"chat","name":"Qwen3 4B Instruct",)"
            R"("nameAr":"كوين ٣ - ٤ مليار",)"
            R"("description":"Fast 4B multilingual model with strong Arabic (MSA) and solid Gulf dialect )"
            R"(understanding. A candidate for 8 GB machines, not a guarantee.",)"
            R"("descriptionAr":"نموذج سريع متعدد اللغات بحجم ٤ مليار معامل، قوي في الفصحى ويفهم اللهجة )"
            R"(الخليجية جيداً. مرشح لأجهزة ٨ جيجابايت، وليس ضماناً.",)"
            R"("family":"qwen3","paramsB":4.0,"contextLength":32768,"recommendedCtx":4096,)"
            R"("license":"Apache-2.0","homepage":"https://huggingface.co/Qwen/Qwen3-4B-Instruct-2507",)"
            R"("status":"default","tags":["msa","gulf","fast"],"queryPrefix":null,"passagePrefix":null,)"
            R"("files":[{"quant":"Q4_K_M","url":"https://huggingface.co/unsloth/Qwen3-4B-Instruct-2507-GGUF/)"
            R"(resolve/main/Qwen3-4B-Instruct-2507-Q4_K_M.gguf","sizeBytes":2497281120,"sha256":null,)"
            R"("minRamGb":7.0},{"quant":"Q3_K_M","url":"https://huggingface.co/unsloth/)"
            R"(Qwen3-4B-Instruct-2507-GGUF/resolve/main/Qwen3-4B-Instruct-2507-Q3_K_M.gguf",)"
            R"("sizeBytes":2075618400,"sha256":null,"minRamGb":5.0}]})");
}

TEST(Catalog, WritingThenReadingGivesTheSameCatalogue) {
  Catalog catalog = load_builtin_catalog();
  // A 64-character digest is set so the round trip also covers a non-null sha256, which the
  // built-in catalogue never has.
  catalog.models.at(0).files.at(0).sha256 = std::string(64, 'a');
  const std::string written = serialize_catalog(catalog).dump();
  auto again = parse_catalog(written);
  ASSERT_TRUE(again) << error_display(again.error());
  // Writing the re-read catalogue gives the same bytes, so reading loses nothing that writing
  // produced.
  EXPECT_EQ(serialize_catalog(*again).dump(), written);
  EXPECT_EQ(again->models.at(0).files.at(0).sha256, std::string(64, 'a'));
  const auto top = serialize_catalog(catalog);
  std::vector<std::string> keys;
  for (const auto& [key, value] : top.items()) keys.push_back(key);
  // The expected order is not alphabetical, so the writer's JSON object must keep insertion order;
  // a plain sorted object would put "defaultChatModel" first.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "defaultChatModel", "defaultEmbeddingModel", "models"}));
}

TEST(Catalog, LookupTakesTheFirstExactId) {
  Catalog catalog;
  catalog.models.resize(3);
  catalog.models[0].id = "a";
  catalog.models[1].id = "b";
  catalog.models[1].name = "first b";
  catalog.models[2].id = "b";
  catalog.models[2].name = "second b";
  // Lookup is an exact, case-sensitive match that returns the first model with the id and does not
  // trim spaces; a duplicate later in the list is never reached.
  EXPECT_EQ(find_catalog_model(catalog.models, "b")->name, "first b");
  EXPECT_EQ(find_catalog_model(catalog.models, "B"), nullptr);
  EXPECT_EQ(find_catalog_model(catalog.models, "b "), nullptr);
  // The clone is a deep copy: changing the source afterwards leaves the copy's fields as they
  // were.
  auto copy = clone_catalog_models(catalog.models);
  catalog.models[1].name = "changed";
  EXPECT_EQ(copy[1].name, "first b");
}

TEST(Catalog, TheLaunchProfileFileCarriesItsFlags) {
  auto profiles = nlohmann::json::parse(embedded::builtin_inference_text);
  EXPECT_EQ(profiles["version"], 1);
  EXPECT_EQ(profiles["cpuGpuLayers"], 0);
  // "jinja" is a JSON boolean, so it is turned into text with `dump`; the other three flags are
  // JSON strings converted directly.
  const auto flags = [](const nlohmann::json& entry) {
    return std::vector<std::string>{entry["jinja"].dump(), entry["flashAttn"], entry["reasoning"],
                                    entry["reasoningFormat"]};
  };
  EXPECT_EQ(flags(profiles["defaults"]), (std::vector<std::string>{"true", "auto", "auto", "auto"}));
  for (const char* id : {"qwen3-4b-instruct-2507", "gemma-3-4b-it", "jais-family-2p7b-chat", "allam-7b-instruct"}) {
    // Each listed chat model overrides the default reasoning setting to "off" with format "none",
    // while jinja and flashAttn match the defaults.
    EXPECT_EQ(flags(profiles["models"][id]), (std::vector<std::string>{"true", "auto", "off", "none"})) << id;
  }
  EXPECT_EQ(profiles["models"].size(), 4u);
  EXPECT_EQ(profiles["models"]["jais-family-2p7b-chat"]["benchmarkContext"], 2048);
}

}  // namespace
}  // namespace orvek::models
