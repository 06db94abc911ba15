/*
 * Pins what the catalog loader delivers, from two sides. The LoadTest and CatalogTest cases read
 * the embedded manifest and compare it with literal table names, field counts, tags and widths, so
 * a change to that manifest has to be matched here. The ManifestTest cases wrap small JSON texts
 * with the manifest helper, give each to a Manifest of its own and check either the exact tables
 * or the error message. Because each Load hands out a separate copy, the tests share no changeable
 * state and can run in any order.
 */
#include "quillstone/schema/catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quillstone::schema {
namespace {

using ::testing::ElementsAreArray;

// Keeps the order of table.Indexes, so the comparisons below also check tag order and not just
// which tags exist.
std::vector<std::string> tagNames(const Table& table) {
  std::vector<std::string> names;
  for (const Index& index : table.Indexes) names.push_back(index.Tag);
  return names;
}

// Both ends are included and numbers are padded to two digits: numbered("CO_11_", 2, 14) gives the
// 13 names CO_11_02 to CO_11_14.
std::vector<std::string> numbered(const std::string& prefix, int from, int to) {
  std::vector<std::string> names;
  for (int n = from; n <= to; ++n) names.push_back(fmt::format("{}{:02}", prefix, n));
  return names;
}

// Fatal ASSERTs guard the catalog and the table count, because the loop below indexes Tables by
// position in the expected list; the remaining checks use EXPECT so that one run reports every
// mismatch.
TEST(LoadTest, ShippedManifest) {
  const Result<Catalog> catalog = Load();
  ASSERT_TRUE(catalog) << catalog.error().message();

  // Name and field count of each table in catalog order. The order matters: the loop compares by
  // position, the notes check relies on NOTES011 being last, and CopiesAreIndependent finds ORDERS
  // at position 9.
  const std::vector<std::pair<std::string, int>> want = {
      {"CATALOG", 48},  {"CMEXPORT", 4},  {"COMPLOGO", 18}, {"CONTRACT", 62}, {"COUNTERS", 6},
      {"CO_LINES", 19}, {"CUSTOMER", 50}, {"NOTES001", 8},  {"NOTES008", 8},  {"ORDERS", 63},
      {"OR_LINES", 18}, {"PERSON", 18},   {"REGISTER", 31}, {"ROUTES", 15},   {"SCHEDULE", 24},
      {"SOURCES", 19},  {"SYSTEM", 64},   {"TE_LINES", 11}, {"ZIP", 10},      {"NOTES011", 8},
  };
  ASSERT_EQ(catalog->Tables.size(), want.size());
  std::size_t tags = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const Table& table = catalog->Tables[i];
    EXPECT_EQ(table.Name, want[i].first);
    EXPECT_EQ(table.Fields.size(), want[i].second) << table.Name;
    tags += table.Indexes.size();
    for (const Index& index : table.Indexes) {
      // Comparing two truth values checks both directions: these two tags must have a filter, and
      // no other tag may have one. The uniqueness check below works the same way for SC_02_02.
      EXPECT_EQ(!index.Filter.empty(), index.Tag == "OR_01_11" || index.Tag == "CO_11_11")
          << index.Tag;
      EXPECT_EQ(index.Unique, index.Tag == "SC_02_02") << index.Tag;
    }
    for (const Field& field : table.Fields) {
      if (field.Type == "D" || field.Type == "L") {
        EXPECT_EQ(field.Width, field.Type == "D" ? 8 : 1) << field.Name;
        EXPECT_EQ(field.Decimals, 0) << field.Name;
      }
    }
  }
  // The five tables whose tags are listed below account for 17 + 14 + 4 + 5 + 5 = 45 of these; the
  // other 12 are covered by this total and the loop checks only.
  EXPECT_EQ(tags, 57u);

  // The contract notes table has the fields of NOTES001 but none of its tags;
  // ManifestTest.ContractNotes shows when the loader adds such a table itself.
  const Table& notes = catalog->Tables.back();
  EXPECT_EQ(notes.Scope, "contracts_option");
  EXPECT_EQ(notes.Fields, catalog->Table("NOTES001")->Fields);
  EXPECT_TRUE(notes.Indexes.empty());

  // CONTRACT has one tag with another prefix ahead of its numbered run, so the expected list is
  // put together from two parts, 1 + 13 = 14 names.
  std::vector<std::string> contract = {"CO_01_01"};
  for (const std::string& name : numbered("CO_11_", 2, 14)) contract.push_back(name);
  EXPECT_THAT(tagNames(*catalog->Table("ORDERS")), ElementsAreArray(numbered("OR_01_", 1, 17)));
  EXPECT_THAT(tagNames(*catalog->Table("CONTRACT")), ElementsAreArray(contract));
  EXPECT_THAT(tagNames(*catalog->Table("CATALOG")), ElementsAreArray(numbered("CA_03_", 1, 4)));
  EXPECT_THAT(tagNames(*catalog->Table("REGISTER")), ElementsAreArray(numbered("RC_01_", 1, 5)));
  EXPECT_THAT(tagNames(*catalog->Table("CUSTOMER")), ElementsAreArray(numbered("CU_08_", 1, 5)));

  // Dates the manifest gives as 10 wide or with 99 decimals.
  for (const auto& [table, field] :
       std::vector<std::pair<std::string, std::string>>{{"CONTRACT", "ORDER_DATE"},
                                                        {"CONTRACT", "LAST_DATE"},
                                                        {"CO_LINES", "I_DATE"},
                                                        {"CMEXPORT", "LAST_DATE"}}) {
    const Field* date = catalog->Table(table)->Field(field);
    ASSERT_NE(date, nullptr);
    // Compares the whole Field, so besides width 8 it requires Decimals 0 and an empty Conversion,
    // the defaults of the members not named here.
    EXPECT_EQ(*date, (Field{.Name = field, .Type = "D", .Width = 8})) << table;
  }
}

// Both catalogs are loaded in the same test to show that the widening applies to the runtime copy
// and leaves the result of Load at N 2.
TEST(LoadTest, RuntimeWidensFrequency) {
  const Result<Catalog> plain = Load();
  const Result<Catalog> runtime = LoadRuntime();
  ASSERT_TRUE(plain && runtime);
  const Field* stored = plain->Table("CO_LINES")->Field("FREQUENCY");
  const Field* widened = runtime->Table("CO_LINES")->Field("FREQUENCY");
  ASSERT_TRUE(stored && widened);
  EXPECT_EQ(std::pair(stored->Width, stored->Decimals), std::pair(2, 0));
  EXPECT_EQ(std::pair(widened->Width, widened->Decimals), std::pair(5, 1));
}

TEST(LoadTest, CopiesAreIndependent) {
  Result<Catalog> first = Load();
  ASSERT_TRUE(first);
  // Taken by position to get a changeable reference, since Table() returns a pointer to const. The
  // name check after it stops the test if the table order has changed.
  Table& orders = first->Tables[9];
  ASSERT_EQ(orders.Name, "ORDERS");
  // The changes reach three depths: a table's own text, elements of its nested vectors and the
  // table list itself. A copy that shared any of these with the stored catalog would show up in
  // the second Load.
  orders.Name = "CHANGED";
  orders.Fields[0].Width = 99;
  orders.Indexes[0].Expression = "changed";
  first->Tables.pop_back();

  const Result<Catalog> second = Load();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Tables.size(), 20u);
  const Table* again = second->Table("ORDERS");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Fields[0].Width, 9);
  EXPECT_EQ(again->Indexes[0].Expression, "WORK_ORDER + STR(DESCEND(WORK_DATE))");
}

// Lookup ignores the case of the argument but does not trim it, so a trailing blank finds nothing,
// and an empty name gives null.
TEST(CatalogTest, TableUpperCasesOnlyItsArgument) {
  const Result<Catalog> catalog = Load();
  ASSERT_TRUE(catalog);
  ASSERT_NE(catalog->Table("orders"), nullptr);
  EXPECT_EQ(catalog->Table("orders")->Name, "ORDERS");
  EXPECT_EQ(catalog->Table("Co_Lines")->Name, "CO_LINES");
  EXPECT_EQ(catalog->Table("ORDERS "), nullptr);
  EXPECT_EQ(catalog->Table(""), nullptr);
}

// A manifest of the given table objects (JSON text of an array's elements).
std::string manifest(std::string_view tables) {
  // Doubled braces come out as single ones, and the pair inside the brackets takes the table
  // objects. The "notes" member is there to show that an unknown key at the top level does no
  // harm.
  return fmt::format(R"({{"notes": "ignored", "tables": [{}]}})", tables);
}

// The message shape tells the level of the problem: a bad table name is quoted alone, a bad field
// name follows "A: ", and a bad definition is reported as "A.X: ". A missing name counts as an
// empty one, and a repeated field name is refused even when its type differs. The scale cases use
// width 12 so that only the decimals, 9 or -1, can be at fault.
TEST(ManifestTest, Refusals) {
  const struct {
    std::string tables;
    std::string error;
  } cases[] = {
      {R"({"table": "orders"})", R"(invalid or duplicate table "orders")"},
      {R"({"table": "Orders"})", R"(invalid or duplicate table "Orders")"},
      {R"({"table": "1ORDERS"})", R"(invalid or duplicate table "1ORDERS")"},
      {R"({"table": ""})", R"(invalid or duplicate table "")"},
      {R"({"table": "ORDERS"}, {"table": "ORDERS"})", R"(invalid or duplicate table "ORDERS")"},
      {R"({"table": "A", "fields": [{"name": "x", "type": "C", "width": 1}]})",
       R"(A: invalid or duplicate field "x")"},
      {R"({"table": "A", "fields": [{"name": "Xy", "type": "C", "width": 1}]})",
       R"(A: invalid or duplicate field "Xy")"},
      {R"({"table": "A", "fields": [{"name": "9X", "type": "C", "width": 1}]})",
       R"(A: invalid or duplicate field "9X")"},
      {R"({"table": "A", "fields": [{"type": "C", "width": 1}]})",
       R"(A: invalid or duplicate field "")"},
      {R"({"table": "A", "fields": [{"name": "X", "type": "C", "width": 1},
                                    {"name": "X", "type": "N", "width": 1}]})",
       R"(A: invalid or duplicate field "X")"},
      {R"({"table": "A", "fields": [{"name": "X", "type": "M", "width": 10}]})",
       "A.X: unsupported field definition"},
      {R"({"table": "A", "fields": [{"name": "X", "type": "CC", "width": 10}]})",
       "A.X: unsupported field definition"},
      {R"({"table": "A", "fields": [{"name": "X", "type": "", "width": 10}]})",
       "A.X: unsupported field definition"},
      {R"({"table": "A", "fields": [{"name": "X", "type": "c", "width": 10}]})",
       "A.X: unsupported field definition"},
      {R"({"table": "A", "fields": [{"name": "X", "type": "C", "width": 0}]})",
       "A.X: unsupported field definition"},
      {R"({"table": "A", "fields": [{"name": "X", "type": "N", "width": -3}]})",
       "A.X: unsupported field definition"},
      {R"({"table": "A", "fields": [{"name": "X", "type": "N", "width": 12, "decimals": 9}]})",
       "A.X: unsupported numeric scale"},
      {R"({"table": "A", "fields": [{"name": "X", "type": "N", "width": 12, "decimals": -1}]})",
       "A.X: unsupported numeric scale"},
      // The first problem in table order is the one reported.
      {R"({"table": "A", "fields": [{"name": "X", "type": "M", "width": 1}]}, {"table": "b"})",
       "A.X: unsupported field definition"},
  };
  for (const auto& c : cases) {
    const Manifest document(manifest(c.tables));
    const Result<Catalog> catalog = document.Load();
    ASSERT_FALSE(catalog) << c.tables;
    EXPECT_EQ(catalog.error().message(), c.error) << c.tables;
  }
}

// Keys match in any case, "path" fills Source, unknown keys are skipped and null indexes mean
// none. The scale limit applies to N only: the C field keeps its 9 decimals, while L goes from 5
// wide with 2 decimals to 1 and 0, and D from 10 and 99 to 8 and 0. Tags, unlike table and field
// names, may be lower case.
TEST(ManifestTest, Accepted) {
  const std::string text = manifest(R"(
      {"TABLE": "A", "Scope": "s", "PATH": "p", "sha256": "ignored",
       "Fields": [{"name": "X", "type": "C", "width": 4, "decimals": 9, "CONVERSION": "'  '"},
                  {"name": "F", "type": "L", "width": 5, "decimals": 2},
                  {"name": "D", "type": "D", "width": 10, "decimals": 99},
                  {"name": "N", "type": "N", "width": 5, "decimals": 8}],
       "indexes": null},
      {"table": "B", "fields": [{"name": "X", "type": "N", "width": 3}],
       "indexes": [{"TAG": "B1", "Expression": "X", "filter": "X > 1", "unique_index_flag": true},
                   {"tag": "b lower is kept"}]})");
  const Manifest document(text);
  const Result<Catalog> catalog = document.Load();
  ASSERT_TRUE(catalog) << catalog.error().message();
  EXPECT_EQ(
      catalog->Tables,
      (std::vector<Table>{
          {.Name = "A",
           .Scope = "s",
           .Source = "p",
           .Fields =
               {
                   {.Name = "X", .Type = "C", .Width = 4, .Decimals = 9, .Conversion = "'  '"},
                   {.Name = "F", .Type = "L", .Width = 1},
                   {.Name = "D", .Type = "D", .Width = 8},
                   {.Name = "N", .Type = "N", .Width = 5, .Decimals = 8},
               }},
          {.Name = "B",
           .Fields = {{.Name = "X", .Type = "N", .Width = 3}},
           .Indexes = {{.Tag = "B1", .Expression = "X", .Filter = "X > 1", .Unique = true},
                       {.Tag = "b lower is kept"}}},
      }));
}

// NOTES011 is derived from NOTES001 when the manifest has the latter but not the former. It goes
// after the last table, here behind ZIP at position 2, and takes the fields without the tags.
TEST(ManifestTest, ContractNotes) {
  const std::string job_notes =
      R"({"table": "NOTES001", "fields": [{"name": "NOTE", "type": "C", "width": 67}],
          "indexes": [{"tag": "N1", "expression": "NOTE"}]})";
  const std::string own = R"({"table": "NOTES011", "scope": "own"})";

  const Manifest made(manifest(job_notes + R"(, {"table": "ZIP"})"));
  const Result<Catalog> with_made = made.Load();
  ASSERT_TRUE(with_made);
  ASSERT_EQ(with_made->Tables.size(), 3u);
  const Table& notes = with_made->Tables[2];
  EXPECT_EQ(notes.Name, "NOTES011");
  EXPECT_EQ(notes.Scope, "contracts_option");
  EXPECT_EQ(notes.Fields, with_made->Tables[0].Fields);
  EXPECT_TRUE(notes.Indexes.empty());

  // A NOTES011 given in the manifest wins even when it comes before NOTES001, and it stays as
  // written: no fields are filled in and its own scope is kept.
  const Manifest kept(manifest(own + ", " + job_notes));
  const Result<Catalog> with_own = kept.Load();
  ASSERT_TRUE(with_own);
  ASSERT_EQ(with_own->Tables.size(), 2u);
  EXPECT_EQ(with_own->Tables[0], (Table{.Name = "NOTES011", .Scope = "own"}));

  // Without NOTES001 there is nothing to derive from, so NOTES008 alone adds no table.
  const Manifest none(manifest(R"({"table": "NOTES008"})"));
  const Result<Catalog> without = none.Load();
  ASSERT_TRUE(without);
  EXPECT_EQ(without->Tables.size(), 1u);
}

// The four texts are a cut-off document, an object where the table array belongs, a width given as
// text and an array at the top level. Only the prefix is compared, as the rest of the message
// depends on the failure. Validation errors in Refusals carry no such prefix.
TEST(ManifestTest, UndecodableDocumentFailsEveryCall) {
  for (const std::string text : {"{\"tables\": [", R"({"tables": {}})",
                                 R"({"tables": [{"fields": [{"width": "5"}]}]})", "[]"}) {
    const Manifest document(text);
    const Result<Catalog> first = document.Load();
    ASSERT_FALSE(first) << text;
    EXPECT_THAT(first.error().message(), ::testing::StartsWith("legacy table manifest: "));
    // A failed parse is kept like a successful one, so the second call must report the same error.
    const Result<Catalog> second = document.Load();
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().Is(first.error())) << text;
  }
}

}  // namespace
}  // namespace quillstone::schema
