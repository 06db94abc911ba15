/*
 * Runs the customer reads of order entry through an opened workspace and checks the identities,
 * totals and error texts they give. The fixture declares the statements, with canned answers for
 * some extra ones, before it opens the workspace. The data tests insert rows with the inherited
 * helpers, commit, and then call a read with the shared tx_; the identity test needs no rows.
 * Expected IDs are those returned by the inserts, so no test relies on particular numbers.
 */
#include "quillstone/tessalyqs/orders/customer_reads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/tessalyqs/orders/order_test_util.h"
#include "quillstone/tessalyqs/workspace/natives_test_util.h"
#include "tessaly/record/conflict.h"

namespace quillstone::tessalyqs {
namespace {

namespace record = tessaly::record;
namespace value = tessaly::value;
namespace zarerid = tessaly::store::zarerid;
using namespace testing;  // NOLINT(google-build-using-namespace)

// Expected when an answer has a null, a wrong kind, a second column or more rows than the limit;
// an identity of zero has its own text.
constexpr std::string_view kShape = "invalid customer query identity shape";

// The customer reads on a copy of the legacy workspace, whose natives
// answer the statements as declared.
class CustomerReadsTest : public NativesTest {
 public:
  // Statements and natives must both be ready when open is called: the list declares the test.ids
  // names and their column kinds, and answers_ supplies the rows under the same names.
  void SetUp() override {
    auto declared = OrderCustomerReadStatements();
    ASSERT_TRUE(declared) << declared.error().message();
    // Counted before the test statements are appended. Adding or removing a declared read stops
    // set-up here until this figure follows.
    ASSERT_EQ(declared->size(), 12u);
    // The kinds agree with the rows, so a text or a second column is a proper answer to its own
    // statement and is left for customerReadIDs to refuse.
    for (const auto& [name, rows, kinds] :
         std::initializer_list<std::tuple<std::string, Rows, std::vector<value::Kind>>>{
             {"test.ids.null", {{nullInteger()}}, {value::Integer}},
             {"test.ids.text", {{text("7")}}, {value::Text}},
             {"test.ids.two", {{integer(7), integer(8)}}, {value::Integer, value::Integer}},
             {"test.ids.zero", {{integer(0)}}, {value::Integer}},
             {"test.ids.three", {{integer(1)}, {integer(2)}, {integer(3)}}, {value::Integer}},
         }) {
      declared->push_back(reads(name, kinds));
      answers_[name] = rows;
    }
    open(*declared, [this](zarerid::Statements& out) {
      for (const auto& [name, rows] : answers_) {
        out.Reads[name] = [rows](const tessaly::Context&, zarerid::Reader&,
                                 const std::vector<value::Value>&) -> tessaly::Result<Rows> {
          return rows;
        };
      }
    });
  }

  // Gives the IDs in the order the read returned them, so comparisons check sorting too. A failed
  // read is reported here and yields an empty list, so a test expecting no matches still fails on
  // an error.
  std::vector<std::int64_t> matches(std::string_view field, std::string_view typed, bool billing,
                                    std::optional<std::string> paired = std::nullopt) {
    auto got = ReadOrderCustomerMatches(tessaly::Context::Background(), *tx_, field, typed,
                                        billing, paired);
    EXPECT_TRUE(got) << got.error().message();
    std::vector<std::int64_t> out;
    for (const record::Record& r : got ? *got : std::vector<record::Record>{}) {
      out.push_back(*r.ID->front().Integer());
    }
    return out;
  }

  std::map<std::string, Rows> answers_;
};

TEST_F(CustomerReadsTest, MatchesByPhoneAndName) {
  const std::int64_t site_only = customer("(999)100-0001", "AARDVARK", "S");
  const std::int64_t bills = customer("(999)100-0001", "ZEBRA", "B");
  // The percent sign must be matched as typed: as a LIKE wildcard, 50% would find 500 CLUB too.
  const std::int64_t percent = customer("(999)100-0002", "50% OFF", "2");
  customer("(999)100-0003", "500 CLUB", "2");
  const std::int64_t both = customer("(999)100-0004", "HOLLY", "2");
  const std::int64_t other = customer("(999)100-0004", "IVY", "B");
  softDelete("CUSTOMER", customer("(999)100-0005", "DELETED", "2"));
  commit();

  // Blanks alone find nobody, though once trimmed they would be a prefix of every phone.
  EXPECT_TRUE(matches("PHONE", "   ", false).empty());
  EXPECT_EQ(matches("ACCT_NAME", "50%", false), std::vector{percent});
  EXPECT_EQ(matches("PHONE", " (999)100-0001 ", false), (std::vector{site_only, bills}));
  // One billing-capable customer of that phone: it is the account, not the
  // site-only customer that sorts before it.
  EXPECT_EQ(matches("PHONE", "(999)100-0001", true), std::vector{bills});
  // With two billing-capable customers on the phone neither is preferred, so both come back, HOLLY
  // before IVY; the paired name below then settles on one, its trailing blanks ignored.
  EXPECT_EQ(matches("PHONE", "(999)100-0004", true), (std::vector{both, other}));
  EXPECT_EQ(matches("PHONE", "(999)100-0004", true, "IVY  "), std::vector{other});
  EXPECT_TRUE(matches("PHONE", "(999)100-0005", false).empty());
  EXPECT_EQ(failure(ReadOrderCustomerMatches(tessaly::Context::Background(), *tx_, "CITY", "X",
                                             false, std::nullopt)),
            "invalid record");
}

// Checks how customerReadIDs judges a raw answer. The limit is a bound, not a cut: three rows fail
// with a limit of 2 and pass with 3. An empty error text stands for success.
TEST_F(CustomerReadsTest, IdentityShapes) {
  struct Case {
    std::string statement;
    std::size_t limit;
    std::string error;
  } cases[] = {
      {"test.ids.null", 2, std::string(kShape)},
      {"test.ids.text", 2, std::string(kShape)},
      {"test.ids.two", 2, std::string(kShape)},
      {"test.ids.zero", 2, "invalid customer query identity"},
      {"test.ids.three", 2, std::string(kShape)},
      {"test.ids.three", 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    auto got = customerReadIDs(tessaly::Context::Background(), *tx_, c.statement, c.limit, {});
    EXPECT_EQ(failure(got), c.error);
    if (got) {
      EXPECT_EQ(got->size(), c.limit);
    }
  }
}

TEST_F(CustomerReadsTest, LastJobWithItsLines) {
  const std::int64_t owner = insert("CUSTOMER", {{"PHONE", text("(999)200-0001")},
                                                 {"ACCT_NAME", text("HISTORY")},
                                                 {"LAST_JOB", text("77001")},
                                                 {"MASTER_JOB", text("  ")}});
  // The jobs share number and phone, so date and VOIDED decide which is taken. The price follows
  // the lines: three lines give 1500, the sum of three prices of 500.
  auto job = [&](std::string_view date, bool voided, int lines) {
    const std::int64_t order = insert("ORDERS", {{"WORK_ORDER", text("77001")},
                                                 {"PHONE", text("(999)200-0001")},
                                                 {"WORK_DATE", tessaly::value::ParseDate(date).value()},
                                                 {"VOIDED", boolean(voided)},
                                                 {"BASE_PRICE", money(500 * lines)}});
    std::vector<std::int64_t> ids;
    for (int position = 0; position < lines; ++position) {
      ids.push_back(insert("OR_LINES", {{"qs_order_id", integer(order)},
                                        {"qs_line_position", integer(position)},
                                        {"LINE_OF", text("77001")},
                                        {"PRICE", money(500)}}));
    }
    return std::pair{order, ids};
  };
  job("2026-01-05", false, 1);
  const auto [latest, lines] = job("2026-03-01", false, 3);
  job("2026-06-01", true, 1);  // voided, never taken
  // Only the middle line gets a basis, which shows that it is attached by line ID and that a line
  // without one stays empty.
  annotate("service_basis", std::to_string(lines[1]),
           R"({"RATE":"5","Seconds":"600","Catalog_ID":7,"name":"RUG"})");
  commit();

  const record::Record customer = get("CUSTOMER", owner);
  // Both settings of `last` must lead to the same job: the March one, as January is older and June
  // is voided.
  for (bool last : {true, false}) {
    SCOPED_TRACE(last);
    auto history = ReadCustomerOrderHistory(tessaly::Context::Background(), *tx_, &customer, last);
    ASSERT_TRUE(history) << history.error().message();
    EXPECT_EQ(history->Order.ID, record::ID{integer(latest)});
    ASSERT_EQ(history->Lines.size(), 3u);
    EXPECT_EQ(history->Lines[0].Record.ID, record::ID{integer(lines[0])});
    EXPECT_FALSE(history->Lines[0].Basis.has_value());
    ASSERT_TRUE(history->Lines[1].Basis.has_value());
    EXPECT_EQ(history->Lines[1].Basis->Name, "RUG");
    EXPECT_EQ(history->Calculation.Policy.Mode, "history");
    EXPECT_EQ(history->Calculation.Policy.SourceID, latest);
    EXPECT_EQ(history->Calculation.Totals.Count, 3);
  }

  // The stored row changes after `customer` was read, so the copy in hand is out of date. The read
  // must report a conflict even though CITY has no part in finding the job.
  update("CUSTOMER", owner, {{"CITY", text("ELM")}});
  auto stale = ReadCustomerOrderHistory(tessaly::Context::Background(), *tx_, &customer, true);
  ASSERT_FALSE(stale);
  EXPECT_NE(stale.error().As<record::Conflict>(), nullptr) << stale.error().message();

  // A customer with no job number gives not found, rather than an empty history.
  const std::int64_t blank = insert("CUSTOMER", {{"PHONE", text("(999)200-0002")}});
  const record::Record without = get("CUSTOMER", blank);
  auto none = ReadCustomerOrderHistory(tessaly::Context::Background(), *tx_, &without, false);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(tessaly::store::ErrNotFound)) << none.error().message();
  const record::Record order_record = get("ORDERS", latest);
  EXPECT_EQ(failure(ReadCustomerOrderHistory(tessaly::Context::Background(), *tx_, &order_record,
                                             true)),
            "customer history requires a canonical customer identity");
}

// Checks both sides of the limit: 99 lines come back whole, and 100 are refused outright, not cut
// to 99.
TEST_F(CustomerReadsTest, AHundredLinesAreTooMany) {
  const std::int64_t owner =
      insert("CUSTOMER", {{"PHONE", text("(999)300-0001")}, {"LAST_JOB", text("77100")}});
  const std::int64_t order =
      insert("ORDERS", {{"WORK_ORDER", text("77100")}, {"PHONE", text("(999)300-0001")}});
  insert("OR_LINES", {{"qs_order_id", integer(order)},
                      {"qs_line_position", integer(0)},
                      {"LINE_OF", text("77100")}});
  commit();
  const record::Record customer = get("CUSTOMER", owner);
  // The legacy files hold at most 99 lines a job; a longer one is read
  // through a reader that repeats its last line.
  LongJobReader ninety_nine(*tx_, 99);
  auto whole = ReadCustomerOrderHistory(tessaly::Context::Background(), ninety_nine, &customer, true);
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->Lines.size(), 99u);
  LongJobReader hundred(*tx_, 100);
  EXPECT_EQ(failure(ReadCustomerOrderHistory(tessaly::Context::Background(), hundred, &customer,
                                             true)),
            "invalid stored calculation");
}

// Balance adds the interest to what is owed: 1000 + 700 + 300 + 25 + 40 = 2065. PastDue leaves out
// the 700 that falls due after 2026-12-28 but keeps its interest of 40, giving 1365. The unposted
// 5000 counts in neither.
TEST_F(CustomerReadsTest, BalanceAndPastDue) {
  auto owed = [&](std::int64_t balance, std::int64_t interest, std::optional<std::string> due,
                  bool posted = true) {
    record::ValueMap values{{"BILL_PHONE", text("(999)400-0001")},
                            {"BILL_TO", text("OWING")},
                            {"BALANCE", money(balance)},
                            {"INTEREST", money(interest)},
                            {"POSTED", boolean(posted)}};
    if (due) values.emplace("DUE_DATE", date(*due));
    insert("ORDERS", values);
  };
  owed(1000, 25, "2026-12-01");
  owed(700, 40, "2027-01-15");  // not yet due: its interest still counts
  owed(300, 0, std::nullopt);   // no due date: due
  owed(5000, 0, "2026-12-01", false);
  commit();
  const value::Value today = date("2026-12-28");
  // The trailing blanks are part of the test: the orders were stored without them and must still
  // match.
  auto got = ReadCustomerBalance(tessaly::Context::Background(), *tx_, "(999)400-0001  ",
                                 "OWING  ", today);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->Balance, 1000 + 700 + 300 + 25 + 40);
  EXPECT_EQ(got->PastDue, 1000 + 300 + 25 + 40);

  auto nobody = ReadCustomerBalance(tessaly::Context::Background(), *tx_, "(999)400-0009",
                                    "NOBODY", today);
  ASSERT_TRUE(nobody) << nobody.error().message();
  EXPECT_EQ(nobody->Balance, 0);
  EXPECT_EQ(nobody->PastDue, 0);
  // A null date cannot be compared with due dates, so the read fails instead of picking a past-due
  // amount.
  EXPECT_EQ(failure(ReadCustomerBalance(tessaly::Context::Background(), *tx_, "(999)400-0001",
                                        "OWING", value::Null(value::Date))),
            "customer balance requires a business date");
}

}  // namespace
}  // namespace quillstone::tessalyqs
