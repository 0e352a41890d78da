/*
 * Checks recommend_model_file against the built-in catalogue. A table of device assessments, built
 * by the device helper, is mapped to the quant and warning expected for the default chat model.
 * Further tests cover available memory being unknown, the JSON form of a recommendation, and the
 * catalogues for which no recommendation is made.
 */
#include "models/catalog/recommendation.hpp"

#include <gtest/gtest.h>

namespace orvek::models {
namespace {

constexpr std::uint64_t GiB = kGiB;

// available_ram_known follows only from total being nonzero, so device(0, 0) stands for a machine
// whose figures could not be read, and the pressure stays empty unless a third argument is given.
DeviceAssessment device(std::uint64_t total, std::uint64_t available, std::optional<std::uint8_t> pressure = {}) {
  DeviceAssessment d;
  d.total_ram_bytes = total;
  d.available_ram_bytes = available;
  d.available_ram_known = total != 0;
  d.memory_load_percent = pressure;
  return d;
}

TEST(Recommendation, TableOnTheBuiltInCatalogue) {
  const Catalog catalog = load_builtin_catalog();
  struct Case {
    const char* name;
    DeviceAssessment device;
    const char* quant;
    std::optional<std::string> warning;
  };
  // The rows sit on both sides of the thresholds. 27 * GiB / 4 is exactly 6.75 GiB and still gets
  // Q4_K_M, while 6.7 GiB drops to Q3_K_M. At 16 GiB with 6 free, pressure 89 gives no warning and
  // 90 gives low_memory. With 9 free or 32 GiB total, even pressure 95 gives none.
  const Case cases[] = {
      {"16 GiB, 10 free", device(16 * GiB, 10 * GiB), "Q4_K_M", std::nullopt},
      {"exactly 6.75 GiB: budget 7.0", device(27 * GiB / 4, 5 * GiB), "Q4_K_M", "low_memory"},
      {"6.7 GiB", device(static_cast<std::uint64_t>(6.7 * GiB), 5 * GiB), "Q3_K_M", "low_memory"},
      {"8 GiB", device(8 * GiB, 6 * GiB), "Q4_K_M", "low_memory"},
      {"6 GiB", device(6 * GiB, 5 * GiB), "Q3_K_M", "low_memory"},
      {"4 GiB", device(4 * GiB, 3 * GiB), "Q3_K_M", "low_ram"},
      {"figures unreadable", device(0, 0), "Q3_K_M", "low_ram"},
      {"16 GiB, 3 free", device(16 * GiB, 3 * GiB), "Q4_K_M", "low_memory"},
      {"16 GiB, 6 free, pressure 95", device(16 * GiB, 6 * GiB, 95), "Q4_K_M", "low_memory"},
      {"16 GiB, 9 free, pressure 95", device(16 * GiB, 9 * GiB, 95), "Q4_K_M", std::nullopt},
      {"16 GiB, 6 free, no pressure", device(16 * GiB, 6 * GiB), "Q4_K_M", std::nullopt},
      {"16 GiB, 6 free, pressure 89", device(16 * GiB, 6 * GiB, 89), "Q4_K_M", std::nullopt},
      {"16 GiB, 6 free, pressure 90", device(16 * GiB, 6 * GiB, 90), "Q4_K_M", "low_memory"},
      {"32 GiB, 6 free, pressure 95", device(32 * GiB, 6 * GiB, 95), "Q4_K_M", std::nullopt},
      {"32 GiB, 2 free", device(32 * GiB, 2 * GiB), "Q4_K_M", "low_memory"},
      {"exactly 10 GiB, exactly 4 free", device(10 * GiB, 4 * GiB), "Q4_K_M", std::nullopt},
  };
  for (const auto& c : cases) {
    auto recommendation = recommend_model_file(catalog, c.device);
    // ASSERT_TRUE returns from the whole test, so one missing recommendation skips the remaining
    // rows instead of only this one.
    ASSERT_TRUE(recommendation) << c.name;
    EXPECT_EQ(recommendation->model_id, "qwen3-4b-instruct-2507") << c.name;
    EXPECT_EQ(recommendation->quant, c.quant) << c.name;
    EXPECT_EQ(recommendation->warning, c.warning) << c.name;
  }
}

TEST(Recommendation, AvailableMemoryUnknownIsNotShortOfMemory) {
  Catalog catalog = load_builtin_catalog();
  // Available memory is given as 0 but then marked unknown, so a zero reading cannot be what
  // triggers the warning.
  DeviceAssessment d = device(16 * GiB, 0, 95);
  d.available_ram_known = false;  // the pressure rule alone then decides
  EXPECT_EQ(recommend_model_file(catalog, d)->warning, "low_memory");
  // With neither a known available figure nor a pressure reading, nothing signals shortage and the
  // warning is absent.
  d.memory_load_percent.reset();
  EXPECT_EQ(recommend_model_file(catalog, d)->warning, std::nullopt);
}

TEST(Recommendation, JsonForm) {
  const Catalog catalog = load_builtin_catalog();
  EXPECT_EQ(serialize_recommendation(recommend_model_file(catalog, device(16 * GiB, 10 * GiB))).dump(),
            R"({"modelId":"qwen3-4b-instruct-2507","quant":"Q4_K_M","sizeBytes":2497281120,"warning":null})");
  EXPECT_EQ(serialize_recommendation(recommend_model_file(catalog, device(4 * GiB, 2 * GiB))).dump(),
            R"({"modelId":"qwen3-4b-instruct-2507","quant":"Q3_K_M","sizeBytes":2075618400,"warning":"low_ram"})");
  // An absent recommendation serialises to JSON null rather than an object with null fields.
  EXPECT_TRUE(serialize_recommendation(std::nullopt).is_null());
}

TEST(Recommendation, NoneWithoutAUsableDefaultChatModel) {
  const DeviceAssessment big = device(64 * GiB, 60 * GiB);
  Catalog unknown = load_builtin_catalog();
  // An id that names no catalogue model yields no recommendation, even on a 64 GiB machine.
  unknown.default_chat_model = "not-there";
  EXPECT_FALSE(recommend_model_file(unknown, big));

  Catalog embedding = load_builtin_catalog();
  // Pointing the default at multilingual-e5-small also yields none, even with ample memory.
  embedding.default_chat_model = "multilingual-e5-small";
  EXPECT_FALSE(recommend_model_file(embedding, big));

  Catalog empty = load_builtin_catalog();
  // at(0) throws if the catalogue has no models; with that model's file list emptied, neither a
  // large nor a 1 GiB device gets a recommendation.
  empty.models.at(0).files.clear();
  EXPECT_FALSE(recommend_model_file(empty, big));
  EXPECT_FALSE(recommend_model_file(empty, device(1 * GiB, 0)));
}

}  // namespace
}  // namespace orvek::models
