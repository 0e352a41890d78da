// The admission table follows every installed catalogue.
#include <gtest/gtest.h>

#include "models/admission/table.hpp"
#include "models/catalog/store.hpp"

namespace orvek::models {
namespace {

TEST(AdmissionTable, IsRebuiltWithEveryInstalledCatalogue) {
  CatalogSlot slot;
  EngineSettingsSlot settings;
  AdmissionTableSlot table;
  const Catalog builtin = load_builtin_catalog();
  install_catalog(slot, settings, load_builtin_catalog(), &table);
  {
    auto rows = table.read();
    ASSERT_EQ(rows->size(), builtin.models.size());
    for (std::size_t i = 0; i < builtin.models.size(); ++i) {
      const auto& model = builtin.models[i];
      const auto& limits = (*rows)[i];
      EXPECT_EQ(limits.id, model.id);
      EXPECT_EQ(limits.kind, model.kind);
      EXPECT_EQ(limits.context_length, model.context_length);
      ASSERT_EQ(limits.files.size(), model.files.size());
      for (std::size_t f = 0; f < model.files.size(); ++f) {
        EXPECT_EQ(limits.files[f].quant, model.files[f].quant);
        EXPECT_EQ(limits.files[f].size_bytes, model.files[f].size_bytes);
        EXPECT_EQ(limits.files[f].min_ram_gb, model.files[f].min_ram_gb);
      }
    }
  }
  install_catalog(slot, settings, Catalog{}, &table);
  EXPECT_TRUE(table.read()->empty());
}

}  // namespace
}  // namespace orvek::models
