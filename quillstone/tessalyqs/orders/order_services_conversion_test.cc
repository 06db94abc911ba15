/*
 * Runs the order services conversion against a small SQL store and checks what it declares, what
 * it writes and what it refuses. SetUp builds the group, migrate fills a new database with jobs,
 * lines and the test's own links and applies the group to it, and rows then looks at the result.
 * The database stays open after a failed migration too, so a test can also check what was left
 * behind. Expected hashes are computed here from the links, not read from the migration's tables.
 */
#include "quillstone/tessalyqs/orders/order_services_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quillstone/conversion/sqlitetest/sqlitetest.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/reports/patched_writer_test_util.h"
#include "tessaly/base/hash.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {
namespace {

namespace sqlitetest = conversion::sqlitetest;
using tessaly::Context;
using Table = std::vector<std::vector<std::string>>;

std::string jsonOf(std::int64_t n) { return tessaly::value::NewInteger(n).MarshalJSON().value(); }

// What the migration must record of one link, computed here from the link
// itself.
std::string linkJSON(std::int64_t parent, std::int64_t child, std::int64_t position) {
  // The order is parent table, parent id, child table, child id, relation, position, with no
  // spaces. The text is hashed, so one byte more or less would change every expected digest.
  return "[\"ORDERS\"," + jsonOf(parent) + ",\"OR_LINES\"," + jsonOf(child) + ",\"services\"," +
         jsonOf(position) + "]";
}

// The group's migration on an earlier SQL store of `orders` jobs and
// `lines` service lines, whose record links the test gives.
class OrderServicesMigrationTest : public ::testing::Test {
 public:
  // A fatal failure here keeps the test body from running, so the tests can use group_ without
  // checking it.
  void SetUp() override {
    auto group = OrderServicesConversion(1);
    ASSERT_TRUE(group) << group.error().message();
    group_ = *std::move(group);
  }

  // Each call replaces db_ with a newly opened database, so nothing carries over from one run or
  // case to the next. Must come before rows, since db_ is null until then.
  tessaly::Status migrate(int orders, int lines, const std::string& links) {
    auto db = sqlitetest::Database::Open();
    if (!db) return std::unexpected(db.error());
    db_ = std::move(*db);
    auto catalog = schema::LoadRuntime();
    if (!catalog) return std::unexpected(catalog.error());
    // Both lookups can be dereferenced: SetUp has already built the group from the run-time
    // catalogue, which fails when either table is absent.
    const std::vector<schema::Table> earlier = {*catalog->Table("ORDERS"),
                                                *catalog->Table("OR_LINES")};
    TY_TRY(sqlitetest::CreateEarlierStore(*db_, earlier));
    // Fills version, created_at and updated_at, the columns between id and legacy_recno in both
    // inserts below.
    const std::string stamps = "1,'2024-03-01 10:15:00','2024-03-01 10:15:00',";
    // Without a key or constraint this table accepts links that contradict each other, so a
    // refusal has to come from the migration itself.
    std::string sql =
        "CREATE TABLE record_links(parent_table TEXT,parent_id INTEGER,child_table TEXT,"
        "child_id INTEGER,relation TEXT,position INTEGER);";
    for (int id = 1; id <= orders; ++id) {
      sql += "INSERT INTO ORDERS(id,version,created_at,updated_at,legacy_recno,WORK_ORDER) "
             "VALUES(" + std::to_string(id) + "," + stamps + std::to_string(id) + ",'W" +
             std::to_string(id) + "');";
    }
    for (int id = 1; id <= lines; ++id) {
      sql += "INSERT INTO OR_LINES(id,version,created_at,updated_at,legacy_recno,I_NAME) "
             "VALUES(" + std::to_string(id) + "," + stamps + std::to_string(id) + ",'LINE " +
             std::to_string(id) + "');";
    }
    TY_TRY(db_->Script(sql + links));
    // A copy, so that wrapping Up leaves group_ as built; otherwise a second call would wrap the
    // wrapper of the first.
    tessaly::store::Migration migration = group_.Migration;
    // Which snapshot pages the step reads, seen through a recording writer.
    pages_.clear();
    migration.Up = [this, step = group_.Migration.Up](const Context& ctx,
                                                       tessaly::store::Writer& writer) {
      testing::patchedWriter seen(writer);
      tessaly::Status done = step(ctx, seen);
      for (const std::string& query : seen.queried) {
        // The prefix is 21 characters long, so "qs.orderlinks.source 128" is kept as "128". The
        // pages are collected before the step's status is returned, hence also when it fails.
        if (query.starts_with("qs.orderlinks.source ")) pages_.push_back(query.substr(21));
      }
      return done;
    };
    return db_->Migrate(Context::Background(), migration, group_.Statements);
  }
  // A failed query marks the test as failed and gives an empty table, so callers can compare the
  // result without a check of their own.
  Table rows(std::string_view sql) {
    auto got = db_->Rows(sql);
    EXPECT_TRUE(got) << got.error().message();
    return got ? *got : Table{};
  }

  conversion::ConversionGroup group_;
  std::unique_ptr<sqlitetest::Database> db_;
  std::vector<std::string> pages_;
};

TEST_F(OrderServicesMigrationTest, DeclaresTheTablesOwnerColumnsAndRelation) {
  EXPECT_EQ(group_.Migration.Name, "QS Orders and services canonical copy v1");
  EXPECT_EQ(group_.Migration.Version, 1);
  ASSERT_EQ(group_.Entities.size(), 2u);
  EXPECT_EQ(group_.Entities[0].name, "ORDERS");
  EXPECT_EQ(group_.Entities[0].table, "qs_ty_orders");
  const tessaly::dict::Entity& lines = group_.Entities[1];
  EXPECT_EQ(lines.table, "qs_ty_or_lines");
  // Both columns are added by the conversion. They must allow null, as a line has neither owner
  // nor position until the membership step fills them.
  for (const char* name : {"qs_order_id", "qs_line_position"}) {
    auto field = std::ranges::find(lines.fields, name, &tessaly::dict::Field::name);
    ASSERT_NE(field, lines.fields.end()) << name;
    EXPECT_EQ(field->type, tessaly::value::Integer);
    EXPECT_EQ(field->column, name);
    EXPECT_EQ(field->blank, "null");
  }
  // Sorts lines by job and then by position; the id settles ties, so lines with equal parts still
  // come in a fixed order.
  auto key = std::ranges::find(lines.search_keys, "by_order", &tessaly::dict::SearchKey::name);
  ASSERT_NE(key, lines.search_keys.end());
  EXPECT_TRUE(key->indexed);
  ASSERT_EQ(key->parts.size(), 2u);
  EXPECT_EQ(key->parts[0].field, "qs_order_id");
  EXPECT_EQ(key->parts[1].field, "qs_line_position");
  EXPECT_EQ(key->tie_breaker, std::vector<std::string>{"id"});
  auto relation = std::ranges::find(group_.Relations, "order_services",
                                    &tessaly::dict::Relation::name);
  ASSERT_NE(relation, group_.Relations.end());
  EXPECT_EQ(relation->to_keys, std::vector<std::string>{"qs_order_id"});
  EXPECT_TRUE(relation->many);
  std::vector<std::string> names;
  for (const auto& statement : group_.Statements) {
    // The prefix limits the count to the membership step's statements, whatever others the group
    // carries.
    if (statement.Name.starts_with("qs.orderlinks.")) names.push_back(statement.Name);
  }
  EXPECT_EQ(names.size(), 7u);
}

TEST_F(OrderServicesMigrationTest, AttachesEveryLinkedLineAndProvesIt) {
  // Line i belongs to job 1 + i / 10 at position i % 10.
  std::string links = "INSERT INTO record_links VALUES";
  // One "id:hash" row per link in ascending line id. The hash of the whole text is compared with
  // the reconciliation row, so the order of the rows matters.
  std::string digest;
  for (int id = 1; id <= 300; ++id) {
    links += (id > 1 ? "," : "") + std::string("('ORDERS',") + std::to_string(1 + id / 10) +
             ",'OR_LINES'," + std::to_string(id) + ",'services'," + std::to_string(id % 10) + ")";
    digest += std::to_string(id) + ":" + tessaly::Sha256Hex(linkJSON(1 + id / 10, id, id % 10)) +
              "\n";
  }
  links += ";";
  Table first;
  // The second run starts again on a new database and must give the same provenance, cell for
  // cell.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(migrate(31, 300, links));
    EXPECT_EQ(pages_, (std::vector<std::string>{"0", "128", "256", "300"}));
    EXPECT_EQ(rows("SELECT count(*) FROM qs_ty_or_lines WHERE qs_order_id IS NULL"),
              Table{{"0"}});
    EXPECT_EQ(rows("SELECT qs_order_id,qs_line_position,I_NAME FROM qs_ty_or_lines WHERE id=123"),
              (Table{{"13", "3", "LINE 123"}}));
    const Table provenance = rows(
        "SELECT child_id,parent_id,position,source_sha256,CAST(source_json AS TEXT) FROM "
        "qs_ty_order_services_provenance ORDER BY child_id");
    ASSERT_EQ(provenance.size(), 300u);
    EXPECT_EQ(provenance[122][4], linkJSON(13, 123, 3));
    EXPECT_EQ(provenance[122][3], tessaly::Sha256Hex(linkJSON(13, 123, 3)));
    EXPECT_EQ(rows("SELECT rows,source_sha256,projection_policy FROM "
                   "qs_ty_order_services_reconciliation WHERE singleton=1"),
              (Table{{"300", tessaly::Sha256Hex(digest), "qs.order-services.explicit-links.v1"}}));
    if (run == 0) first = provenance;
    EXPECT_EQ(provenance, first);
  }
}

TEST_F(OrderServicesMigrationTest, StopsBeforeAnythingIsAppliedOnABadLink) {
  struct Case {
    std::string name, links, error;
  } cases[] = {
      {"a line of two jobs",
       "INSERT INTO record_links VALUES('ORDERS',1,'OR_LINES',1,'services',0),"
       "('ORDERS',2,'OR_LINES',1,'services',0);",
       "Order services have invalid or ambiguous memberships"},
      {"two lines at one position",
       "INSERT INTO record_links VALUES('ORDERS',1,'OR_LINES',1,'services',0),"
       "('ORDERS',1,'OR_LINES',2,'services',0);",
       "Order services have invalid or ambiguous memberships"},
      {"a line the copy lacks",
       "INSERT INTO record_links VALUES('ORDERS',1,'OR_LINES',1,'services',0),"
       "('ORDERS',1,'OR_LINES',7,'services',1);",
       "Order service 7 is missing or already attached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto migrated = migrate(2, 2, c.links);
    ASSERT_FALSE(migrated);
    EXPECT_EQ(migrated.error().message(), c.error);
    // The migration's one transaction leaves not even the copies behind.
    EXPECT_EQ(rows("SELECT count(*) FROM sqlite_master WHERE name LIKE 'qs_ty_%'"), Table{{"0"}});
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
