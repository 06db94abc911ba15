/*
 * Checks the declared dialogs as data, without running any entry. Each test declares into a fresh
 * application, finds the dialog by name, and compares its fields, groups and hook value with what
 * the order form relies on. The expected names are written out as literals, so a renamed dialog or
 * field fails here.
 */
#include "quillstone/tessalyqs/orders/multi_tech.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/orders/item_definition.h"
#include "quillstone/tessalyqs/reference/profiles.h"

namespace quillstone::tessalyqs {
namespace {

namespace dict = tessaly::dict;

// The result refers into custom, so custom must outlive it and its dialog list must not grow
// meanwhile.
const dict::Dialog& dialogNamed(const tessaly::app::Custom& custom, std::string_view name) {
  auto found = std::ranges::find(custom.Definition.dialogs, name, &dict::Dialog::name);
  EXPECT_NE(found, custom.Definition.dialogs.end()) << name;
  return *found;
}

// The result refers into the dialog's own field list and lives no longer than that list.
const dict::Field& fieldNamed(const dict::Dialog& dialog, std::string_view name) {
  auto found = std::ranges::find(dialog.fields, name, &dict::Field::name);
  EXPECT_NE(found, dialog.fields.end()) << name;
  return *found;
}

// SALES alone, then nine technician groups of seven fields each, labelled
// by column, each field entered in the dialog only.
TEST(MultiTechDialogTest, SalesAndNineTechnicianRows) {
  tessaly::app::Custom custom;
  // A failed declaration ends the test at once, as the rest reads the dialog it should have added.
  ASSERT_TRUE(declareMultiTech(custom));
  const dict::Dialog& dialog = dialogNamed(custom, "qs_multi_tech");
  EXPECT_EQ(dialog.title, "Multiple technicians");
  EXPECT_TRUE(dialog.group_rows);
  // One SALES field and nine rows of seven make 1 + 9 * 7 = 64, which also proves that no row
  // column was skipped for want of a source.
  EXPECT_EQ(dialog.fields.size(), 64u);
  // Must stop the test on failure, because fixed indexes up to 9 follow.
  ASSERT_EQ(dialog.groups.size(), 10u);
  EXPECT_EQ(dialog.groups[0].title, "");
  EXPECT_EQ(dialog.groups[0].fields, std::vector<std::string>{"SALES"});
  EXPECT_EQ(dialog.groups[9].title, "Technician 9");
  // Group 0 holds SALES, so the index of a later group equals its technician number.
  EXPECT_EQ(dialog.groups[3].fields,
            (std::vector<std::string>{"TECH3", "TIME3", "LABOR3", "TECH_PRC3", "TECH_COM3", "RATE3",
                                      "BONUS3"}));
  // SALES and RATE show the add-on's pictures, while the fields with an empty picture come from
  // the table.
  const struct {
    std::string_view field, label, picture;
  } expected[] = {
      {"SALES", "Add-on sales", "@K 99,999.99"},
      {"RATE4", "Extra percentage", "@K 99.99"},
      {"TECH4", "Technician", ""},
      {"TECH_PRC4", "Comm. %", ""},
      {"BONUS4", "Bonus", ""},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.field);
    const dict::Field& field = fieldNamed(dialog, e.field);
    EXPECT_EQ(field.label, e.label);
    EXPECT_EQ(field.picture, e.picture);
    EXPECT_FALSE(field.entry_only);
    EXPECT_TRUE(field.column.empty());
  }
  // The row's bonus is the technician row's own, not the add-on's.
  EXPECT_EQ(fieldNamed(dialog, "BONUS4").label, "Bonus");
  // Width tells the two sources apart: the add-on's BONUS is 8 wide.
  EXPECT_EQ(fieldNamed(dialog, "BONUS4").width, 7);
  EXPECT_TRUE(custom.Dialogs.contains("qs_multi_tech"));
}

TEST(ItemDefinitionDialogTest, EightCatalogFieldsEnteredByTheCatalog) {
  auto reader = CatalogProfileReader({.Currency = "$"});
  ASSERT_TRUE(reader);
  auto catalog = NewCatalog(std::move(*reader));
  ASSERT_TRUE(catalog) << catalog.error().message();
  tessaly::app::Custom custom;
  // The catalog pointer is passed as a copy, so it can still be used for the comparison at the
  // end.
  declareItemDefinition(custom, *catalog);
  const dict::Dialog& dialog = dialogNamed(custom, "qs_order_define_item");
  EXPECT_EQ(dialog.title, "New item");
  std::vector<std::string> names;
  for (const dict::Field& field : dialog.fields) {
    names.push_back(field.name);
    EXPECT_EQ(field.required, field.name == "ITEM_NAME") << field.name;
    EXPECT_TRUE(field.column.empty()) << field.name;
    EXPECT_FALSE(field.import) << field.name;
    EXPECT_FALSE(field.entry) << field.name;
  }
  // The order is compared too: it follows the dialog's own list, not the entity's.
  EXPECT_EQ(names, (std::vector<std::string>{"ITEM_NAME", "ITEM_UNIT", "ITEM_TIME", "ITEM_PRICE",
                                             "PRICE_TYPE", "ITEM_TAX", "ITEM_GROUP",
                                             "COMMISSION"}));
  ASSERT_EQ(dialog.groups.size(), 1u);
  EXPECT_EQ(dialog.groups[0].fields, names);
  auto entry = std::dynamic_pointer_cast<const tessaly::app::FieldEntry>(
      custom.Dialogs.at("qs_order_define_item"));
  ASSERT_NE(entry, nullptr);
  // The entry must not be castable to save hooks, or the catalog's save checks would become
  // reachable from the dialog.
  EXPECT_EQ(std::dynamic_pointer_cast<const tessaly::app::SaveHooks>(entry), nullptr);
  // Labels and pictures stay the catalog's.
  const dict::Entity entity = (*catalog)->Entity();
  auto price = std::ranges::find(entity.fields, "ITEM_PRICE", &dict::Field::name);
  ASSERT_NE(price, entity.fields.end());
  EXPECT_EQ(fieldNamed(dialog, "ITEM_PRICE").label, price->label);
  EXPECT_EQ(fieldNamed(dialog, "ITEM_PRICE").picture, price->picture);
}

}  // namespace
}  // namespace quillstone::tessalyqs
