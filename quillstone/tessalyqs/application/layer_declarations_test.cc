/*
 * Runs the SQL that the order layer declares, its migrations and named statements, against a
 * SQLite test database and compares the answers as text. The fixture opens the database before a
 * test body starts; a test then builds with script() the few tables and rows it needs, applies a
 * migration or an update, calls statements through exec() and query(), and reads tables back with
 * rows(). A migration has to run before the statements that use its tables. The last test needs no
 * database and looks at a dialog title alone.
 */
#include "quillstone/tessalyqs/application/layer_declarations.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quillstone/conversion/sqlitetest/sqlitetest.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
using tessaly::Context;
using Table = std::vector<std::vector<std::string>>;

class LayerStatementsTest : public ::testing::Test {
 protected:
  // A failed assertion here keeps GoogleTest from running the test body, so the helpers use db_
  // without testing it for null.
  void SetUp() override {
    auto db = conversion::sqlitetest::Database::Open();
    ASSERT_TRUE(db) << db.error().message();
    db_ = std::move(*db);
  }
  void script(std::string_view sql) {
    // The assertion below ends this helper, not the calling test, which goes on with whatever
    // tables exist.
    auto done = db_->Script(sql);
    ASSERT_TRUE(done) << done.error().message();
  }
  Table rows(std::string_view sql) {
    auto got = db_->Rows(sql);
    EXPECT_TRUE(got) << got.error().message();
    return got ? *got : Table{};
  }
  // The rows `name` answers for `args`, as texts.
  Table query(const std::vector<tessaly::store::Statement>& statements, std::string_view name,
              std::vector<value::Value> args) {
    auto writer = db_->Writer(statements);
    auto got = writer->Query(Context::Background(), name, args);
    EXPECT_TRUE(got) << got.error().message();
    Table out;
    // EXPECT_TRUE lets the function go on, so a failed result must be turned away before it is
    // dereferenced.
    if (!got) return out;
    while ((*got)->Next()) {
      std::vector<std::string> row;
      for (const value::Value& v : (*got)->Values()) row.push_back(v.IsNull() ? "NULL" : v.String());
      out.push_back(std::move(row));
    }
    // The loop shows just that Next() stopped; Err() tells whether it stopped on a failure, and
    // tests true when there is none.
    EXPECT_TRUE((*got)->Err());
    EXPECT_TRUE((*got)->Close());
    return out;
  }
  void exec(const std::vector<tessaly::store::Statement>& statements, std::string_view name,
            std::vector<value::Value> args) {
    auto writer = db_->Writer(statements);
    auto done = writer->Exec(Context::Background(), name, args);
    EXPECT_TRUE(done) << done.error().message();
  }

  std::unique_ptr<conversion::sqlitetest::Database> db_;
};

value::Value text(std::string_view s) { return *value::NewText(std::string(s)); }
value::Value integer(std::int64_t n) { return value::NewInteger(n); }

constexpr std::string_view kPlaceholder = "1970-01-01T00:00:00.000000Z";
constexpr std::string_view kParentStamp = "2024-05-01T10:00:00.000000Z";

// A child row keeps an independent legacy mark unless it was frozen with
// its deleted parent; one that already bears the parent's stamp moves a
// microsecond on.
TEST_F(LayerStatementsTest, FrozenMarksFollowTheParent) {
  // c.owner names a row of p, and c_source holds the legacy columns under the same id as the c
  // row. The call to frozenMarksUpdate names c and p but not c_source, so that name has to be the
  // child's with _source added.
  script(
      "CREATE TABLE p(id INTEGER PRIMARY KEY,deleted_at TEXT);"
      "CREATE TABLE c(id INTEGER PRIMARY KEY,deleted_at TEXT,owner INTEGER);"
      "CREATE TABLE c_source(id INTEGER PRIMARY KEY,deleted_at TEXT,legacy_deleted INTEGER,"
      "legacy_state TEXT);");
  // parent and child are the deleted_at values of p and c; source, deleted and state fill
  // deleted_at, legacy_deleted and legacy_state of c_source; want is the child's mark afterwards.
  struct Case {
    std::string name;
    std::string parent, child, source, state;
    int deleted;
    std::string want;
  } cases[] = {
      {"frozen with its parent", std::string(kParentStamp), std::string(kPlaceholder), "legacy",
       "frozen", 0, std::string(kParentStamp)},
      {"frozen but deleted itself", std::string(kParentStamp), std::string(kPlaceholder),
       "legacy", "frozen", 1, std::string(kPlaceholder)},
      {"an independent mark under a placeholder parent", std::string(kPlaceholder),
       std::string(kPlaceholder), "legacy", "free", 1, "1970-01-01T00:00:00.000001Z"},
      {"a live parent", "", std::string(kPlaceholder), "legacy", "frozen", 0,
       std::string(kPlaceholder)},
      {"a stamp of its own", std::string(kParentStamp), "2023-01-01T00:00:00.000000Z", "legacy",
       "frozen", 0, "2023-01-01T00:00:00.000000Z"},
      {"a source not marked legacy", std::string(kParentStamp), std::string(kPlaceholder),
       "2020-01-01 00:00:00", "frozen", 0, std::string(kPlaceholder)},
  };
  int id = 0;
  for (const Case& c : cases) {
    ++id;
    // An empty text stands for SQL NULL, as in the live parent case. Source and state are quoted
    // in the format string itself and so cannot be NULL.
    const auto quoted = [](const std::string& s) { return s.empty() ? "NULL" : "'" + s + "'"; };
    script(fmt::format("INSERT INTO p VALUES({0},{1});INSERT INTO c VALUES({0},{2},{0});"
                       "INSERT INTO c_source VALUES({0},'{3}',{4},'{5}');",
                       id, quoted(c.parent), quoted(c.child), c.source, c.deleted, c.state));
  }
  // One call updates the whole table, so a row must be judged by its own parent. The first child
  // takes 2024-05-01T10:00:00 because it is legacy, frozen and not deleted itself; with
  // legacy_deleted 1 the second keeps 1970. The third is independent but bears its parent's stamp,
  // and so becomes 1970-01-01T00:00:00.000001Z, which keeps the two marks apart.
  script(frozenMarksUpdate({"c", "p", "owner"}));
  // Counting starts over so that the ids match the insertion order above.
  id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rows(fmt::format("SELECT deleted_at FROM c WHERE id={}", ++id)), Table{{c.want}});
  }
}

// The customer links of the earlier store move into their own table, and
// the link statements replace and read them.
TEST_F(LayerStatementsTest, OrderCustomerLinks) {
  script(
      "CREATE TABLE qs_ty_customer(id INTEGER PRIMARY KEY);"
      "CREATE TABLE qs_ty_orders(id INTEGER PRIMARY KEY);"
      "INSERT INTO qs_ty_customer VALUES(1),(2),(3);INSERT INTO qs_ty_orders VALUES(10),(11);"
      "CREATE TABLE order_customers(order_id INTEGER,site_id INTEGER,billing_id INTEGER);"
      "INSERT INTO order_customers VALUES(10,1,2);");
  const tessaly::store::Migration migration = orderCustomerLinksMigration();
  EXPECT_EQ(migration.Version, 9);
  ASSERT_TRUE(db_->Migrate(Context::Background(), migration, {}));
  const auto statements = orderCustomerLinkStatements();
  EXPECT_EQ(query(statements, "qs.order.customers.links", {integer(10)}), (Table{{"1", "2"}}));
  // Order 10 already has the pair 1, 2 from the migration, and this call must replace it. The
  // final count shows that: orders 10 and 11 give two rows, where a plain insert would leave
  // three.
  exec(statements, "qs.order.customers.link", {integer(10), integer(3), integer(3)});
  exec(statements, "qs.order.customers.link", {integer(11), integer(1), integer(2)});
  EXPECT_EQ(query(statements, "qs.order.customers.links", {integer(10)}), (Table{{"3", "3"}}));
  EXPECT_EQ(rows("SELECT count(*) FROM qs_ty_order_customers"), Table{{"2"}});
}

// Customers matched by phone and name with trailing blanks cut, byte for
// byte; the exact match prefers the lowest record number.
TEST_F(LayerStatementsTest, CustomerMatches) {
  script(
      "CREATE TABLE qs_ty_customer(id INTEGER PRIMARY KEY,version INTEGER,deleted_at TEXT,"
      "qs_physical_tie INTEGER,PHONE TEXT,ACCT_NAME TEXT);"
      "INSERT INTO qs_ty_customer VALUES(1,1,NULL,9,'555-1234  ','ACME  '),"
      "(2,4,NULL,3,'555-1234','ACME'),(3,1,'x',1,'555-1234','ACME'),"
      "(4,1,NULL,NULL,'555-1234','ACME'),(5,1,NULL,2,'555-1234','Acme');");
  const auto statements = customerSaveStatements();
  const std::vector<value::Value> pair = {text("555-1234"), text("ACME")};
  // The second column is the row's version. Rows 3 and 5 drop out, the one for its deleted_at and
  // the other because Acme and ACME differ in their bytes.
  EXPECT_EQ(query(statements, "qs.contract.billingMatches", pair),
            (Table{{"1", "1"}, {"2", "4"}, {"4", "1"}}));
  // The record numbers of rows 1, 2 and 4 are 9, 3 and NULL, so row 2 wins. SQLite sorts NULL
  // first in ascending order, so row 4 would come out if a missing number counted as the lowest.
  EXPECT_EQ(query(statements, "qs.customer.save.exact", pair), Table{{"2"}});
}

// Reserved minutes and the estimate share one row per order; a new
// estimate clears the reservation.
TEST_F(LayerStatementsTest, Bookings) {
  script(
      "CREATE TABLE qs_ty_orders(id INTEGER PRIMARY KEY,WORK_DATE TEXT,SCHEDULER TEXT,"
      "deleted_at TEXT);INSERT INTO qs_ty_orders(id) VALUES(7);"
      "CREATE TABLE calendar_durations(order_id INTEGER,minutes INTEGER,estimate_minutes "
      "INTEGER,service_duration TEXT);");
  // Element 1 is the migration with version 20, as the list in the SideTables test shows; it is
  // applied here without its neighbours.
  ASSERT_TRUE(db_->Migrate(Context::Background(), sideTableMigrations()[1], {}));
  const auto statements = bookingStatements();
  exec(statements, "qs.booking.reserve", {integer(7), integer(90)});
  EXPECT_EQ(query(statements, "qs.booking.duration", {integer(7)}), Table{{"90"}});
  // The row now holds an estimate of 60 minutes, yet the duration query answers NULL and not 60:
  // it reports the reservation alone.
  exec(statements, "qs.booking.estimate", {integer(7), integer(60), text("1:00")});
  EXPECT_EQ(query(statements, "qs.booking.duration", {integer(7)}), Table{{"NULL"}});
  // Reserving again puts 30 beside the estimate; the reset then clears both estimate columns and
  // leaves the 30, in the single row that the last read finds.
  exec(statements, "qs.booking.reserve", {integer(7), integer(30)});
  exec(statements, "qs.booking.resetEstimate", {integer(7)});
  EXPECT_EQ(rows("SELECT minutes,estimate_minutes,service_duration FROM "
                 "qs_ty_calendar_durations"),
            (Table{{"30", "NULL", "NULL"}}));
}

// The side tables take over the earlier store's rows, and the posting and
// payment statements write them.
TEST_F(LayerStatementsTest, SideTables) {
  script(
      "CREATE TABLE qs_ty_orders(id INTEGER PRIMARY KEY,WORK_DATE TEXT,SCHEDULER TEXT,"
      "deleted_at TEXT);CREATE TABLE qs_ty_or_lines(id INTEGER PRIMARY KEY);"
      "CREATE TABLE qs_ty_catalog(id INTEGER PRIMARY KEY,ITEM_NAME TEXT,deleted_at TEXT);"
      "CREATE TABLE qs_ty_catalog_source(id INTEGER PRIMARY KEY);"
      "CREATE TABLE qs_ty_register(id INTEGER PRIMARY KEY);"
      "INSERT INTO qs_ty_orders(id) VALUES(1),(2);INSERT INTO qs_ty_or_lines VALUES(5);"
      "INSERT INTO qs_ty_catalog(id) VALUES(9);INSERT INTO qs_ty_register VALUES(3);"
      "CREATE TABLE inventory_bindings(line_id INTEGER,catalog_id INTEGER);"
      "INSERT INTO inventory_bindings VALUES(5,9);"
      "CREATE TABLE inventory_events(id INTEGER,order_id INTEGER,line_id INTEGER,catalog_id "
      "INTEGER,action TEXT,quantity INTEGER,field TEXT,before_value INTEGER,after_value "
      "INTEGER,actor TEXT,occurred_at TEXT);"
      "INSERT INTO inventory_events VALUES(1,1,5,9,'freeze',2,'FROZEN',0,2,'ann','2024-01-01');"
      "CREATE TABLE calendar_durations(order_id INTEGER,minutes INTEGER,estimate_minutes "
      "INTEGER,service_duration TEXT);"
      "CREATE TABLE order_postings(order_id INTEGER,operation TEXT,request_hash TEXT,actor "
      "TEXT,occurred_at TEXT,details TEXT);"
      "INSERT INTO order_postings VALUES(1,'op1','h','ann','2024-01-02','{}');"
      "CREATE TABLE invoice_events(operation TEXT,order_id INTEGER,action TEXT,replacement_id "
      "INTEGER,receipt_id INTEGER,request_hash TEXT,actor TEXT,occurred_at TEXT,details TEXT);"
      "INSERT INTO invoice_events VALUES('b',1,'void',NULL,NULL,'h','ann','2024-01-03','{}'),"
      "('a',1,'reinstate',2,3,'h','ann','2024-01-04','{}');"
      "CREATE TABLE order_payments(operation TEXT,order_id INTEGER,receipt_id INTEGER,"
      "request_hash TEXT,actor TEXT,occurred_at TEXT,details TEXT);");
  std::vector<tessaly::store::Migration> migrations = sideTableMigrations();
  // The lists are joined in the order in which the application definition appends them, and
  // together their versions must run from 19 to 23 without a gap.
  for (tessaly::store::Migration& m : invoiceEventMigrations()) migrations.push_back(std::move(m));
  std::vector<std::int64_t> versions;
  for (const tessaly::store::Migration& migration : migrations) {
    versions.push_back(migration.Version);
    auto done = db_->Migrate(Context::Background(), migration, {});
    ASSERT_TRUE(done) << migration.Name << ": " << done.error().message();
  }
  EXPECT_EQ(versions, (std::vector<std::int64_t>{19, 20, 21, 22, 23}));
  EXPECT_EQ(rows("SELECT line_id,catalog_id FROM qs_ty_inventory_bindings"), (Table{{"5", "9"}}));
  EXPECT_EQ(rows("SELECT action,field FROM qs_ty_inventory_events"),
            (Table{{"freeze", "FROZEN"}}));
  // b was inserted before a, so reading by rowid shows that the copy keeps the order of the
  // earlier rows and does not sort by operation.
  EXPECT_EQ(rows("SELECT operation FROM qs_ty_invoice_events ORDER BY rowid"),
            (Table{{"b"}, {"a"}}));
  const auto statements = postingStatements();
  exec(statements, "qs.invoice.post",
       {integer(2), text("op2"), text("h2"), text("bob"), text("{}")});
  exec(statements, "qs.payment.record",
       {text("pay1"), integer(2), integer(3), text("h3"), text("bob"), text("{}")});
  EXPECT_EQ(rows("SELECT order_id,operation FROM qs_ty_order_postings ORDER BY order_id"),
            (Table{{"1", "op1"}, {"2", "op2"}}));
  EXPECT_EQ(rows("SELECT operation,receipt_id FROM qs_ty_order_payments"),
            (Table{{"pay1", "3"}}));
  // A movement of another kind is refused.
  EXPECT_FALSE(db_->Script(
      "INSERT INTO qs_ty_inventory_events(order_id,line_id,catalog_id,action,quantity,field,"
      "before_value,after_value,actor) VALUES(1,5,9,'steal',1,'FROZEN',0,1,'x')"));
}

TEST(LayerDialogsTest, TheCompanyGroupTitleHasAnEnDash) {
  const tessaly::dict::Dialog company = orderCompanyDialog();
  ASSERT_EQ(company.groups.size(), 1u);
  // size() counts bytes. The en dash takes three in UTF-8, so a plain hyphen in its place would
  // give 54.
  EXPECT_EQ(company.groups[0].title.size(), 56u);
  // The literal is split because a hex escape takes in as many hex digits as follow it; without
  // the break the two nines would become part of the last escape.
  EXPECT_NE(company.groups[0].title.find("01\xE2\x80\x93" "99"), std::string::npos);
}

}  // namespace
}  // namespace quillstone::tessalyqs
