/*
 * Builds the conversion groups from a real catalog behaviour and inspects the records that come
 * back: entities, relation, statement names, migration names and SQL text. No database is opened,
 * so the SQL is checked only by searching it as text. The first test takes the joined group apart,
 * the second covers the narrower groups, the index-only migration and the refused versions, and
 * the third removes source tables to reach the errors of the order conversion. Exact names, counts
 * and order are pinned, so renaming a statement or reordering the members fails here first.
 */
#include "quillstone/tessalyqs/application/catalog_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/orders/order_services_conversion.h"
#include "quillstone/tessalyqs/reference/profiles.h"

namespace quillstone::tessalyqs {
namespace {

namespace dict = tessaly::dict;

// Each call builds a new reader and moves it into a new catalog, so the tests share no state. The
// checks are EXPECT because the ASSERT macros need a function that returns void.
std::shared_ptr<const CatalogBehavior> catalogBehavior() {
  auto reader = CatalogProfileReader({.Currency = "$"});
  EXPECT_TRUE(reader) << reader.error().message();
  auto catalog = NewCatalog(std::move(*reader));
  EXPECT_TRUE(catalog) << catalog.error().message();
  return *catalog;
}

// The result points into the vector passed in and holds only while that vector lives unchanged.
// The first match wins, and a name that is not there gives null.
const tessaly::store::Statement* statementNamed(const std::vector<tessaly::store::Statement>& all,
                                                std::string_view name) {
  auto found = std::ranges::find(all, name, &tessaly::store::Statement::Name);
  return found == all.end() ? nullptr : &*found;
}

// The group the application's first migration is made of: the catalog,
// the counters, the users and the orders with their lines, their
// statements in member order and one SQL text of the members'.
TEST(CatalogConversionTest, TheCatalogWithOrdersGroup) {
  // The catalog pointer is a temporary that ends with this statement; everything below reads the
  // group alone.
  auto group = CatalogWithOrdersConversion(*catalogBehavior(), 1);
  ASSERT_TRUE(group) << group.error().message();
  std::vector<std::pair<std::string, std::string>> entities;
  for (const dict::Entity& e : group->Entities) entities.emplace_back(e.name, e.table);
  // The list is compared whole, so the order of the members counts as well as their names and
  // tables.
  EXPECT_EQ(entities, (std::vector<std::pair<std::string, std::string>>{
                          {"CATALOG", "qs_ty_catalog"},
                          {"COUNTERS", "qs_ty_counters"},
                          {"SYSTEM", "qs_ty_system"},
                          {"ORDERS", "qs_ty_orders"},
                          {"OR_LINES", "qs_ty_or_lines"}}));
  ASSERT_EQ(group->Relations.size(), 1u);
  const dict::Relation& services = group->Relations[0];
  EXPECT_EQ(services.name, "order_services");
  EXPECT_EQ(services.from_keys, std::vector<std::string>{"id"});
  EXPECT_EQ(services.to, "OR_LINES");
  EXPECT_EQ(services.to_keys, std::vector<std::string>{"qs_order_id"});
  EXPECT_TRUE(services.many);
  EXPECT_EQ(services.missing, "blank");

  std::vector<std::string> names;
  for (const auto& s : group->Statements) names.push_back(s.Name);
  // Guards the iterator range of four taken next, which would otherwise run past the end of a
  // shorter list.
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
            (std::vector<std::string>{"qs.counter.find", "qs.catalog.number_occupied",
                                      "qs.catalog.profile", "qs.catalog.names"}));
  // The prefixes end in a dot, so "qs.catalog.convert." counts the conversion's own statements and
  // leaves out a read such as "qs.catalog.names".
  const auto prefixed = [&](std::string_view prefix) {
    return std::ranges::count_if(names, [&](const std::string& n) { return n.starts_with(prefix); });
  };
  EXPECT_EQ(prefixed("qs.catalog.convert."), 7);
  EXPECT_EQ(prefixed("qs.counters.convert."), 7);
  EXPECT_EQ(prefixed("qs.system.convert."), 7);
  EXPECT_EQ(prefixed("qs.orderlinks."), 7);
  EXPECT_NE(statementNamed(group->Statements, "qs.order.profile_owner"), nullptr);
  // The catalog's own reads go to the canonical tables.
  for (std::string_view name :
       {"qs.counter.find", "qs.catalog.number_occupied", "qs.catalog.profile", "qs.catalog.names"}) {
    // The search is case-sensitive: "FROM qs_ty_catalog" passes, while a read still going to "FROM
    // CATALOG" fails.
    const std::string& sql = statementNamed(group->Statements, name)->SQL.at("sqlite");
    EXPECT_EQ(sql.find("FROM CATALOG"), std::string::npos) << name;
    EXPECT_EQ(sql.find("FROM COUNTERS"), std::string::npos) << name;
    EXPECT_EQ(sql.find("FROM SYSTEM"), std::string::npos) << name;
  }

  EXPECT_EQ(group->Migration.Version, 1);
  EXPECT_EQ(group->Migration.Name, "QS Catalog profiles and Orders canonical copy v1");
  // This migration carries an Up step besides its SQL; the index migration in the next test has
  // none.
  EXPECT_TRUE(group->Migration.Up);
  const std::string& sql = group->Migration.SQL.at("sqlite");
  std::vector<std::size_t> at;
  for (std::string_view table :
       {"qs_ty_catalog", "qs_ty_counters", "qs_ty_system", "qs_ty_orders", "qs_ty_or_lines",
        "qs_ty_order_services_reconciliation"}) {
    // A table may be created with a quoted name and no space, or with a bare name and a space
    // before the parenthesis. Including the parenthesis keeps "qs_ty_orders" from matching a
    // longer name such as "qs_ty_orders_source".
    const std::size_t quoted = sql.find("CREATE TABLE \"" + std::string(table) + "\"(");
    at.push_back(quoted != std::string::npos ? quoted
                                             : sql.find("CREATE TABLE " + std::string(table) + " ("));
    EXPECT_NE(at.back(), std::string::npos) << table;
  }
  // The offsets must rise in the order listed, so the orders table is created before the lines
  // that refer to it.
  EXPECT_TRUE(std::ranges::is_sorted(at));
}

TEST(CatalogConversionTest, TheOtherGroupsAndTheIndexes) {
  const auto catalog = catalogBehavior();
  // Version 3 is passed while the expected names still end in "v1": that suffix is fixed text and
  // does not follow the version.
  auto profiles = CatalogWithProfilesConversion(*catalog, 3);
  ASSERT_TRUE(profiles) << profiles.error().message();
  EXPECT_EQ(profiles->Migration.Name, "QS Catalog counters and profiles canonical copy v1");
  EXPECT_EQ(profiles->Entities.size(), 3u);
  auto counters = CatalogWithCountersConversion(*catalog, 3);
  ASSERT_TRUE(counters) << counters.error().message();
  EXPECT_EQ(counters->Migration.Name, "QS Catalog and counters canonical copy v1");
  EXPECT_EQ(counters->Entities.size(), 2u);

  const dict::Entity entity = catalogCanonicalEntity(*catalog);
  EXPECT_EQ(entity.table, "qs_ty_catalog");
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(entity.search_keys.empty());
  for (const dict::SearchKey& key : entity.search_keys) {
    // Only the first part of a key is held to the upper-casing rule; later parts are not looked
    // at.
    EXPECT_EQ(key.parts.front().normalize, "quillstone.search-upper.v1") << key.name;
    EXPECT_EQ(key.tie_breaker, (std::vector<std::string>{"qs_physical_tie", "id"}));
    EXPECT_TRUE(key.indexed);
  }
  auto indexes = catalogSearchIndexMigration(*catalog, 2);
  ASSERT_TRUE(indexes) << indexes.error().message();
  EXPECT_EQ(indexes->Name, "QS Catalog search indexes v1");
  EXPECT_FALSE(indexes->Up);
  EXPECT_NE(indexes->SQL.at("sqlite").find("CREATE INDEX"), std::string::npos);

  // Zero is the nearest value that is not positive, so it tests the edge of the rule. Each builder
  // reports it in its own words, and the error may be read only once the result is known to hold
  // no value.
  auto index0 = catalogSearchIndexMigration(*catalog, 0);
  ASSERT_FALSE(index0);
  EXPECT_EQ(index0.error().message(), "Catalog index migration version must be positive");
  auto catalog0 = catalogConversion(*catalog, 0);
  ASSERT_FALSE(catalog0);
  EXPECT_EQ(catalog0.error().message(), "Catalog conversion version must be positive");
}

TEST(OrderServicesConversionTest, MissingTables) {
  for (std::string_view table : {"ORDERS", "OR_LINES"}) {
    // The structure is loaded again on each pass because the erase below changes it; otherwise the
    // second pass would lack both tables.
    auto catalog = schema::LoadRuntime();
    ASSERT_TRUE(catalog);
    std::erase_if(catalog->Tables, [&](const schema::Table& t) { return t.Name == table; });
    auto group = orderServicesConversionFrom(*catalog, 1);
    ASSERT_FALSE(group);
    EXPECT_EQ(group.error().message(), std::string(table) + " structure is missing");
  }
  auto group = OrderServicesConversion(4);
  ASSERT_TRUE(group) << group.error().message();
  EXPECT_EQ(group->Migration.Name, "QS Orders and services canonical copy v1");
  EXPECT_EQ(group->Migration.Version, 4);
  // The lines are the second entity, after the orders.
  const dict::Entity& lines = group->Entities.at(1);
  auto key = std::ranges::find(lines.search_keys, "by_order", &dict::SearchKey::name);
  // The iterator is dereferenced below, so a missing key has to stop the test here.
  ASSERT_NE(key, lines.search_keys.end());
  EXPECT_EQ(key->parts.size(), 2u);
  EXPECT_EQ(key->nulls, "last");
  EXPECT_TRUE(key->indexed);
  const std::string& sql = group->Migration.SQL.at("sqlite");
  // The link from a line to its order is a real foreign key, and a line position may be zero but
  // not negative.
  EXPECT_NE(sql.find("\"qs_order_id\" INTEGER REFERENCES \"qs_ty_orders\"(\"id\")"),
            std::string::npos);
  EXPECT_NE(sql.find("CHECK(\"qs_line_position\">=0)"), std::string::npos);
}

}  // namespace
}  // namespace quillstone::tessalyqs
