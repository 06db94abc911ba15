// The SQLite texts of the report-range statements, run on SQLite over a few
// rows of the tables they read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/conversion/sqlitetest/sqlitetest.h"
#include "quillstone/store/costing.h"
#include "quillstone/tessalyqs/reports/reports.h"
#include "quillstone/tessalyqs/workspace/natives_test_util.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)

// Runs one declared statement and gives its rows as text, one string per row with the columns
// joined by "|" and a NULL result shown as nothing between the bars.
std::vector<std::string> shown(tessaly::store::Writer& writer, std::string_view statement,
                               const std::vector<tessaly::value::Value>& args = {}) {
  auto rows = conversion::sqlitetest::RowTexts(writer, statement, args);
  // EXPECT rather than ASSERT, since an ASSERT returns without a value and so cannot stand in a
  // function that returns one. A failed query is reported with its statement and then compares as
  // an empty list.
  EXPECT_TRUE(rows) << statement << ": " << rows.error().message();
  return rows.value_or(std::vector<std::string>{});
}

TEST(ReportRangeStatementsTest, SQLiteTexts) {
  auto db = conversion::sqlitetest::Database::Open();
  ASSERT_TRUE(db) << db.error().message();
  // The rows carry the edge cases: a NULL ZIP, a voided order, a posted order with no balance, a
  // deleted catalog item, and a catalog item and sources without a row in their _source table.
  ASSERT_TRUE((*db)->Script(R"(
CREATE TABLE qs_ty_customer (id INTEGER PRIMARY KEY, ZIP TEXT, deleted_at TEXT);
CREATE TABLE qs_ty_orders (id INTEGER PRIMARY KEY, BILL_PHONE TEXT, POSTED INTEGER, VOIDED INTEGER,
  BALANCE INTEGER, WORK_DATE TEXT, ORDER_DATE TEXT, deleted_at TEXT);
CREATE TABLE qs_ty_catalog (id INTEGER PRIMARY KEY, ITEM_NAME TEXT, I_MATERIAL INTEGER,
  I_LABOR INTEGER, I_OTHER INTEGER, deleted_at TEXT);
CREATE TABLE qs_ty_catalog_source (id INTEGER PRIMARY KEY, legacy_recno INTEGER);
CREATE TABLE qs_ty_sources (id INTEGER PRIMARY KEY, ACCT_NAME TEXT, PUB_DATE TEXT, COST INTEGER,
  COPIES INTEGER, OVERHEAD INTEGER, deleted_at TEXT);
CREATE TABLE qs_ty_sources_source (id INTEGER PRIMARY KEY, legacy_recno INTEGER);
INSERT INTO qs_ty_customer VALUES (1, '94000', NULL), (2, NULL, NULL), (3, '10001', NULL);
INSERT INTO qs_ty_orders VALUES
  (1, '(415)555-0101', 0, 0, 0, '2024-03-02', '2024-03-01', NULL),
  (2, '(212)555-0101', 1, 0, 1250, '2024-01-05', '2023-12-30', NULL),
  (3, '(100)555-0101', 1, 0, 0, '2024-05-01', '2024-04-01', NULL),
  (4, '(999)555-0101', 1, 1, 500, '2024-02-01', '2024-02-01', NULL);
INSERT INTO qs_ty_catalog VALUES (1, 'b', 12500, NULL, 0, NULL), (2, 'B', 0, 5000, 0, NULL),
  (3, 'a', 0, 0, 0, '2024-01-01'), (4, NULL, 0, 0, 1, NULL);
INSERT INTO qs_ty_catalog_source VALUES (1, 9), (2, 1);
INSERT INTO qs_ty_sources VALUES (1, 'RADIO', '2024-01-01', 2500, 3, NULL, NULL),
  (2, 'PAPER', NULL, NULL, NULL, 7, NULL);
)"));
  auto writer = (*db)->Writer({reportCosts(), reportSources(), receivableRange(),
                               customerZipRange(), orderDates()});
  // SQLite's min() skips NULL, so the blank low end shows that the NULL ZIP of customer 2 counts
  // as an empty text, below '10001'.
  EXPECT_EQ(shown(*writer, "qs.report.zipRange"), (std::vector<std::string>{"|94000"}));
  // Orders 1 and 2 set the range. Order 3, posted with balance 0, would have lowered it to (100),
  // and the voided order 4 would have raised it to (999); unposted order 1 counts although its
  // balance is 0.
  EXPECT_EQ(shown(*writer, "qs.report.receivableRange"),
            (std::vector<std::string>{"(212)555-0101|(415)555-0101"}));
  // Lowest and highest WORK_DATE come first, then lowest and highest ORDER_DATE. The two pairs are
  // independent: order 2 gives both low ends and order 3 both high ends.
  EXPECT_EQ(shown(*writer, "qs.report.orderDates"),
            (std::vector<std::string>{"2024-01-05|2024-05-01|2023-12-30|2024-04-01"}));
  // Amounts are kept in ten-thousandths, so 12500 shows as 1.2500 and 1 as 0.0001, and a NULL
  // amount as zero. The unnamed item 4 stays in without a source row; the deleted 'a' does not.
  EXPECT_EQ(shown(*writer, "qs.report.costs"),
            (std::vector<std::string>{"|0.0000|0.0000|0.0001", "B|0.0000|0.5000|0.0000",
                                      "b|1.2500|0.0000|0.0000"}));
  // COST is in hundredths here, 2500 giving 25.00. NULL figures become zeros while a NULL PUB_DATE
  // stays blank, and both rows appear although qs_ty_sources_source is empty.
  EXPECT_EQ(shown(*writer, "qs.report.sources"),
            (std::vector<std::string>{"PAPER||0.00|0|7", "RADIO|2024-01-01|25.00|3|0"}));
}

// What a costing sheet prints of the orders it keeps: the header fields of
// the orders named, and their live lines in their order.
TEST(ReportRangeStatementsTest, CostingDetailsOfTheOrdersNamed) {
  auto db = conversion::sqlitetest::Database::Open();
  ASSERT_TRUE(db) << db.error().message();
  std::string orders = "CREATE TABLE qs_ty_orders (id INTEGER PRIMARY KEY";
  // Building the columns from the shared field list keeps this table in step with the fields that
  // a costing sheet reads.
  for (const std::string_view field : store::kCostingHeaderFields) {
    orders += ", " + std::string(field) +
              (field == "POSTED" || field == "ESTIMATE" ? " INTEGER" : " TEXT");
  }
  // The script opens by closing the CREATE TABLE begun above, so the leading comma is needed.
  ASSERT_TRUE((*db)->Script(orders + R"(, deleted_at TEXT);
CREATE TABLE qs_ty_or_lines (id INTEGER PRIMARY KEY, qs_order_id INTEGER, qs_line_position INTEGER,
  I_NAME TEXT, PRICE INTEGER, QUANTITY INTEGER, deleted_at TEXT);
INSERT INTO qs_ty_orders (id, WORK_ORDER, INVOICE_NO, POSTED, WORK_DATE, ZIP) VALUES
  (1, '10001', '', 0, '2024-03-02', '94000'), (2, '10002', '2001', 1, '2024-01-05', NULL),
  (3, '10003', '2002', 1, '2024-05-01', '10001');
INSERT INTO qs_ty_or_lines VALUES (1, 2, 2, 'RUG', 1250, 100, NULL), (2, 2, 1, 'SOFA', 9900, 200, NULL),
  (3, 2, 3, 'CHAIR', 500, 100, '2024-01-06'), (4, 1, 1, NULL, NULL, NULL, NULL),
  (5, 3, 1, 'STAIRS', 100, 100, NULL);
)"));
  // A costing sheet's statement gives each order's header fields after
  // what it selects the order by.
  tessaly::store::Statement headers{.Name = "headers"};
  std::string sql = "SELECT c.id";
  // The result types must stand in the order of the selected columns: the id first, then those
  // appended together with the SQL.
  headers.Results = {{.Type = tessaly::value::Integer}};
  addCostingHeaderColumns(sql, headers.Results);
  headers.SQL = {{"sqlite", sql + " FROM qs_ty_orders c WHERE c.id<3 ORDER BY c.id"}};
  auto writer = (*db)->Writer({headers, costingLines()});
  // The order numbers travel as one text argument holding a JSON array.
  const std::vector<tessaly::value::Value> named = {*tessaly::value::NewText("[2,1]")};
  EXPECT_EQ(shown(*writer, "headers"),
            (std::vector<std::string>{"1|10001||false|||2024-03-02||||||||||||||||94000|||",
                                      "2|10002|2001|true|||2024-01-05|||||||||||||||||||"}));
  EXPECT_EQ(shown(*writer, costingLines().Name, named),
            (std::vector<std::string>{"1|||", "2|SOFA|99.00|2.00", "2|RUG|12.50|1.00"}));
}

}  // namespace
}  // namespace quillstone::tessalyqs
