/*
 * Checks the report natives against a copy of the DBF tables: which plans bind, which rows
 * listings, date spans and costing sheets give, and when a run is refused. A test hands its plans
 * to openWith, which declares their statements and binds the natives, then inserts orders and
 * lines and compares the results with rows worked out by hand or filtered from the unwindowed
 * listing. Fixtures that need exact table contents rewrite the raw tables before the store opens.
 * The range cases also run through the SQL statements, holding both forms to one expected text. In
 * a listing row, columns 0 and 1 are id and version, so the first field is column 2.
 */
#include "quillstone/tessalyqs/workspace/reports.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <typeindex>
#include <vector>

#include "quillstone/conversion/sqlitetest/sqlitetest.h"
#include "quillstone/store/costing.h"
#include "quillstone/tessalyqs/reports/reports.h"
#include "quillstone/tessalyqs/workspace/natives_test_util.h"
#include "quillstone/tessalyqs/workspace/raw_tables_test_util.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/value/testing.h"
#include "xbase/env.h"
#include "xbase/table.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
namespace store = tessaly::store;
using namespace testing;  // NOLINT(google-build-using-namespace)

// A plan over `dataset` with `fields` declared of `kinds`.
ReportPlan plan(std::string id, std::string dataset,
                std::vector<std::pair<std::string, value::Kind>> fields, std::string scope = "") {
  // Results starts with the two integers for id and version, which have no counterpart in Fields.
  // The id is copied rather than moved because it is needed twice, as ID and as the tail of the
  // statement name: LIST gives qs.report.LIST.
  ReportPlan out{.Scope = std::move(scope),
                 .Dataset = std::move(dataset),
                 .ID = id,
                 .Statement = "qs.report." + id,
                 .Results = {{.Type = value::Integer}, {.Type = value::Integer}}};
  // Fields and Results grow together, so Results stays two longer than Fields; a plan of three
  // fields declares five columns. A decimal field is declared with two places and the other kinds
  // with scale 0.
  for (auto& [name, kind] : fields) {
    out.Fields.push_back(name);
    out.Results.push_back({.Type = kind, .Scale = kind == value::Decimal ? 2 : 0});
  }
  return out;
}

// Fill plans before the natives are bound, because the plans are read at binding. Plans() returns
// a copy, so the binder cannot change the list held here.
struct FixedPlans : ReportPlans {
  std::vector<ReportPlan> plans;
  std::vector<ReportPlan> Plans() const override { return plans; }
};

// The statement that declares the results of `p`.
store::Statement declared(const ReportPlan& p) {
  return {.Name = p.Statement, .Results = p.Results};
}

// The row of the record `id` among `rows`; empty when there is none.
std::vector<value::Value> rowOf(const Rows& rows, std::int64_t id) {
  // Column 0 holds the id in the rows searched, so a row must have at least one column. A missing
  // record gives an empty vector, which lets a test check absence with empty() and makes a
  // comparison with an expected row fail normally instead of reading past the end.
  auto found = std::ranges::find(rows, integer(id), [](const auto& row) { return row[0]; });
  return found == rows.end() ? std::vector<value::Value>{} : *found;
}

// Four plans cover the cases of binding: an empty scope and "costing" each get a source native,
// "document" gets none, and the plan named costs collides with a fixed listing.
TEST(ReportBindingTest, PlansBindByScopeAndReplaceFixedNatives) {
  tessaly::store::zarerid::Statements out;
  FixedPlans plans;
  plans.plans = {plan("LIST", "ORDERS", {}),
                 plan("ORDERS_COSTING_WORK_DATE", "ORDERS", {}, "costing"),
                 plan("DOC", "ORDERS", {}, "document"), plan("costs", "CATALOG", {})};
  zareridReports(out, "/nowhere", nullptr);
  // The signature of a read native is the same whether it is fixed or made from a plan, so the
  // type of the stored callable is what tells them apart. It is noted here, after a binding
  // without plans, and compared after the second binding into the same table.
  const std::type_index fixed = out.Reads.at("qs.report.costs").target_type();
  zareridReports(out, "/nowhere", &plans);
  EXPECT_TRUE(out.Reads.contains("qs.report.LIST"));
  EXPECT_TRUE(out.Reads.contains("qs.report.ORDERS_COSTING_WORK_DATE"));
  EXPECT_FALSE(out.Reads.contains("qs.report.DOC"));
  // The plan's source replaced the listing of the same name.
  EXPECT_NE(std::type_index(out.Reads.at("qs.report.costs").target_type()), fixed);
}

// Base of the tests that run report statements. Call openWith once the raw tables are as wanted,
// then use order, line and technician to add records within the open transaction.
class ReportsTest : public NativesTest {
 public:
  // Opens the copy with the fixed report statements and `plans`.
  void openWith(std::vector<ReportPlan> plans) {
    // Stored in the member first: the loop below reads the plans from there, and the binding
    // callback passes its address to zareridReports, so it must hold the final list before open
    // runs.
    plans_.plans = std::move(plans);
    std::vector<store::Statement> statements = {
        reads("qs.statement.qs_ty_customer",
              {value::Integer, value::Text, value::Text, value::Bool, value::Text, value::Text,
               value::Text, value::Text, value::Text, value::Text, value::Text}),
        reads("qs.statement.qs_ty_customer.account",
              {value::Integer, value::Text, value::Text, value::Bool, value::Text, value::Text,
               value::Text, value::Text, value::Text, value::Text, value::Text}),
        reads("qs.report.orderDates", {value::Text, value::Text, value::Text, value::Text}),
        reads("qs.report.receivableRange", {value::Text, value::Text}),
        reads("qs.report.zipRange", {value::Text, value::Text}),
    };
    // An item name followed by three decimals of four places. The Listings test reads them as the
    // material, labour and other cost, in that order.
    store::Statement costs = reads("qs.report.costs", {value::Text});
    for (int i = 0; i < 3; ++i) costs.Results.push_back({.Type = value::Decimal, .Scale = 4});
    statements.push_back(costs);
    for (const ReportPlan& p : plans_.plans) {
      statements.push_back(declared(p));
      // A window gives the same columns as its plan, so it is declared with the plan's own
      // results. KeyStatement is declared only when the window names one; an empty name means the
      // window has no range by text.
      for (const ReportWindow& window : p.Windows) {
        statements.push_back({.Name = window.Statement, .Results = p.Results});
        if (!window.KeyStatement.empty()) {
          statements.push_back({.Name = window.KeyStatement, .Results = p.Results});
        }
      }
    }
    open(statements, [this](tessaly::store::zarerid::Statements& out) {
      zareridReports(out, copy_.path(), &plans_);
    });
  }

  std::int64_t order(std::string_view number, std::string_view day,
                     tessaly::record::ValueMap more = {}) {
    // The number and day passed as arguments win over entries of the same name in `more`. Other
    // fields, such as ORDER_DATE or COMPANY_ID, are taken from `more`; those not given are left to
    // insert.
    more["WORK_ORDER"] = text(number);
    more["WORK_DATE"] = date(day);
    return insert("ORDERS", more);
  }
  std::int64_t line(std::int64_t owner, std::int64_t position, std::string_view name,
                    tessaly::record::ValueMap more = {}) {
    // The job number and day are copied from the stored order, so the line matches its owner both
    // by that pair and by qs_order_id. The two can point to different orders: when two orders
    // share number and day, the pair fits both, which LineRowsTakeTheFirstLiveOrderAsParent relies
    // on.
    const tessaly::record::Record job = get("ORDERS", owner);
    more["LINE_OF"] = job.Values->at("WORK_ORDER");
    more["I_DATE"] = job.Values->at("WORK_DATE");
    more["I_NAME"] = text(name);
    more["qs_order_id"] = integer(owner);
    more["qs_line_position"] = integer(position);
    return insert("OR_LINES", more);
  }
  std::int64_t technician(std::int64_t owner, std::string_view tech) {
    // Like line, this takes the job number and day from the stored order. The position is fixed at
    // 0, so a second call for the same order would repeat that position.
    const tessaly::record::Record job = get("ORDERS", owner);
    return insert("TE_LINES", {{"TECH_OF", job.Values->at("WORK_ORDER")},
                               {"T_DATE", job.Values->at("WORK_DATE")},
                               {"TECH", text(tech)},
                               {"qs_order_id", integer(owner)},
                               {"qs_tech_position", integer(0)}});
  }

  FixedPlans plans_;
};

// Covers one row with a field of each prefix, the leaving out of a deleted order, and the errors
// for a wrong kind, a missing field and an argument too many.
TEST_F(ReportsTest, OrderRows) {
  openWith({plan("ORDER_LIST", "ORDERS",
                 {{"WORK_ORDER", value::Text},
                  {"R.COMPANY", value::Text},
                  {"R.SLOT", value::Text},
                  {"O.FOUND", value::Bool},
                  {"O.WORK_ORDER", value::Text},
                  {"S1.I_NAME", value::Text},
                  {"S2.I_NAME", value::Text},
                  {"T1.TECH", value::Text},
                  {"T2.TECH", value::Text},
                  {"X.ANY", value::Integer}}),
            plan("DATE_AS_TEXT", "ORDERS", {{"WORK_DATE", value::Text}}),
            plan("NO_FIELD", "ORDERS", {{"NOPE", value::Text}})});
  const std::int64_t job =
      order("95001", "2031-01-05", {{"COMPANY_ID", text("03")}, {"WORK_TIME", text("9-12")}});
  line(job, 0, "RUG CLEANING");
  technician(job, "KIM");
  const std::int64_t gone = order("95009", "2031-01-06");
  softDelete("ORDERS", gone);

  auto rows = query("qs.report.ORDER_LIST", {});
  ASSERT_TRUE(rows) << failure(rows);
  // Two orders are added and one of them is deleted, so the listing gains one row: 985 - 13 = 972
  // before, 973 now. A change to the table copy the tests use changes the first two numbers.
  EXPECT_EQ(rows->size(), 985u - 13u + 1u);
  EXPECT_EQ(rows->front()[0], integer(1));
  // COMPANY_ID "03" comes back as R.COMPANY and WORK_TIME "9-12" as R.SLOT. An order row has no
  // parent, so O.FOUND is false and O.WORK_ORDER null. With one line and one technician, the S2
  // and T2 columns are null. The unknown prefix X gives a null of the declared kind rather than an
  // error, unlike an unprefixed name the table lacks.
  EXPECT_EQ(rowOf(*rows, job),
            (std::vector<value::Value>{integer(job), integer(get("ORDERS", job).Version),
                                       text("95001"), text("03"), text("9-12"), boolean(false),
                                       nullText(), text("RUG CLEANING"), nullText(), text("KIM"),
                                       nullText(), nullInteger()}));
  EXPECT_TRUE(rowOf(*rows, gone).empty());
  // The kind declared in the plan must match the field's own kind; a date is not turned into text.
  // The refusal names the report and the column, so its wording depends on the plan's ID.
  EXPECT_EQ(failure(query("qs.report.DATE_AS_TEXT", {})),
            std::string(kSchema) + ": report DATE_AS_TEXT column WORK_DATE expects text, got date");
  EXPECT_EQ(failure(query("qs.report.NO_FIELD", {})),
            std::string(kSchema) + ": missing ORDERS.NOPE");
  EXPECT_EQ(failure(query("qs.report.ORDER_LIST", {integer(1)})), kUnknown);
}

// A streamed plan gives, in a read snapshot, the rows its listing gives:
// the orders with their lines' and company's columns, and the service
// lines, more than one batch of them, with their parents'; and the same
// refusal of a field the table lacks.
TEST_F(ReportsTest, AStreamedPlanGivesTheRowsOfItsListing) {
  const std::vector<std::pair<std::string, value::Kind>> orders = {
      {"WORK_ORDER", value::Text}, {"R.COMPANY", value::Text}, {"R.SLOT", value::Text},
      {"O.FOUND", value::Bool},    {"S1.I_NAME", value::Text}, {"S2.I_NAME", value::Text},
      {"T1.TECH", value::Text}};
  const std::vector<std::pair<std::string, value::Kind>> lines = {
      {"I_NAME", value::Text}, {"O.FOUND", value::Bool}, {"O.WORK_ORDER", value::Text}};
  // Both the ID and the statement name get a suffix, so the streamed copy binds beside its
  // listing. With the same name the later binding would replace the earlier, and the test would
  // compare a native with itself.
  const auto streamed = [](ReportPlan p) {
    p.ID += "_STREAMED";
    p.Statement += "_STREAMED";
    p.Streamed = true;
    return p;
  };
  const ReportPlan listed[] = {plan("ORDER_LIST", "ORDERS", orders),
                               plan("LINE_LIST", "OR_LINES", lines),
                               plan("NO_FIELD", "ORDERS", {{"NOPE", value::Text}})};
  std::vector<ReportPlan> plans(std::begin(listed), std::end(listed));
  for (const ReportPlan& p : listed) plans.push_back(streamed(p));
  openWith(plans);
  const std::int64_t job = order("95001", "2031-01-05", {{"COMPANY_ID", text("03")}});
  line(job, 0, "RUG CLEANING");
  line(job, 1, "DRAPES");
  technician(job, "KIM");
  softDelete("ORDERS", order("95009", "2031-01-06"));
  // The rows must be committed before the snapshot below is opened, since it is a separate
  // transaction and would not see uncommitted inserts.
  commit();
  (void)tx_->Rollback();

  auto read = db_->Begin(tessaly::Context::Background(), store::TxMode::ReadSnapshot,
                         {.Actor = "test"});
  ASSERT_TRUE(read) << read.error().message();
  for (const ReportPlan& p : listed) {
    SCOPED_TRACE(p.ID);
    const auto rows = queryRows(**read, p.Statement, {});
    const auto given = queryRows(**read, p.Statement + "_STREAMED", {});
    // For NO_FIELD both sides fail, and their messages can be equal because a missing field is
    // reported by table and field, not by report ID. A kind mismatch would name the ID, which
    // differs by the suffix here, so such a plan could not be added to this list as it stands.
    EXPECT_EQ(failure(given), failure(rows));
    // Rows are compared only when both reads succeed. The check for a non-empty listing keeps two
    // empty results from passing as agreement.
    if (rows && given) {
      EXPECT_EQ(*given, *rows);
      EXPECT_FALSE(rows->empty());
    }
  }
  EXPECT_EQ(failure(queryRows(**read, "qs.report.ORDER_LIST_STREAMED", {integer(1)})), kUnknown);
  (void)(*read)->Rollback();
  // The fixture's own transaction was rolled back above, so a new one is begun before the test
  // ends.
  begin();
}

// A span of work dates, one of entry (invoice) dates, one of order dates
// (the booking list's) and one of service-line days each give the rows of
// their days, read through that date's order; a line of the span keeps
// the parent it has among every row.
TEST_F(ReportsTest, DateSpansGiveTheRowsOfTheirDays) {
  const std::vector<std::pair<std::string, value::Kind>> fields = {{"WORK_ORDER", value::Text},
                                                                   {"WORK_DATE", value::Date},
                                                                   {"INV_DATE", value::Date},
                                                                   {"ORDER_DATE", value::Date}};
  // The name is built from the plan's ID and the date field, which keeps the two windows of
  // DAY_LIST apart. Order names the index by that date through which the span is read.
  const auto window = [](const std::string& id, const std::string& field, std::string order) {
    return ReportWindow{
        .Statement = "qs.report." + id + ".window." + field, .Field = field, .Order = order};
  };
  ReportPlan listing = plan("DAY_LIST", "ORDERS", fields);
  listing.Windows = {window("DAY_LIST", "WORK_DATE", "by_WORK_DATE"),
                     window("DAY_LIST", "INV_DATE", "by_INV_DATE")};
  ReportPlan booking = plan("BOOK_LIST", "ORDERS", fields);
  booking.Windows = {window("BOOK_LIST", "ORDER_DATE", "by_ORDER_DATE")};
  ReportPlan lines = plan("LINE_DAYS", "OR_LINES",
                          {{"I_NAME", value::Text},
                           {"I_DATE", value::Date},
                           {"O.FOUND", value::Bool},
                           {"O.COMPANY_ID", value::Text}});
  lines.Windows = {window("LINE_DAYS", "I_DATE", "by_I_DATE")};
  openWith({listing, booking, lines});
  // Record order differs from each date's order; one job of the spans is
  // deleted.
  order("96003", "2031-02-03", {{"INV_DATE", date("2031-02-01")}, {"ORDER_DATE", date("2031-02-02")}});
  order("96001", "2031-02-01", {{"INV_DATE", date("2031-02-02")}, {"ORDER_DATE", date("2031-02-03")}});
  const std::int64_t second =
      order("96002", "2031-02-02",
            {{"INV_DATE", date("2031-02-03")}, {"ORDER_DATE", date("2031-02-01")}});
  const std::int64_t fourth =
      order("96004", "2031-02-02",
            {{"INV_DATE", date("2031-02-02")}, {"ORDER_DATE", date("2031-02-02")},
             {"COMPANY_ID", text("04")}});
  // This order has the middle day in its three date fields, so it would raise the one-day counts
  // of the order windows if deleted orders were let through.
  softDelete("ORDERS", order("96005", "2031-02-02",
                             {{"INV_DATE", date("2031-02-02")}, {"ORDER_DATE", date("2031-02-02")}}));
  // The lines' days in another record order; the first line's parent is
  // the first order of its job and day, the second's the one it is on.
  const std::int64_t again = order("96004", "2031-02-02", {{"COMPANY_ID", text("05")}});
  line(fourth, 0, "TILE");
  line(again, 0, "GROUT");
  line(second, 0, "WAX");
  line(order("96006", "2031-02-03"), 0, "SEAL");
  line(order("96007", "2031-02-01"), 0, "MOP");
  commit();

  struct spans {
    std::string window, every;
    std::size_t column;  // of the window's date
    std::size_t one, three;  // the rows of 2031-02-02, and of the first to the third
  };
  // Each entry gives a window, its plain listing, the date's column, and the rows expected for the
  // middle day and for the three days. For work dates the middle day has 96002 and two orders
  // numbered 96004, so 3; orders 96001, 96003, 96006 and 96007 at the outer days make 7. The
  // orders added later have no entry or order date, so those windows stay at 2 and 4.
  for (const spans& w : {spans{listing.Windows[0].Statement, listing.Statement, 3, 3, 7},
                         spans{listing.Windows[1].Statement, listing.Statement, 4, 2, 4},
                         spans{booking.Windows[0].Statement, booking.Statement, 5, 2, 4},
                         spans{lines.Windows[0].Statement, lines.Statement, 3, 3, 5}}) {
    auto all = query(w.every, {});
    ASSERT_TRUE(all) << failure(all);
    struct span {
      std::string from, to;
      std::size_t rows;
    };
    // Besides one day and three days, a span after the last order and one whose first day lies
    // after its last are tried. Both must give no rows and no error.
    for (const span& c : {span{"2031-02-02", "2031-02-02", w.one},
                          span{"2031-02-01", "2031-02-03", w.three},
                          span{"2031-02-04", "2031-02-09", 0},
                          span{"2031-02-03", "2031-02-01", 0}}) {
      SCOPED_TRACE(w.window + ": " + c.from + " to " + c.to);
      Rows want;
      // The expected rows are filtered from the full listing, so they keep its order. The span
      // must therefore give rows in listing order even though it reads them through a date index.
      // Comparing the dates as text works because year, month and day are written in that order
      // with fixed widths.
      for (const auto& row : *all) {
        const std::string day = row[w.column].String();
        if (day >= c.from && day <= c.to) want.push_back(row);
      }
      auto got = query(w.window, {text(c.from), text(c.to)});
      ASSERT_TRUE(got) << failure(got);
      EXPECT_EQ(*got, want);
      EXPECT_EQ(got->size(), c.rows);
    }
    EXPECT_EQ(failure(query(w.window, {text("2031-02-02")})), kUnknown);
  }
}

// A span of work dates within a range of billing names gives the span's
// rows of the range as a legacy range keeps them (at or above the lowest
// name, at or below the highest or beginning with it), read through the
// order by billing name: one customer's whole history reads about that
// customer's orders, not the table's, while the span alone reads every
// order of its days.
TEST_F(ReportsTest, ASpanWithinARangeOfNamesReadsTheRangesOrders) {
  ReportPlan history =
      plan("HISTORY", "ORDERS",
           {{"WORK_ORDER", value::Text}, {"BILL_TO", value::Text}, {"WORK_DATE", value::Date}});
  history.Windows = {{.Statement = "qs.report.HISTORY.window.WORK_DATE",
                      .Field = "WORK_DATE",
                      .Order = "by_WORK_DATE",
                      .KeyStatement = "qs.report.HISTORY.window.WORK_DATE.BILL_TO",
                      .KeyField = "BILL_TO",
                      .KeyOrder = "by_BILL_TO"}};
  openWith({history});
  // The counter rowsRead belongs to the DBF database type and not to the store interface, hence
  // the cast. The check stops the test here instead of letting it dereference null later.
  const auto* db = dynamic_cast<const store::zarerid::database*>(db_.get());
  ASSERT_NE(db, nullptr);
  // Names about the customer's, in another record order than the names':
  // one that begins with the customer's name, one just below and one just
  // above it, one with a character outside ASCII; one of the customer's
  // orders is deleted.
  const std::vector<std::pair<std::string, std::string>> billed = {
      {"QUILLFORD HOMES", "2019-03-04"}, {"QUILLFORC", "2024-05-01"},
      {"QUILLFORD HOMES", "2031-02-02"}, {"QUILLFORD HOMES LTD", "2026-07-08"},
      {"QUILLFORE", "2026-07-08"},       {"QUILLFORD HOMES", "2026-07-08"},
      {"QUILLFORD HOMÉS", "2027-01-01"}, {"QUILLFORD HOMES", "2001-12-31"},
  };
  // The orders get the numbers 97100 to 97107 in the sequence of the list, so record order differs
  // from name order and a result left in index order would show.
  for (std::size_t i = 0; i < billed.size(); ++i) {
    order(fmt::format("9710{}", i), billed[i].second, {{"BILL_TO", text(billed[i].first)}});
  }
  softDelete("ORDERS", order("97109", "2026-07-08", {{"BILL_TO", text("QUILLFORD HOMES")}}));
  commit();
  auto all = query(history.Statement, {});
  ASSERT_TRUE(all) << failure(all);

  // Traced for the first two ranges: four live orders are billed to QUILLFORD HOMES and one to
  // QUILLFORD HOMES LTD, which begins with that name, so 5 rows over the whole span and 2 within
  // one year. The accented name sorts above the plain one by its bytes and does not begin with it,
  // so it stays out. From Q to QUILLFORD gives 7: QUILLFORC and the six names beginning with
  // QUILLFORD, but not QUILLFORE.
  struct range {
    std::string low, high, from, to;
    std::size_t rows;
  };
  // Whichever holds fewer keys is read, the names' order or the span's: a
  // long name, or a short one that few names begin with, through the
  // names; a range of more names than the span has orders, through the
  // span, which the table's other orders lie outside of here.
  for (const range& c : {range{"QUILLFORD HOMES", "QUILLFORD HOMES", "1900-01-01", "2099-12-31", 5},
                         range{"QUILLFORD HOMES", "QUILLFORD HOMES", "2026-01-01", "2026-12-31", 2},
                         range{"QUILLFORC", "QUILLFORD HOMES", "2001-12-31", "2031-02-02", 6},
                         range{"QUILLFORD HOMES M", "QUILLFORE", "1900-01-01", "2099-12-31", 2},
                         range{"QUILLFORZ", "QUILLFORZ", "1900-01-01", "2099-12-31", 0},
                         range{"QU", "QU", "1900-01-01", "2099-12-31", 8},
                         range{"Q", "QUILLFORD", "1900-01-01", "2099-12-31", 7},
                         range{"A", "ZZZZZZZZZZZZZZZZZZZZ", "2026-01-01", "2031-12-31", 5}}) {
    SCOPED_TRACE(c.low + " to " + c.high + ", " + c.from + " to " + c.to);
    Rows want;
    for (const auto& row : *all) {
      const std::string name = row[3].String(), day = row[4].String();
      // The highest name works as a prefix as well as a bound: QUILLFORD HOMES LTD sorts above
      // QUILLFORD HOMES yet belongs to a range ending there. The lowest name is a plain bound, so
      // QUILLFORD HOMES LTD is left out of a range starting at QUILLFORD HOMES M.
      const bool named = name >= c.low && (name <= c.high || name.starts_with(c.high));
      if (named && day >= c.from && day <= c.to) want.push_back(row);
    }
    // The counter adds up over the life of the database, so the cost of one query is the
    // difference around it. The table may have no entry yet, which counts as zero. The limit
    // checked afterwards is 8 + 1 = 9: the eight live orders added here and the deleted one, which
    // may still be read before it is dropped.
    const std::size_t before = db->rowsRead.contains("ORDERS") ? db->rowsRead.at("ORDERS") : 0;
    auto got = query(history.Windows[0].KeyStatement,
                     {text(c.from), text(c.to), text(c.low), text(c.high)});
    ASSERT_TRUE(got) << failure(got);
    EXPECT_EQ(*got, want);
    EXPECT_EQ(got->size(), c.rows);
    // The orders of the names about the range, not the 985 of the table.
    EXPECT_LE(db->rowsRead.at("ORDERS") - before, billed.size() + 1);
  }
  // The span alone reads every order of its days, the table's here.
  const std::size_t before = db->rowsRead.at("ORDERS");
  auto span = query(history.Windows[0].Statement, {text("1900-01-01"), text("2099-12-31")});
  ASSERT_TRUE(span) << failure(span);
  EXPECT_GT(db->rowsRead.at("ORDERS") - before, 900u);
  // A range from no name takes the orders without one: it gives the
  // span's rows.
  auto open = query(history.Windows[0].KeyStatement,
                    {text("1900-01-01"), text("2099-12-31"), text(""), text("QUILLFORD HOMES")});
  ASSERT_TRUE(open) << failure(open);
  // With an empty lowest name the highest is not applied either. QUILLFORE sorts above QUILLFORD
  // HOMES and does not begin with it, yet it is among the rows expected here, because they are
  // those of the whole span.
  EXPECT_EQ(*open, *span);
  EXPECT_EQ(failure(query(history.Windows[0].KeyStatement, {text("2031-02-02")})), kUnknown);
}

TEST_F(ReportsTest, LineRowsTakeTheFirstLiveOrderAsParent) {
  openWith({plan("LINES", "OR_LINES",
                 {{"I_NAME", value::Text},
                  {"R.COMPANY", value::Text},
                  {"R.USED", value::Bool},
                  {"O.FOUND", value::Bool},
                  {"O.COMPANY_ID", value::Text},
                  {"O.WORK_DATE", value::Date}}),
            plan("LINES_UNKNOWN", "OR_LINES", {{"O.NOPE", value::Text}})});
  // Two orders with the same number and day but different companies show which one a line gets as
  // its parent. The third order is voided, to show that such an order is not taken as one.
  const std::int64_t first = order("95002", "2031-02-01", {{"COMPANY_ID", text("04")}});
  const std::int64_t second = order("95002", "2031-02-01", {{"COMPANY_ID", text("05")}});
  const std::int64_t voided = order("95003", "2031-02-02", {{"VOIDED", boolean(true)}});
  const std::int64_t ofSecond = line(second, 0, "TILE", {{"C_ID", text("07")}});
  const std::int64_t ofVoided = line(voided, 0, "GROUT");
  // The chain links reach the lines when the transaction commits.
  commit();

  auto rows = query("qs.report.LINES", {});
  ASSERT_TRUE(rows) << failure(rows);
  // The line was added to the second order, but its parent columns show company "04", that of the
  // first. R.COMPANY is "07" because it comes from the line's own C_ID, not from the parent.
  EXPECT_EQ(rowOf(*rows, ofSecond),
            (std::vector<value::Value>{
                integer(ofSecond), integer(get("OR_LINES", ofSecond).Version), text("TILE"),
                text("07"), boolean(true), boolean(true), text("04"), date("2031-02-01")}));
  // The voided order is the sole match for this line, so no parent is found: O.FOUND is false and
  // the other parent columns are nulls of their declared kinds. The line itself is still listed,
  // and its blank company is an empty text rather than a null.
  EXPECT_EQ(rowOf(*rows, ofVoided),
            (std::vector<value::Value>{
                integer(ofVoided), integer(get("OR_LINES", ofVoided).Version), text("GROUT"),
                text(""), boolean(true), boolean(false), nullText(), value::Null(value::Date)}));
  EXPECT_NE(first, 0);
  // A parent without the field asked for gives the zero value's kind.
  EXPECT_EQ(
      failure(query("qs.report.LINES_UNKNOWN", {})),
      std::string(kSchema) + ": report LINES_UNKNOWN column O.NOPE expects text, got kind(0)");
}

TEST_F(ReportsTest, Costing) {
  openWith({plan("ORDERS_COSTING_ORDER_DATE", "ORDERS", {}, "costing"),
            plan("ORDERS_COSTING_WORK_DATE", "ORDERS", {}, "costing")});
  // Order dates sit on the first and last day of the month and one day outside it at either end,
  // so a bound that is off by one changes the result. The four share a work date, which makes them
  // the rows of the work date case.
  const std::int64_t firstDay = order("96001", "2030-06-01", {{"ORDER_DATE", date("2024-01-01")}});
  const std::int64_t lastDay = order("96002", "2030-06-01", {{"ORDER_DATE", date("2024-01-31")}});
  const std::int64_t before = order("96003", "2030-06-01", {{"ORDER_DATE", date("2023-12-31")}});
  const std::int64_t after = order("96004", "2030-06-01", {{"ORDER_DATE", date("2024-02-01")}});
  // Its order date lies within the month tested, so the January case fails if deleted orders are
  // given. Its work date differs from the others', so the June case does not test deletion.
  const std::int64_t gone = order("96005", "2030-06-02", {{"ORDER_DATE", date("2024-01-15")}});
  softDelete("ORDERS", gone);
  // An order's identity twice, the fields the sheet's condition tests and
  // its count of lines, then the fields its header is made of.
  const auto sheet = [&](std::int64_t id) {
    // Column order matters here: the expected row is built field by field in the sequence the
    // native gives. The header part follows kCostingHeaderFields, so a field added there reaches
    // the expectation without a change in this test.
    const tessaly::record::Record order = get("ORDERS", id);
    std::vector<value::Value> row = {integer(id), integer(id)};
    for (const char* field : {"POSTED", "ORDER_DATE", "WORK_DATE", "COMPANY_ID", "ORDERLINES"}) {
      row.push_back(order.Values->at(field));
    }
    for (const std::string_view field : ::quillstone::store::kCostingHeaderFields) {
      row.push_back(order.Values->at(std::string(field)));
    }
    return row;
  };
  Rows january;
  // Orders 806 to 827 are records of the table copy that fall in the same month by order date.
  // These 22 and the two added orders make 24 expected rows, in id order.
  for (std::int64_t id = 806; id <= 827; ++id) january.push_back(sheet(id));
  for (std::int64_t id : {firstDay, lastDay}) january.push_back(sheet(id));
  Rows june;
  for (std::int64_t id : {firstDay, lastDay, before, after}) june.push_back(sheet(id));

  // The number of arguments chooses what a costing statement does: two are the bounds of a date
  // window, one is an order's id, and none is refused. A bound may be a date value or its text,
  // which the first case mixes, but the text needs two-digit month and day. A deleted order asked
  // for by id gives no rows rather than an error.
  const std::vector<QueryCase> cases = {
      {"order date window",
       "qs.report.ORDERS_COSTING_ORDER_DATE",
       {date("2024-01-01"), text("2024-01-31")},
       january,
       ""},
      {"work date window",
       "qs.report.ORDERS_COSTING_WORK_DATE",
       {text("2030-06-01"), text("2030-06-01")},
       june,
       ""},
      {"malformed date",
       "qs.report.ORDERS_COSTING_ORDER_DATE",
       {text("2024-1-5"), text("2024-01-31")},
       {},
       value::ParseDate("2024-1-5").error().message()},
      {"one order", "qs.report.ORDERS_COSTING_WORK_DATE", {integer(firstDay)}, {sheet(firstDay)}, ""},
      {"deleted order", "qs.report.ORDERS_COSTING_WORK_DATE", {integer(gone)}, {}, ""},
      {"count", "qs.report.ORDERS_COSTING_WORK_DATE", {}, {}, std::string(kUnknown)},
  };
  expectQueries(cases);
}

TEST_F(ReportsTest, Listings) {
  openWith({});
  // The two values are 1.0000 and 2.0000: the integer is scaled by four places, matching the scale
  // declared for the costs listing. They tell the two items of equal name apart.
  const value::Value one = value::NewDecimal(10000, 4).value(),
                     two = value::NewDecimal(20000, 4).value();
  const std::int64_t tie = insert("CATALOG", {{"ITEM_NAME", text("!TIE")}, {"I_MATERIAL", one}});
  insert("CATALOG", {{"ITEM_NAME", text("!TIE")}, {"I_MATERIAL", two}});
  // The exclamation mark sorts before letters and digits, so the three added items come first in
  // the listing. This one is added last but expected first, which shows that the sort is by name
  // and not by record.
  insert("CATALOG", {{"ITEM_NAME", text("!A")}});
  auto costs = query("qs.report.costs", {});
  ASSERT_TRUE(costs) << failure(costs);
  ASSERT_EQ(costs->size(), 32u + 3u);
  EXPECT_EQ((*costs)[0][0], text("!A"));
  EXPECT_TRUE(std::ranges::is_sorted(*costs, {}, [](const auto& row) { return row[0].String(); }));
  // Equal names keep record order.
  EXPECT_EQ((*costs)[1],
            (std::vector<value::Value>{text("!TIE"), one, get("CATALOG", tie).Values->at("I_LABOR"),
                                       get("CATALOG", tie).Values->at("I_OTHER")}));
  EXPECT_EQ((*costs)[2][1], two);

  const std::int64_t customer = insert("CUSTOMER", {{"PHONE", text("(217)555-0199")}});
  auto customers = query("qs.statement.qs_ty_customer", {});
  ASSERT_TRUE(customers) << failure(customers);
  const std::vector<value::Value> row = rowOf(*customers, customer);
  ASSERT_EQ(row.size(), 11u);
  EXPECT_EQ(row[1], text("(217)555-0199"));
  // An account's customers are those of the listing with its phone and
  // name, in the listing's order: a second of the same account, one of
  // the same phone alone and a deleted one around them.
  const std::int64_t twin = insert(
      "CUSTOMER", {{"PHONE", text("(217)555-0198")}, {"ACCT_NAME", text("TWIN")}});
  insert("CUSTOMER", {{"PHONE", text("(217)555-0198")}, {"ACCT_NAME", text("TWINE")}});
  softDelete("CUSTOMER", insert("CUSTOMER", {{"PHONE", text("(217)555-0198")},
                                             {"ACCT_NAME", text("TWIN")}}));
  const std::int64_t again = insert(
      "CUSTOMER", {{"PHONE", text("(217)555-0198")}, {"ACCT_NAME", text("TWIN")}});
  customers = query("qs.statement.qs_ty_customer", {});
  ASSERT_TRUE(customers) << failure(customers);
  // The first pair is taken from the listing's own first row, so a customer already in the copy is
  // covered too. TWI is only the beginning of TWIN and must not match it, unlike the prefix rule
  // of the billing name ranges. The last phone is not one this test adds, and an empty name must
  // be matched like another.
  for (const auto& [phone, name] : {std::pair{customers->front()[1], customers->front()[2]},
                                    {text("(217)555-0198"), text("TWIN")},
                                    {text("(217)555-0198"), text("TWI")},
                                    {text("(217)555-0197"), text("")}}) {
    SCOPED_TRACE(phone.String() + " " + name.String());
    Rows want;
    for (const auto& listed : *customers) {
      if (listed[1] == phone && listed[2] == name) want.push_back(listed);
    }
    auto account = query("qs.statement.qs_ty_customer.account", {phone, name});
    ASSERT_TRUE(account) << failure(account);
    EXPECT_EQ(*account, want);
  }
  // Four customers have this phone: one is named TWINE and one is deleted, which leaves the two
  // live ones named TWIN. The fixed count guards against the listing and the lookup both losing a
  // row.
  EXPECT_EQ(query("qs.statement.qs_ty_customer.account", {text("(217)555-0198"), text("TWIN")})
                ->size(),
            2u);
  EXPECT_NE(twin, again);
  EXPECT_EQ(failure(query("qs.report.costs", {text("x")})), kUnknown);
  EXPECT_EQ(failure(query("qs.report.zipRange", {text("x")})), kUnknown);
}

// A copy whose ORDERS table holds no record at all.
class EmptyOrdersTest : public ReportsTest {
 public:
  // The table is replaced while the store is still closed. It is opened unshared just to learn its
  // fields, closed, and created again with the same fields and no records. The index file is
  // removed because its keys would point to records that no longer exist. openWith comes last, so
  // the store sees the finished files.
  void SetUp() override {
    auto table =
        xbase::Table::Open(xbase::Env::Default(), copy_.File("ORDERS.DBF"), {.shared = false});
    ASSERT_TRUE(table) << table.error().message();
    const std::vector<xbase::Field> fields = (*table)->fields();
    ASSERT_TRUE((*table)->Close());
    ASSERT_TRUE(xbase::Table::Create(xbase::Env::Default(), copy_.File("ORDERS.DBF"), fields));
    copy_.Remove("ORDERS.CDX");
    openWith({});
  }
};

TEST_F(EmptyOrdersTest, RangesCountDeletedOrders) {
  // The four texts are the lowest and highest work date, then the lowest and highest order date. A
  // table without records still gives one row, of empty texts, so a caller need not handle a
  // missing row.
  EXPECT_EQ(query("qs.report.orderDates", {}).value(),
            (Rows{{text(""), text(""), text(""), text("")}}));
  EXPECT_EQ(query("qs.report.receivableRange", {}).value(), (Rows{{text(""), text("")}}));
  const std::int64_t gone = order(
      "97001", "2030-07-04", {{"ORDER_DATE", date("2030-07-01")}, {"BILL_PHONE", text("(555)")}});
  softDelete("ORDERS", gone);
  EXPECT_EQ(
      query("qs.report.orderDates", {}).value(),
      (Rows{{text("2030-07-04"), text("2030-07-04"), text("2030-07-01"), text("2030-07-01")}}));
  EXPECT_EQ(query("qs.report.receivableRange", {}).value(), (Rows{{text("(555)"), text("(555)")}}));
  // This order has no order date, so the order date bounds stay as the deleted order set them,
  // while its later work date raises the highest work date.
  order("97002", "2030-07-09");
  EXPECT_EQ(
      query("qs.report.orderDates", {}).value(),
      (Rows{{text("2030-07-04"), text("2030-07-09"), text("2030-07-01"), text("2030-07-01")}}));
}

// The rows of one range case, each table written afresh in record order.
struct ZipRow {
  std::string zip{};
  bool deleted = false;
};
// One order in a form that both the DBF table and the SQL table are written from. Balances are
// whole cents, so 1250 becomes 12.50 in the DBF field and stays 1250 in SQL.
struct OrderRow {
  std::string phone{}, workDate{}, orderDate{};  // dates as YYYY-MM-DD
  bool posted = false, voided = false;
  std::int64_t balance = 0;  // cents
  bool deleted = false;
};
struct RangeCase {
  std::string name{};
  std::vector<ZipRow> customers{};
  std::vector<OrderRow> orders{};
  // What both forms give, the row's texts joined by "|".
  std::string zips{}, phones{}, dates{};
};

// The SQL text of a text or date cell: NULL when blank.
std::string sqlText(std::string_view cell) {
  return cell.empty() ? "NULL" : fmt::format("'{}'", cell);
}

// The same rows in the SQL tables the range statements read.
std::string sqlRows(const RangeCase& c) {
  std::string out =
      "CREATE TABLE qs_ty_customer (id INTEGER PRIMARY KEY, ZIP TEXT, deleted_at TEXT);\n"
      "CREATE TABLE qs_ty_orders (id INTEGER PRIMARY KEY, BILL_PHONE TEXT, POSTED INTEGER,\n"
      "  VOIDED INTEGER, BALANCE INTEGER, WORK_DATE TEXT, ORDER_DATE TEXT, deleted_at TEXT);\n";
  // Already a quoted SQL literal, so it goes into the statements as it is. The DBF side marks the
  // same rows through softDelete instead.
  const std::string gone = sqlText("2024-01-01T00:00:00Z");
  for (const ZipRow& r : c.customers) {
    out += fmt::format("INSERT INTO qs_ty_customer (ZIP, deleted_at) VALUES ({}, {});\n",
                       sqlText(r.zip), r.deleted ? gone : "NULL");
  }
  for (const OrderRow& r : c.orders) {
    out += fmt::format(
        "INSERT INTO qs_ty_orders (BILL_PHONE, POSTED, VOIDED, BALANCE, WORK_DATE, ORDER_DATE, "
        "deleted_at) VALUES ({}, {}, {}, {}, {}, {}, {});\n",
        sqlText(r.phone), r.posted ? 1 : 0, r.voided ? 1 : 0, r.balance, sqlText(r.workDate),
        sqlText(r.orderDate), r.deleted ? gone : "NULL");
  }
  return out;
}

std::string dbfDate(std::string_view day) {
  // DBF date fields hold eight digits without separators, so 2024-01-05 is written as 20240105. A
  // blank date stays blank, which is how a case leaves a date out.
  std::string out(day);
  std::erase(out, '-');
  return out;
}

std::string joined(const Rows& rows) {
  // A range statement must give exactly one row. Another number turns into a text such as "0
  // rows", which cannot equal an expected text and shows the count in the failure. Separators
  // stand between columns, so four empty texts give "|||".
  if (rows.size() != 1) return fmt::format("{} rows", rows.size());
  std::string out;
  for (std::size_t i = 0; i < rows.front().size(); ++i) {
    if (i > 0) out += '|';
    out += rows.front()[i].String();
  }
  return out;
}

// The customer and order tables of the copy hold only the case's rows.
class RangesTest : public ReportsTest, public ::testing::WithParamInterface<RangeCase> {
 public:
  // Raw records are written before the store opens, and deletions are made afterwards because
  // softDelete works through the open store. Record numbers start at 1 and the vectors at 0, so
  // record n takes entry n - 1, and entry i is later deleted as id i + 1.
  void SetUp() override {
    const RangeCase& c = GetParam();
    ASSERT_TRUE(rewriteTable(copy_.path(), "CUSTOMER", std::ssize(c.customers),
                             [&](std::int64_t n, RawRecord& r) {
                               unlinked(n, r);
                               r.Set("ZIP", c.customers[static_cast<std::size_t>(n - 1)].zip);
                             }));
    ASSERT_TRUE(rewriteTable(copy_.path(), "ORDERS", std::ssize(c.orders),
                             [&](std::int64_t n, RawRecord& r) {
                               const OrderRow& o = c.orders[static_cast<std::size_t>(n - 1)];
                               unlinked(n, r);
                               r.Set("WORK_ORDER", 90000 + n).Set("BILL_PHONE", o.phone);
                               r.Set("WORK_DATE", dbfDate(o.workDate));
                               r.Set("ORDER_DATE", dbfDate(o.orderDate));
                               r.Set("POSTED", o.posted ? "T" : "F");
                               r.Set("VOIDED", o.voided ? "T" : "F");
                               r.Set("BALANCE", fmt::format("{:.2f}", o.balance / 100.0));
                             }));
    openWith({});
    for (std::size_t i = 0; i < c.customers.size(); ++i) {
      if (c.customers[i].deleted) softDelete("CUSTOMER", static_cast<std::int64_t>(i) + 1);
    }
    for (std::size_t i = 0; i < c.orders.size(); ++i) {
      if (c.orders[i].deleted) softDelete("ORDERS", static_cast<std::int64_t>(i) + 1);
    }
  }
};

TEST_P(RangesTest, GiveWhatTheSQLGives) {
  const RangeCase& c = GetParam();
  auto db = conversion::sqlitetest::Database::Open();
  ASSERT_TRUE(db) << db.error().message();
  ASSERT_TRUE((*db)->Script(sqlRows(c)));
  // The three SQL statements under comparison are the report definitions themselves, run against
  // the tables sqlRows made. Their names equal those of the natives, so one name serves for both
  // sides in the loop below.
  auto writer = (*db)->Writer({customerZipRange(), receivableRange(), orderDates()});
  const std::pair<std::string_view, std::string_view> expected[] = {
      {"qs.report.zipRange", c.zips},
      {"qs.report.receivableRange", c.phones},
      {"qs.report.orderDates", c.dates},
  };
  for (const auto& [statement, texts] : expected) {
    SCOPED_TRACE(statement);
    auto sql = conversion::sqlitetest::RowTexts(*writer, statement);
    ASSERT_TRUE(sql) << sql.error().message();
    // Each side is compared with the text written in the case rather than with the other, so a
    // mistake shared by both forms still fails, and a failure shows which side is wrong.
    EXPECT_EQ(*sql, std::vector<std::string>{std::string(texts)});
    auto rows = query(statement, {});
    ASSERT_TRUE(rows) << failure(rows);
    EXPECT_EQ(joined(*rows), texts);
  }
}

const RangeCase kRangeCases[] = {
    {.name = "Empty", .zips = "|", .phones = "|", .dates = "|||"},
    {.name = "BlankKeys",
     .customers = {{.zip = ""}, {.zip = "94000"}, {.zip = "10001"}},
     .orders = {{.phone = "", .orderDate = "2024-03-01"},
                {.phone = "(415)555-0101", .workDate = "2024-01-05"},
                {.phone = "(212)555-0101", .workDate = "2024-05-01", .orderDate = "2023-12-30"}},
     .zips = "|94000",
     .phones = "|(415)555-0101",
     .dates = "2024-01-05|2024-05-01|2023-12-30|2024-03-01"},
    {.name = "ClosedReceivablesAtBothEnds",
     .orders = {{.phone = "(100)555-0101", .posted = true},
                {.phone = "(415)555-0101"},
                {.phone = "(999)555-0101", .posted = true, .voided = true, .balance = 500},
                {.phone = "(300)555-0101", .posted = true, .balance = -200},
                {.phone = "(350)555-0101", .posted = true, .balance = 1250}},
     .zips = "|",
     .phones = "(300)555-0101|(415)555-0101",
     .dates = "|||"},
    {.name = "DeletedRowsCount",
     .customers = {{.zip = "00001", .deleted = true},
                   {.zip = "K1A 0B1"},
                   {.zip = "ZZ9", .deleted = true}},
     .orders = {{.phone = "(000)555-0101",
                 .workDate = "1999-12-31",
                 .orderDate = "2031-01-01",
                 .deleted = true},
                {.phone = "(415)555-0101", .workDate = "2024-01-05", .orderDate = "2024-01-04"}},
     .zips = "00001|ZZ9",
     .phones = "(000)555-0101|(415)555-0101",
     .dates = "1999-12-31|2024-01-05|2024-01-04|2031-01-01"},
    {.name = "NothingCounts",
     .customers = {{.zip = "", .deleted = true}},
     .orders = {{.phone = "(100)555-0101", .posted = true},
                {.phone = "(999)555-0101",
                 .posted = true,
                 .voided = true,
                 .balance = 500,
                 .deleted = true}},
     .zips = "|",
     .phones = "|",
     .dates = "|||"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RangesTest, ::testing::ValuesIn(kRangeCases),
                         [](const ::testing::TestParamInfo<RangeCase>& info) {
                           // The case's name becomes part of the test's name, so names must be
                           // unique and consist of letters and digits, without spaces.
                           return info.param.name;
                         });

// A copy whose OR_LINES table holds `lines` lines and whose ORDERS table
// holds none; the first line is of 2031-02-01, the others of 2031-02-02.
class LargeSourceTest : public ReportsTest {
 public:
  // Left empty because the number of lines differs between tests; each test calls openWith itself
  // before its first query.
  void SetUp() override {}
  // Hides the base openWith, which is why the call at the end is qualified. The tables are
  // rewritten before that call for the same reason as in the other fixtures: the store must open
  // on the finished files.
  void openWith(std::int64_t lines) {
    ASSERT_TRUE(rewriteTable(copy_.path(), "CONTRACT", 0, unlinked));
    ASSERT_TRUE(rewriteTable(copy_.path(), "ORDERS", 0, unlinked));
    ASSERT_TRUE(rewriteTable(copy_.path(), "OR_LINES", lines, [](std::int64_t n, RawRecord& r) {
      unlinked(n, r);
      r.Set("I_NAME", "LINE").Set("I_DATE", n == 1 ? "20310201" : "20310202");
    }));
    ReportPlan lined =
        plan("LINES", "OR_LINES", {{"I_NAME", value::Text}, {"O.FOUND", value::Bool}});
    lined.Windows = {{.Statement = "qs.report.LINES.window.I_DATE",
                      .Field = "I_DATE",
                      .Order = "by_I_DATE"}};
    ReportsTest::openWith({lined});
  }
};

TEST_F(LargeSourceTest, GivesTwoHundredThousandRows) {
  openWith(200000);
  auto rows = query("qs.report.LINES", {});
  ASSERT_TRUE(rows) << failure(rows);
  // Exactly the limit is still allowed. Checking the last row as well shows that the listing runs
  // through to the last record. ORDERS is empty, so the line has no parent and O.FOUND is false.
  EXPECT_EQ(rows->size(), 200000u);
  EXPECT_EQ(rows->back(),
            (std::vector<value::Value>{integer(200000), integer(1), text("LINE"), boolean(false)}));
}

TEST_F(LargeSourceTest, RefusesOneRowMore) {
  openWith(200001);
  // One row over the limit refuses the whole run rather than cutting it short. A listing without a
  // span has no first day to suggest, so the message is the one made without a date.
  EXPECT_EQ(failure(query("qs.report.LINES", {})), reportTooBroad().message());
}

// A span of more lines than a report may select is refused from the
// index, before a record of it or of the orders is read, naming the first
// day from which it can be taken, though its lines are crowded on one day;
// a span of few lines of the same table gives them.
TEST_F(LargeSourceTest, RefusesASpanOfOneRowMoreBeforeReadingIt) {
  openWith(200001);
  const auto* db = dynamic_cast<const store::zarerid::database*>(db_.get());
  ASSERT_NE(db, nullptr);
  // Sums the records read of the lines and of their possible parents. A table not yet read has no
  // entry and counts as zero.
  const auto read = [&] {
    std::size_t n = 0;
    for (const char* table : {"OR_LINES", "ORDERS"}) {
      if (db->rowsRead.contains(table)) n += db->rowsRead.at(table);
    }
    return n;
  };
  const std::size_t before = read();
  // The span holds 1 + 200000 = 200001 lines, one too many. Leaving out the first day brings it to
  // exactly 200000, so the second day is the earliest start that fits, and the message names it.
  // The read counter must not move, which shows that the refusal rests on index keys alone.
  EXPECT_EQ(
      failure(query("qs.report.LINES.window.I_DATE", {text("2031-02-01"), text("2031-02-28")})),
      reportTooBroad("2031-02-02").message());
  EXPECT_EQ(read(), before);
  auto first = query("qs.report.LINES.window.I_DATE", {text("2031-02-01"), text("2031-02-01")});
  ASSERT_TRUE(first) << failure(first);
  EXPECT_EQ(*first, (Rows{{integer(1), integer(1), text("LINE"), boolean(false)}}));
  // Follows the advice of the refusal: the span starting at the day it named must be accepted,
  // with 200000 rows, the most a report may select.
  auto named = query("qs.report.LINES.window.I_DATE", {text("2031-02-02"), text("2031-02-28")});
  ASSERT_TRUE(named) << failure(named);
  EXPECT_EQ(named->size(), 200000u);
}

}  // namespace
}  // namespace quillstone::tessalyqs
