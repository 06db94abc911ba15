// The SQLite texts of the customer reads of order entry, run on SQLite over
// a few rows stored as the table conversions store them: decimals as their
// integer units, logicals as 0 and 1, dates as text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/conversion/sqlitetest/sqlitetest.h"
#include "quillstone/tessalyqs/orders/customer_reads.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;

std::vector<value::Value> texts(const std::vector<std::string>& args) {
  std::vector<value::Value> out;
  for (const std::string& arg : args) out.push_back(*value::NewText(arg));
  return out;
}

TEST(CustomerReadStatementsTest, SQLiteTexts) {
  auto db = conversion::sqlitetest::Database::Open();
  ASSERT_TRUE(db) << db.error().message();
  ASSERT_TRUE((*db)->Script(R"(
CREATE TABLE qs_ty_customer (id INTEGER PRIMARY KEY, PHONE TEXT, ACCT_NAME TEXT, deleted_at TEXT);
CREATE TABLE qs_ty_orders (id INTEGER PRIMARY KEY, WORK_ORDER TEXT, PHONE TEXT, BILL_PHONE TEXT,
  BILL_TO TEXT, WORK_DATE TEXT, DUE_DATE TEXT, POSTED INTEGER, VOIDED INTEGER, BALANCE INTEGER,
  INTEREST INTEGER, deleted_at TEXT);
CREATE TABLE qs_ty_or_lines (id INTEGER PRIMARY KEY, qs_order_id INTEGER, qs_line_position INTEGER,
  deleted_at TEXT);
CREATE TABLE qs_ty_service_basis (line_id INTEGER PRIMARY KEY, basis TEXT);
INSERT INTO qs_ty_customer VALUES
  (1, '(415)555-0101', 'ADAMS', NULL), (2, '(415)555-0101', 'ADAMSON', NULL),
  (3, '(415)555-0101', 'ADAMS', '2024-01-01'), (4, NULL, 'ADAMS', NULL),
  (5, '(212)555-0199', 'ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ', NULL);
INSERT INTO qs_ty_orders VALUES
  (1, '00012', '(415)555-0101', '', '', '2024-01-05', '2024-02-05', 1, 0, 1250, 75, NULL),
  (2, '00012', '(212)555-0199', '(415)555-0101', 'ADAMS  ', '2024-03-01', '2024-04-01',
   1, NULL, 4000, NULL, NULL),
  (3, '00012', '(415)555-0101', '', '', '2024-05-01', NULL, 1, 1, 900, 0, NULL),
  (4, '00012', '(415)555-0101', '', '', '2024-06-01', NULL, 0, 0, 0, 0, '2024-06-02'),
  (5, '00013', '(415)555-0101', '(415)555-0101', 'ADAMS', '2024-02-01', NULL,
   1, 0, 333, 10, NULL),
  (6, '00014', '(415)555-0101', '(415)555-0101', 'ADAMS', '2024-02-01', '2024-01-31',
   1, 0, -200, 0, NULL),
  (7, '00015', '(415)555-0101', '(415)555-0101', 'ADAMS', '2024-02-01', '2024-03-31',
   0, 0, 500, 0, NULL);
INSERT INTO qs_ty_or_lines VALUES
  (10, 2, 1, NULL), (11, 2, 0, NULL), (12, 2, 2, '2024-03-02'), (13, 1, 0, NULL);
INSERT INTO qs_ty_service_basis VALUES (11, '{"rate":"25"}');
)"));
  auto statements = OrderCustomerReadStatements();
  ASSERT_TRUE(statements) << statements.error().message();
  auto writer = (*db)->Writer(*statements);
  const struct {
    std::string statement;
    std::vector<value::Value> args;
    std::vector<std::string> want;
  } cases[] = {
      // The phone padded to 13 then the name padded to 35: live customers,
      // two at most; 49 characters can match nothing.
      {"qs.customer.form.prefix", texts({"(415)555-0101ADAMS"}), {"1", "2"}},
      {"qs.customer.form.prefix", texts({"(212)555-0199" + std::string(35, 'Z')}), {"5"}},
      {"qs.customer.form.prefix", texts({"(212)555-0199" + std::string(36, 'Z')}), {}},
      {"qs.customer.form.prefix", texts({"             ADAMS"}), {"4"}},
      // The latest live job of the number, not voided, with the phone as
      // its site or billing phone.
      {"qs.customer.history.order", texts({"00012", "(415)555-0101", "(415)555-0101"}), {"2"}},
      {"qs.customer.history.order", texts({"00012", "(212)555-0199", "(212)555-0199"}), {"2"}},
      {"qs.customer.history.order", texts({"00099", "(415)555-0101", "(415)555-0101"}), {}},
      // Live lines in position order, each with its stored basis if any.
      {"qs.customer.history.lines", {value::NewInteger(2)}, {"11|{\"rate\":\"25\"}", "10|"}},
      // Integer cents: the balances of posted, live, not voided jobs above 0
      // billed to the account, the interest, and what was due by the date.
      {"qs.customer.balance", texts({"2024-03-01", "(415)555-0101", "ADAMS"}), {"4333|10|333"}},
      {"qs.customer.balance", texts({"2024-04-01", "(415)555-0101", "ADAMS"}), {"4333|10|4333"}},
      {"qs.customer.balance", texts({"2024-04-01", "(415)555-0101", "adams"}), {"0|0|0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement + " " + (c.args.empty() ? "" : c.args.front().String()));
    auto rows = conversion::sqlitetest::RowTexts(*writer, c.statement, c.args);
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_EQ(*rows, c.want);
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
