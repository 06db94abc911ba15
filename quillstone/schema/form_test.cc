/*
 * Checks how a table's name and fields turn into its form, its managed fields and its visible
 * fields, with expected values written out by hand. The FormTest cases read tables from the
 * runtime catalog, which the fixture loads before each of them. The RetiredControl cases call a
 * free function on names alone and need no catalog.
 */
#include "quillstone/schema/form.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quillstone/schema/catalog.h"

namespace quillstone::schema {
namespace {

using ::testing::ElementsAre;

class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<Catalog> loaded = LoadRuntime();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a catalog
    // that did not load.
    ASSERT_TRUE(loaded) << loaded.error().message();
    catalog_ = std::move(*loaded);
  }
  // The result of the lookup is dereferenced without a test, so a test may only pass names that
  // the catalog holds.
  const Table& table(std::string_view name) const { return *catalog_.Table(name); }

  Catalog catalog_;
};

TEST_F(FormTest, SharedAndDefaultForms) {
  const Form orders = table("ORDERS").Form();
  const Form contract = table("CONTRACT").Form();
  EXPECT_EQ(orders.Title, "Jobs & estimates");
  EXPECT_EQ(orders.Columns, contract.Columns);
  EXPECT_EQ(orders.Search, contract.Search);
  EXPECT_EQ(orders.Groups, contract.Groups);
  EXPECT_EQ(contract.Key, "WORK_ORDER");
  EXPECT_EQ(orders.Counter, "ORDER NO");
  EXPECT_EQ(contract.Counter, "CONTRACT NO");
  EXPECT_EQ(contract.Title, "Recurring contracts");
  EXPECT_EQ(contract.Singular, "contract");
  EXPECT_THAT(orders.Columns, ElementsAre("WORK_ORDER", "COMPANY", "L_NAME", "WORK_DATE",
                                          "SCHEDULER", "WORK_TOTAL"));
  // Fatal, because the next line indexes the seventh group.
  ASSERT_EQ(orders.Groups.size(), 7u);
  EXPECT_EQ(orders.Groups[6], (Group{"Instructions", {"COMMENTS"}}));

  Form service_lines = table("OR_LINES").Form();
  const Form contract_lines = table("CO_LINES").Form();
  EXPECT_EQ(service_lines.Title, "Job service lines");
  EXPECT_EQ(contract_lines.Title, "Contract service lines");
  // The two forms differ in their titles. Copying one title over lets a single comparison cover
  // all the other members, including any added to Form later.
  service_lines.Title = contract_lines.Title;
  EXPECT_EQ(service_lines, contract_lines);

  EXPECT_EQ(table("NOTES011").Form().Title, "Contract notes");
  EXPECT_EQ(table("NOTES011").Form().Search, table("NOTES001").Form().Search);

  // An unknown name still gets a usable form: the name itself as title, "record" as the singular,
  // and everything else empty.
  EXPECT_EQ(Table{.Name = "UNKNOWN"}.Form(), (Form{.Title = "UNKNOWN", .Singular = "record"}));
  // The form goes by the name alone, exactly.
  EXPECT_EQ(Table{.Name = "orders"}.Form(), (Form{.Title = "orders", .Singular = "record"}));
}

TEST_F(FormTest, ManagedFields) {
  const struct {
    std::string table;
    std::string field;
    bool managed;
  } cases[] = {
      {"ORDERS", "WORK_ORDER", true},     // the form's key
      {"OR_LINES", "WORK_ORDER", false},  // a form without a key
      {"CATALOG", "ITEM_ID", true},      {"CUSTOMER", "PHONE", false},
      {"REGISTER", "POSTED", true},      {"REGISTER", "SPLITED", true},
      {"ORDERS", "POSTED", true},        {"CONTRACT", "RECEIPT_NO", true},
      {"CO_LINES", "POSTED", false},     {"ORDERS", "ESTIMATE", true},
      {"ORDERS", "ESTIMATE1", false},    {"SCHEDULE", "ESTIMATE1", true},  // retired
      {"CUSTOMER", "NOTE_LINK", true},   {"TE_LINES", "CHAIN_LINK", true},
      {"TE_LINES", "TECH_OF", true},     {"SYSTEM", "PASSWORD", true},
      {"SOURCES", "GL_ACCT", true},      {"ORDERS", "COMPANY", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table(c.table).ManagedField(c.field), c.managed) << c.table << "." << c.field;
  }
}

TEST(RetiredControlTest, Rules) {
  const struct {
    std::string table;
    std::string field;
    // The AMOUNT rows fix the edges of the numbered names: AMOUNT2 and AMOUNT12 are retired, but
    // AMOUNT without digits and AMOUNT1X with a letter after them are not. GL_ACCT is retired even
    // for the made-up table ANY.
    bool retired;
  } cases[] = {
      {"ORDERS", "GL_ACCT", true},     {"ANY", "GL_ACCT", true},
      {"REGISTER", "GL_NO", true},     {"CATALOG", "AMOUNT12", true},
      {"CATALOG", "AMOUNT2", true},    {"CATALOG", "AMOUNT", false},
      {"CATALOG", "AMOUNT1X", false},  {"CATALOG", "ITEM_PRICE", false},
      {"CATALOG", "QUAN14", true},     {"CATALOG", "ITEMMINI", true},
      {"CATALOG", "INCREMENT", true},  {"CATALOG", "BASEPRICE", true},
      {"OR_LINES", "QUANTITY", false}, {"REGISTER", "AMOUNT", false},
      {"SCHEDULE", "TIME_GRP3", true}, {"SCHEDULE", "SYMBOLS5", true},
      {"SCHEDULE", "REDO1", true},     {"SCHEDULE", "NOTES", false},
      {"ORDERS", "MAP", true},         {"CONTRACT", "MAP", true},
      {"CUSTOMER", "MAP", false},      {"SYSTEM", "IN_LINES", true},
      {"SYSTEM", "GL", true},          {"ORDERS", "GL", false},
      {"catalog", "AMOUNT12", false},  {"CATALOG", "amount12", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RetiredControl(c.table, c.field), c.retired) << c.table << "." << c.field;
  }
}

TEST_F(FormTest, VisibleFields) {
  const Table& system = table("SYSTEM");
  std::vector<Field> want;
  // Whole fields are collected, so the comparison below also covers their order and attributes,
  // not just their names.
  for (const Field& field : system.Fields) {
    if (field.Name != "PASSWORD" && field.Name != "GL" && field.Name != "ACCOUNTS" &&
        field.Name != "IN_LINES") {
      want.push_back(field);
    }
  }
  // The expected list comes from the same catalog as the result. The fixed count catches a change
  // in SYSTEM that would alter both sides alike.
  EXPECT_EQ(want.size(), 60u);
  EXPECT_EQ(system.VisibleFields(), want);

  std::vector<std::string> notes;
  for (const Field& field : table("NOTES001").VisibleFields()) notes.push_back(field.Name);
  EXPECT_THAT(notes, ElementsAre("NOTE_DATE", "NOTE_TIME", "NOTE", "WORK_ORDER", "LAST_DATE",
                                 "LAST_TIME", "USER_NAME"));
}

TEST_F(FormTest, FieldIsExact) {
  // Fatal, since the next line dereferences the pointer.
  ASSERT_NE(table("ORDERS").Field("WORK_ORDER"), nullptr);
  EXPECT_EQ(table("ORDERS").Field("WORK_ORDER")->Width, 5);
  EXPECT_EQ(table("ORDERS").Field("work_order"), nullptr);
  EXPECT_EQ(table("ORDERS").Field("WORK_ORDER "), nullptr);
}

}  // namespace
}  // namespace quillstone::schema
