/*
 * The tests map small hand-made legacy tables with zareridTable, compare the entity and driver
 * table with literal expectations, and then map every table of the loaded catalog. The
 * zareridFormOrder tests pass hand-made search keys over a driver table whose Native and
 * Expressions the test fills itself, because zareridTable leaves both empty. The refusal tests
 * compare the whole message as well as ErrSchema, so a change of wording fails them too.
 */
#include "quillstone/tessalyqs/workspace/orders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/workspace/file_rights.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {
namespace {

namespace dict = tessaly::dict;
namespace zarerid = tessaly::store::zarerid;
using tessaly::store::ErrSchema;

// Every table gets the same five fields whatever its name and tags, so a tag expression may use
// any of them as a source field. WORK_DATE is of type C like the rest, so no result here rests on
// a date type.
schema::Table tableOf(std::string name, std::vector<schema::Index> tags) {
  schema::Table t{.Name = std::move(name), .Indexes = std::move(tags)};
  for (const char* field : {"L_NAME", "F_NAME", "WORK_DATE", "SCHEDULER", "PASSWORD"}) {
    t.Fields.push_back({.Name = field, .Type = "C", .Width = 10});
  }
  return t;
}

// Keeps order and repeats, so a comparison also catches parts that are swapped or doubled.
std::vector<std::string> partFields(const dict::SearchKey& key) {
  std::vector<std::string> out;
  for (const dict::KeyPart& part : key.parts) out.push_back(part.field);
  return out;
}

TEST(ZareridTableTest, NamesEachTagByItsSourceFields) {
  // J1 reads WORK_DATE through two nested functions. J2 spells scheduler in lower case, yet its
  // part is SCHEDULER. J3 starts with the literal 'L_NAME', which is no field, so its order is
  // by_SCHEDULER, and the repeated field gives one part.
  schema::Table legacy = tableOf(
      "JOBS", {{.Tag = "J1", .Expression = "L_NAME + F_NAME + STR(DESCEND(WORK_DATE))"},
               {.Tag = "J2", .Expression = "dtos(WORK_DATE) + scheduler", .Filter = "!DELETED()"},
               {.Tag = "J3", .Expression = "'L_NAME'+SCHEDULER+SCHEDULER", .Unique = true}});
  tessaly::Result<mappedTable> got = zareridTable(legacy);
  ASSERT_TRUE(got) << got.error().message();

  EXPECT_EQ(got->table.File, "JOBS");
  EXPECT_TRUE(got->table.Native.empty());
  EXPECT_TRUE(got->table.Expressions.empty());
  // Expressions come through exactly as the tag writes them, spaces and lower case included; only
  // the order names use the upper-cased field. Filter and Unique are carried along.
  EXPECT_EQ(
      got->table.Indexes,
      (std::map<std::string, zarerid::Index>{
          {"by_L_NAME", {.Tag = "J1", .Expression = "L_NAME + F_NAME + STR(DESCEND(WORK_DATE))"}},
          {"by_WORK_DATE",
           {.Tag = "J2", .Expression = "dtos(WORK_DATE) + scheduler", .Filter = "!DELETED()"}},
          {"by_SCHEDULER",
           {.Tag = "J3", .Expression = "'L_NAME'+SCHEDULER+SCHEDULER", .Unique = true}}}));

  const dict::Entity& e = got->entity;
  EXPECT_EQ(e.name, "JOBS");
  EXPECT_EQ(e.table, "JOBS");
  EXPECT_EQ(e.exposure, "read");
  EXPECT_EQ(e.delete_mode, "none");
  // The joined text is empty only when all five names are, so one comparison covers them.
  EXPECT_EQ(e.system.version + e.system.deleted_at + e.system.created_at + e.system.updated_at +
                e.system.updated_by,
            "");
  // Three tags give three keys, and by_recno follows as the fourth.
  ASSERT_EQ(e.search_keys.size(), 4u);
  struct Want {
    std::string name;
    std::vector<std::string> fields;
  } want[] = {{"by_L_NAME", {"L_NAME", "F_NAME", "WORK_DATE"}},
              {"by_WORK_DATE", {"WORK_DATE", "SCHEDULER"}},
              {"by_SCHEDULER", {"SCHEDULER"}},
              {"by_recno", {"id"}}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(e.search_keys[i].name, want[i].name);
    EXPECT_EQ(partFields(e.search_keys[i]), want[i].fields);
    EXPECT_EQ(e.search_keys[i].nulls, "first");
    EXPECT_EQ(e.search_keys[i].tie_breaker, std::vector<std::string>{"id"});
    // J1 orders by DESCEND(WORK_DATE), yet its part is not marked descending: the direction stays
    // in the native expression and does not reach the search key.
    for (const dict::KeyPart& part : e.search_keys[i].parts) {
      EXPECT_TRUE(part.normalize.empty() && !part.descending);
    }
  }
  // Only SYSTEM loses its password.
  EXPECT_TRUE(std::ranges::find(e.fields, "PASSWORD", &dict::Field::name) != e.fields.end());
  tessaly::Result<mappedTable> system = zareridTable(tableOf("SYSTEM", {}));
  ASSERT_TRUE(system);
  EXPECT_TRUE(std::ranges::find(system->entity.fields, "PASSWORD", &dict::Field::name) ==
              system->entity.fields.end());
  // Without tags by_recno is the only key left.
  EXPECT_EQ(system->entity.search_keys.size(), 1u);
}

TEST(ZareridTableTest, Refusals) {
  struct Case {
    std::string name;
    schema::Table legacy;
    // The part of the message after the text of ErrSchema and a colon. ZIP has two logical names
    // but gets one tag here; DATE is a function and 'F_NAME' a literal, which leaves J1 no field;
    // and L_NAME+F_NAME is named by its first field alone, so it collides with J1.
    std::string error;
  } cases[] = {
      {"a logical table with another tag count",
       tableOf("ZIP", {{.Tag = "Z1", .Expression = "L_NAME"}}), "ZIP order count"},
      {"a tag of literals and functions only",
       tableOf("JOBS", {{.Tag = "J1", .Expression = "DTOS(DATE())+'F_NAME'"}}),
       "J1 expression has no source fields"},
      {"two tags on one first field",
       tableOf("JOBS", {{.Tag = "J1", .Expression = "L_NAME"},
                        {.Tag = "J2", .Expression = "L_NAME+F_NAME"}}),
       "duplicate order JOBS.by_L_NAME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tessaly::Result<mappedTable> got = zareridTable(c.legacy);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(ErrSchema));
    EXPECT_EQ(got.error().message(), std::string(ErrSchema.text()) + ": " + c.error);
  }
}

// Every legacy table maps, its orders named by the logical names or by
// "by_" and the first field of each tag.
TEST(ZareridTableTest, TheLegacyCatalog) {
  tessaly::Result<schema::Catalog> catalog = schema::Load();
  ASSERT_TRUE(catalog) << catalog.error().message();
  // One field for each tag, in tag order. A table found neither here nor in logicalOrders leaves
  // want empty, so it passes only if it has no tags.
  const std::map<std::string, std::vector<std::string>> firstFields = {
      {"CATALOG", {"ITEM_ID", "ITEM_NAME", "ITEM_GROUP", "VENDOR"}},
      {"CO_LINES", {"GROUP"}},
      {"OR_LINES", {"GROUP"}},
      {"PERSON", {"ACCT_ID", "ACCT_NAME"}},
      {"SOURCES", {"ACCT_ID", "ACCT_NAME"}},
      {"ROUTES", {"SCHEDULER"}},
      {"SCHEDULE", {"SCHD_DATE", "SCHEDULER"}},
      {"TE_LINES", {"TECH"}},
  };
  // Counts kept apart from logicalOrders, so a name added or dropped there shows up. A table with
  // logical names but no count here makes at() throw, which fails the test.
  const std::map<std::string, std::size_t> logicalCounts = {
      {"CUSTOMER", 5}, {"ORDERS", 17}, {"CONTRACT", 14}, {"REGISTER", 5}, {"ZIP", 2}};
  std::size_t tables = 0;
  for (const schema::Table& legacy : catalog->Tables) {
    SCOPED_TRACE(legacy.Name);
    tessaly::Result<mappedTable> got = zareridTable(legacy);
    ASSERT_TRUE(got) << got.error().message();
    std::vector<std::string> names;
    for (const dict::SearchKey& key : got->entity.search_keys) names.push_back(key.name);
    // by_recno has no native tag. It must be last and come off before the names are paired with
    // the legacy tags by position.
    ASSERT_EQ(names.back(), "by_recno");
    names.pop_back();
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Indexes is sorted by name, so the tag is looked up by the key's name to prove that key i
      // belongs to tag i.
      EXPECT_EQ(got->table.Indexes.at(names[i]).Tag, legacy.Indexes[i].Tag);
    }
    std::vector<std::string> want;
    if (auto logical = logicalOrders().find(legacy.Name); logical != logicalOrders().end()) {
      EXPECT_EQ(logical->second.size(), logicalCounts.at(legacy.Name));
      want = logical->second;
    } else if (auto fields = firstFields.find(legacy.Name); fields != firstFields.end()) {
      for (const std::string& field : fields->second) want.push_back("by_" + field);
    }
    EXPECT_EQ(names, want);
    ++tables;
  }
  // Without this count a catalog that loaded short would pass the loop unnoticed.
  EXPECT_EQ(tables, 20u);
  // Logical names are matched to tags by position, so the ends of the lists matter as much as
  // their lengths.
  EXPECT_EQ(logicalOrders().at("ORDERS").front(), "by_WORK_ORDER");
  EXPECT_EQ(logicalOrders().at("ORDERS").back(), "by_ROUTE");
  EXPECT_EQ(logicalOrders().at("CONTRACT").back(), "by_STREET");
}

TEST(ZareridFormOrderTest, NativeOrFormed) {
  const zarerid::Index native{.Tag = "OR_01_01", .Expression = "WORK_ORDER", .Unique = true};
  zarerid::Table table{.Expressions = {{"qs_seek_COMPANY", "QSUpper(COMPANY)"}},
                       .Native = {{"by_WORK_ORDER", native}}};
  const std::string upper(kSearchUpperName);
  // Expression is what a formed order sorts by, while Prefix names the same parts without QSUpper.
  // A descending date becomes STR(DESCEND(...)) in Expression but stands bare in Prefix, and an
  // ascending one keeps DTOS in both. A seek column contributes its entry from Expressions, and
  // its own name to Prefix. The register_ keys are formed although their fields are plain.
  struct Case {
    std::string name;
    dict::SearchKey key;
    zarerid::Index want;
  } cases[] = {
      {"a native order with a descending date it does not express",
       {.name = "by_WORK_ORDER",
        .parts = {{.field = "WORK_ORDER"}, {.field = "WORK_DATE", .descending = true}}},
       native},
      {"a native name with a normalised part",
       {.name = "by_WORK_ORDER", .parts = {{.field = "WORK_ORDER", .normalize = upper}}},
       {.Tag = "QS00000003",
        .Expression = "QSUpper(WORK_ORDER)",
        .Normalizer = upper,
        .Prefix = "WORK_ORDER"}},
      {"a normalised name before descending and ascending dates",
       {.name = "by_name",
        .parts = {{.field = "L_NAME", .normalize = upper},
                  {.field = "WORK_DATE", .descending = true},
                  {.field = "SCHD_DATE"}}},
       {.Tag = "QS00000003",
        .Expression = "QSUpper(L_NAME)+STR(DESCEND(WORK_DATE))+DTOS(SCHD_DATE)",
        .Normalizer = upper,
        .Prefix = "L_NAME+WORK_DATE+DTOS(SCHD_DATE)"}},
      {"a seek column first",
       {.name = "by_company", .parts = {{.field = "qs_seek_COMPANY"}, {.field = "PHONE"}}},
       {.Tag = "QS00000003",
        .Expression = "QSUpper(COMPANY)+PHONE",
        .Prefix = "qs_seek_COMPANY+PHONE"}},
      {"a register key of plain fields",
       {.name = "register_BILL_TO", .parts = {{.field = "BILL_TO"}, {.field = "WORK_DATE"}}},
       {.Tag = "QS00000003",
        .Expression = "BILL_TO+DTOS(WORK_DATE)",
        .Prefix = "BILL_TO+DTOS(WORK_DATE)"}},
      {"the other register key",
       {.name = "register_WORK_ORDER", .parts = {{.field = "WORK_ORDER"}}},
       {.Tag = "QS00000003", .Expression = "WORK_ORDER", .Prefix = "WORK_ORDER"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Ordinal 2 gives the number 3, hence QS00000003. The native order keeps its own tag whatever
    // the ordinal.
    tessaly::Result<zarerid::Index> got = zareridFormOrder(table, c.key, 2);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
  // Ordinal 9 gives 10, still padded to eight digits. The normalised part is needed, since a plain
  // by_WORK_ORDER key would return the native order.
  tessaly::Result<zarerid::Index> tenth = zareridFormOrder(
      table, {.name = "by_WORK_ORDER", .parts = {{.field = "WORK_ORDER", .normalize = upper}}}, 9);
  ASSERT_TRUE(tenth);
  EXPECT_EQ(tenth->Tag, "QS00000010");
}

TEST(ZareridFormOrderTest, Refusals) {
  zarerid::Table table{.Native = {{"by_WORK_ORDER", {.Tag = "T", .Expression = "WORK_ORDER"}}}};
  struct Case {
    std::string name;
    dict::SearchKey key;
    // The whole message this time: the first two cases expect the bare text of ErrSchema, the
    // others a reason after it.
    std::string error;
  } cases[] = {
      {"another normaliser",
       {.name = "by_WORK_ORDER", .parts = {{.field = "WORK_ORDER", .normalize = "other.v1"}}},
       std::string(ErrSchema.text())},
      {"a seek column without expression",
       {.name = "by_zip", .parts = {{.field = "qs_seek_ZIP"}}},
       std::string(ErrSchema.text())},
      {"plain fields without native order",
       {.name = "by_BILL_TO", .parts = {{.field = "BILL_TO"}}},
       std::string(ErrSchema.text()) + ": no matching native order"},
      {"a seek column after a plain field",
       {.name = "by_mixed", .parts = {{.field = "PHONE"}, {.field = "qs_seek_CITY"}}},
       std::string(ErrSchema.text()) + ": no matching native order"},
  };
  // With an expression for qs_seek_CITY, the mixed key is refused for the column's place after a
  // plain field, not for a missing expression. qs_seek_ZIP still has none.
  table.Expressions["qs_seek_CITY"] = "QSUpper(CITY)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tessaly::Result<zarerid::Index> got = zareridFormOrder(table, c.key, 0);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(ErrSchema));
    EXPECT_EQ(got.error().message(), c.error);
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
