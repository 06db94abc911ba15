/*
 * Checks the counters and contract conversions at two levels. The plain tests inspect the built
 * entities, relations, statement names and error messages without a database. The fixture tests
 * fill an SQLite database with rows of the earlier store, run the technician migration and then
 * the contract migration, and read the canonical tables back. Both levels get their technician
 * entity from one helper, because the contract conversion depends on that earlier layer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quillstone/conversion/group.h"
#include "quillstone/conversion/sqlitetest/sqlitetest.h"
#include "tessaly/base/context.h"

namespace quillstone::conversion {
namespace {

namespace dict = tessaly::dict;
namespace value = tessaly::value;
using Texts = std::vector<std::vector<std::string>>;

schema::Catalog runtimeCatalog() {
  auto catalog = schema::LoadRuntime();
  EXPECT_TRUE(catalog) << catalog.error().message();
  return *catalog;
}

// The technician rows as an earlier layer converts them: linked to orders.
TableConversion technicians(const schema::Catalog& catalog) {
  // The qs_order_id column is added here because the contract SQL names it in a CHECK on the
  // technician table. Version 14 places this layer before the contracts, which the tests convert
  // as 15.
  const schema::Table& table = *catalog.Table("TE_LINES");
  auto conversion = tableConversion(table, compositionStorageEntity(table, "qs_ty_te_lines"), 14,
                                    {}, {}, {.extraColumns = {"qs_order_id INTEGER"}});
  EXPECT_TRUE(conversion) << conversion.error().message();
  return *conversion;
}

std::vector<std::string> fieldNames(const dict::Entity& entity) {
  std::vector<std::string> out;
  for (const dict::Field& field : entity.fields) out.push_back(field.name);
  return out;
}

TEST(CountersConversionTest, IsThePlainStorageEntityOfCounters) {
  auto counters = CountersConversion(1);
  ASSERT_TRUE(counters) << counters.error().message();
  EXPECT_EQ(fieldNames(counters->Entity),
            (std::vector<std::string>{"id", "NAME", "VALUE", "MIN_VALUE", "MAX_VALUE", "NOTE",
                                      "HEX", "qs_physical_tie"}));
  EXPECT_EQ(counters->Entity.label, "");
  // Seven is the number of conversion statements alone, so the counters bring none of their own.
  EXPECT_EQ(counters->Statements.size(), 7u);
  EXPECT_EQ(counters->Statements.front().Name, "qs.counters.convert.count");
}

TEST(ContractConversionTest, NeedsTheContractTablesAndTheTechnicianEntity) {
  schema::Catalog catalog = runtimeCatalog();
  // Only the copy loses TE_LINES; the full catalog still supplies the technician entity, so the
  // first refusal can come only from the missing table.
  schema::Catalog without_technicians = catalog;
  std::erase_if(without_technicians.Tables,
                [](const schema::Table& table) { return table.Name == "TE_LINES"; });
  dict::Dictionary dictionary{.entities = {technicians(catalog).Entity}};
  const dict::Dictionary before = dictionary;

  auto missing = contractConversionFrom(without_technicians, 15, dictionary);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "contract structures missing");
  // The JSON form is compared to show that a refusal for missing tables leaves the caller's
  // dictionary as it was.
  EXPECT_EQ(dictionary.ToJSON(), before.ToJSON());

  // Here the runtime catalog has all three tables, so the call gets past the table check and stops
  // at the entity lookup.
  dict::Dictionary empty;
  auto unconverted = contractConversion(15, empty);
  ASSERT_FALSE(unconverted);
  EXPECT_EQ(unconverted.error().message(), "technician conversion required before contracts");
}

TEST(ContractConversionTest, LinksLinesAndTechniciansToTheirContract) {
  schema::Catalog catalog = runtimeCatalog();
  dict::Dictionary dictionary{
      .format = dict::FormatVersion, .app = "qs", .entities = {technicians(catalog).Entity}};
  auto group = contractConversion(15, dictionary);
  ASSERT_TRUE(group) << group.error().message();

  ASSERT_EQ(group->Entities.size(), 2u);
  EXPECT_EQ(group->Entities[0].name, "CONTRACT");
  EXPECT_EQ(group->Entities[0].table, "qs_ty_contract");
  const dict::Entity& lines = group->Entities[1];
  EXPECT_EQ(lines.table, "qs_ty_co_lines");
  // The technician entity is read from the dictionary and not from the group, since the conversion
  // extends it in place.
  const dict::Entity& technician = dictionary.entities[0];
  // The lines gain their tie after the link fields, the technician rows
  // had theirs before.
  const std::pair<const dict::Entity*, std::vector<std::string>> tails[] = {
      {&lines, {"qs_contract_id", "qs_contract_position", "qs_physical_tie"}},
      {&technician, {"qs_physical_tie", "qs_contract_id", "qs_contract_position"}},
  };
  for (const auto& [entity, tail] : tails) {
    SCOPED_TRACE(entity->name);
    std::vector<std::string> names = fieldNames(*entity);
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()), tail);
    // Exactly one key also shows that the technician entity brought no search key of its own.
    ASSERT_EQ(entity->search_keys.size(), 1u);
    const dict::SearchKey& key = entity->search_keys[0];
    EXPECT_EQ(key.name, "by_contract");
    ASSERT_EQ(key.parts.size(), 2u);
    EXPECT_EQ(key.parts[0].field, "qs_contract_id");
    EXPECT_EQ(key.parts[1].field, "qs_contract_position");
    EXPECT_EQ(key.nulls, "last");
    EXPECT_EQ(key.tie_breaker, std::vector<std::string>{"id"});
    EXPECT_TRUE(key.indexed);
    EXPECT_FALSE(key.unique);
  }
  auto frequency = std::find_if(lines.fields.begin(), lines.fields.end(),
                                [](const dict::Field& f) { return f.name == "FREQUENCY"; });
  ASSERT_NE(frequency, lines.fields.end());
  // The DBF width of 5 with one decimal counts the decimal point, as in 123.4, which leaves 4
  // digits for the decimal field.
  EXPECT_EQ(frequency->type, value::Decimal);
  EXPECT_EQ(frequency->width, 4);
  EXPECT_EQ(frequency->scale, 1);
  EXPECT_EQ(frequency->import->type, "N");
  EXPECT_EQ(frequency->import->width, 5);
  EXPECT_EQ(frequency->import->scale, 1);

  std::vector<std::string> relations;
  for (const dict::Relation& relation : group->Relations) {
    relations.push_back(relation.name + ":" + relation.from + "->" + relation.to + "." +
                        relation.to_keys.at(0));
    EXPECT_TRUE(relation.many);
    EXPECT_EQ(relation.missing, "blank");
  }
  EXPECT_EQ(relations,
            (std::vector<std::string>{"contract_services:CONTRACT->CO_LINES.qs_contract_id",
                                      "contract_technicians:CONTRACT->TE_LINES.qs_contract_id"}));
  std::vector<std::string> last;
  for (auto it = group->Statements.end() - 3; it != group->Statements.end(); ++it) {
    last.push_back(it->Name);
  }
  EXPECT_EQ(last,
            (std::vector<std::string>{"qs.contract.attach.services",
                                      "qs.contract.attach.technicians", "qs.contract.links"}));
  // Seven conversion statements for each of the two tables make 14; two attach statements and the
  // link count bring it to 17.
  EXPECT_EQ(group->Statements.size(), 17u);

  // The relations name CONTRACT, CO_LINES and TE_LINES, so all three entities have to be in one
  // dictionary before it is validated. The insert may move the vector's elements, so `technician`
  // and the pointers in `tails` must not be used after it.
  dictionary.entities.insert(dictionary.entities.end(), group->Entities.begin(),
                             group->Entities.end());
  dictionary.relations = group->Relations;
  for (const tessaly::Error& problem : dictionary.Validate()) ADD_FAILURE() << problem.message();
}

// The earlier store's contracts with three service lines and two
// technician rows, all linked.
class ContractCopyTest : public ::testing::Test {
 protected:
  // Rows get only an id and the four stamp values, leaving the legacy fields null for the null
  // text checks. "(1" followed by `stamps` reads as id 1, version 1 and two equal times.
  void SetUp() override {
    catalog_ = runtimeCatalog();
    auto db = sqlitetest::Database::Open();
    ASSERT_TRUE(db) << db.error().message();
    db_ = std::move(*db);
    std::vector<schema::Table> tables = {*catalog_.Table("CONTRACT"), *catalog_.Table("CO_LINES"),
                                         *catalog_.Table("TE_LINES")};
    ASSERT_TRUE(sqlitetest::CreateEarlierStore(*db_, tables));
    const std::string columns = "(id,version,created_at,updated_at) VALUES";
    const std::string stamps = ",1,'2024-03-01 10:15:00','2024-03-01 10:15:00')";
    std::string sql = "INSERT INTO CONTRACT" + columns + "(1" + stamps + ",(2" + stamps + ";";
    sql += "INSERT INTO CO_LINES" + columns + "(1" + stamps + ",(2" + stamps + ",(3" + stamps + ";";
    sql += "INSERT INTO TE_LINES" + columns + "(1" + stamps + ",(2" + stamps + ";";
    // Five of the six links belong to contracts. The ORDERS link points to technician row 2, which
    // contract 2 also links, so copying it as well would break the side table's primary key; the
    // data thus tests the filter on parent_table.
    sql +=
        "CREATE TABLE record_links(parent_table TEXT,parent_id INTEGER,child_table "
        "TEXT,child_id INTEGER,relation TEXT,position INTEGER);"
        "INSERT INTO record_links VALUES('CONTRACT',1,'CO_LINES',1,'services',0),"
        "('CONTRACT',1,'CO_LINES',2,'services',1),('CONTRACT',2,'CO_LINES',3,'services',0),"
        "('CONTRACT',1,'TE_LINES',1,'technicians',0),('CONTRACT',2,'TE_LINES',2,'technicians',0),"
        "('ORDERS',1,'TE_LINES',2,'technicians',0);";
    ASSERT_TRUE(db_->Script(sql));
  }

  // Converts the technician rows, then the contracts.
  tessaly::Status migrate() {
    // The technician table has to exist first, because the contract migration alters it and
    // updates its rows.
    TableConversion technician = technicians(catalog_);
    TY_TRY(
        db_->Migrate(tessaly::Context::Background(), technician.Migration, technician.Statements));
    dict::Dictionary dictionary{.entities = {technician.Entity}};
    TY_ASSIGN_OR_RETURN(ConversionGroup group, contractConversion(15, dictionary));
    return db_->Migrate(tessaly::Context::Background(), group.Migration, group.Statements);
  }

  // A failed query is reported and yields no rows, so a comparison with expected rows fails too
  // instead of reading a missing result.
  Texts rows(const std::string& sql) {
    auto got = db_->Rows(sql);
    EXPECT_TRUE(got) << got.error().message();
    return got ? *got : Texts{};
  }

  schema::Catalog catalog_;
  std::unique_ptr<sqlitetest::Database> db_;
};

TEST_F(ContractCopyTest, AttachesEveryLink) {
  auto done = migrate();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(rows("SELECT id,qs_contract_id,qs_contract_position FROM qs_ty_co_lines ORDER BY id"),
            (Texts{{"1", "1", "0"}, {"2", "1", "1"}, {"3", "2", "0"}}));
  EXPECT_EQ(rows("SELECT id,qs_contract_id,qs_contract_position FROM qs_ty_te_lines ORDER BY id"),
            (Texts{{"1", "1", "0"}, {"2", "2", "0"}}));
  // The contract tables keep null text; the technician rows, converted by
  // default, make it empty.
  EXPECT_EQ(rows("SELECT DISTINCT CITY,I_NAME FROM qs_ty_contract,qs_ty_co_lines"),
            (Texts{{"NULL", "NULL"}}));
  EXPECT_EQ(rows("SELECT DISTINCT TECH FROM qs_ty_te_lines"), (Texts{{""}}));
  // The two indexes are made in different places: that of the lines with their table conversion,
  // that of the technician rows by the appended link SQL.
  EXPECT_EQ(rows("SELECT name FROM sqlite_master WHERE type='index' AND name LIKE '%by_contract' "
                 "ORDER BY name"),
            (Texts{{"qs_ty_co_lines_by_contract"}, {"qs_ty_te_lines_by_contract"}}));
}

TEST_F(ContractCopyTest, RefusesWhenALinkFindsNoChild) {
  // The row goes before the migration while its link stays in record_links. Two service lines and
  // two technician rows are then attached, 4 against 5 gathered links, and the whole migration
  // must report failure.
  ASSERT_TRUE(db_->Script("DELETE FROM CO_LINES WHERE id=3;"));
  auto done = migrate();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "attached 4 of 5 contract links, missing parent or detail");
}

}  // namespace
}  // namespace quillstone::conversion
