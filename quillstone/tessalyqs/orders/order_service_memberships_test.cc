#include "quillstone/tessalyqs/orders/order_service_memberships.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/conversion/sqlitetest/sqlitetest.h"
#include "tessaly/base/hash.h"

namespace quillstone::tessalyqs {
namespace {

using tessaly::Context;
using Table = std::vector<std::vector<std::string>>;

// The memberships attached on SQLite over service lines and the earlier
// store's record links, after the group's own step.
class OrderServiceMembershipsTest : public ::testing::Test {
 public:
  void SetUp() override {
    auto db = conversion::sqlitetest::Database::Open();
    ASSERT_TRUE(db) << db.error().message();
    db_ = std::move(*db);
    ASSERT_TRUE(db_->Script(
        "CREATE TABLE record_links(parent_table TEXT,parent_id INTEGER,child_table TEXT,"
        "child_id INTEGER,relation TEXT,position INTEGER);"
        "CREATE TABLE qs_ty_or_lines(id INTEGER PRIMARY KEY,qs_order_id INTEGER,"
        "qs_line_position INTEGER);"));
  }
  // Service lines 1 to `lines`, and `links`.
  void given(int lines, const std::string& links) {
    std::string sql;
    for (int id = 1; id <= lines; ++id) {
      sql += "INSERT INTO qs_ty_or_lines(id) VALUES(" + std::to_string(id) + ");";
    }
    ASSERT_TRUE(db_->Script(sql + links));
  }
  tessaly::Status migrate() {
    conversion::ConversionGroup group;
    group.Migration = {.Version = 1, .Name = "test", .SQL = {{"sqlite", "SELECT 1;"}}};
    group.Migration.Up = [this](const Context&, tessaly::store::Writer&) -> tessaly::Status {
      ++copies_;
      return {};
    };
    group = attachOrderServiceMemberships(std::move(group));
    return db_->Migrate(Context::Background(), group.Migration, group.Statements);
  }
  Table rows(std::string_view sql) {
    auto got = db_->Rows(sql);
    EXPECT_TRUE(got) << got.error().message();
    return got ? *got : Table{};
  }

  std::unique_ptr<conversion::sqlitetest::Database> db_;
  int copies_ = 0;
};

TEST_F(OrderServiceMembershipsTest, AttachesEveryLinkInBatches) {
  std::string links = "INSERT INTO record_links VALUES";
  for (int id = 1; id <= 300; ++id) {
    links += (id > 1 ? "," : "") + std::string("('ORDERS',") + std::to_string(1 + id / 10) +
             ",'OR_LINES'," + std::to_string(id) + ",'services'," + std::to_string(id % 10) + ")";
  }
  given(300, links + ";");
  ASSERT_TRUE(migrate());
  EXPECT_EQ(copies_, 1);
  EXPECT_EQ(rows("SELECT count(*) FROM qs_ty_or_lines WHERE qs_order_id IS NULL"), Table{{"0"}});
  EXPECT_EQ(rows("SELECT qs_order_id,qs_line_position FROM qs_ty_or_lines WHERE id=123"),
            (Table{{"13", "3"}}));
  EXPECT_EQ(rows("SELECT count(*) FROM qs_ty_order_services_provenance"), Table{{"300"}});
  const Table provenance =
      rows("SELECT child_id,source_sha256,CAST(source_json AS TEXT) FROM "
           "qs_ty_order_services_provenance ORDER BY child_id");
  std::string digest;
  for (const auto& row : provenance) {
    EXPECT_EQ(row[1], tessaly::Sha256Hex(row[2]));
    digest += row[0] + ":" + row[1] + "\n";
  }
  EXPECT_NE(provenance[0][2].find("\"ORDERS\""), std::string::npos);
  EXPECT_NE(provenance[0][2].find("\"services\""), std::string::npos);
  EXPECT_EQ(rows("SELECT singleton,rows,source_sha256,projection_policy FROM "
                 "qs_ty_order_services_reconciliation"),
            (Table{{"1", "300", tessaly::Sha256Hex(digest),
                    "qs.order-services.explicit-links.v1"}}));
}

TEST_F(OrderServiceMembershipsTest, AnEmptySnapshotStillReconciles) {
  given(2, "INSERT INTO record_links VALUES('ORDERS',1,'TE_LINES',1,'technicians',0);");
  ASSERT_TRUE(migrate());
  EXPECT_EQ(rows("SELECT singleton,rows,source_sha256 FROM qs_ty_order_services_reconciliation"),
            (Table{{"1", "0", tessaly::Sha256Hex("")}}));
}

TEST_F(OrderServiceMembershipsTest, RefusesAmbiguousOrAttachedLines) {
  struct Case {
    std::string name, links, setup, error;
  } cases[] = {
      {"two lines at one position",
       "INSERT INTO record_links VALUES('ORDERS',1,'OR_LINES',1,'services',0),"
       "('ORDERS',1,'OR_LINES',2,'services',0);",
       "", "Order services have invalid or ambiguous memberships"},
      {"a line of a contract",
       "INSERT INTO record_links VALUES('ORDERS',1,'OR_LINES',1,'services',0),"
       "('CONTRACT',4,'OR_LINES',2,'services',0);",
       "", "Order services have invalid or ambiguous memberships"},
      {"a line linked twice",
       "INSERT INTO record_links VALUES('ORDERS',1,'OR_LINES',1,'services',0),"
       "('ORDERS',2,'OR_LINES',1,'services',0);",
       "", "Order services have invalid or ambiguous memberships"},
      {"a line already attached",
       "INSERT INTO record_links VALUES('ORDERS',1,'OR_LINES',1,'services',0),"
       "('ORDERS',1,'OR_LINES',2,'services',1);",
       "UPDATE qs_ty_or_lines SET qs_order_id=9 WHERE id=2;",
       "Order service 2 is missing or already attached"},
      {"a missing line",
       "INSERT INTO record_links VALUES('ORDERS',1,'OR_LINES',7,'services',0);", "",
       "Order service 7 is missing or already attached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    given(2, c.links + c.setup);
    auto migrated = migrate();
    ASSERT_FALSE(migrated);
    EXPECT_EQ(migrated.error().message(), c.error);
    // The migration's transaction leaves nothing attached.
    EXPECT_EQ(rows("SELECT count(*) FROM qs_ty_or_lines WHERE qs_order_id=1"), Table{{"0"}});
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
