// The accounts receivable report run on a copy of the legacy workspace:
// which invoices it shows, the interest it charges and the statements'
// footers, against the raw ORDERS and CUSTOMER tables worked out here with
// exact rationals; and the interest its finishing writes, read back from
// the DBF file.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/reporttest/reporttest.h"
// clang-format off
// After the harness: it brings in the list reports' Result struct, which
// the report definition headers must not see.
#include "quillstone/tessalyqs/reference/reference_test_util.h"
// clang-format on
#include "tessaly/engine/errors.h"
#include "tessaly/engine/report.h"
#include "tessaly/expression/civil/civil.h"
#include "tessaly/record/conflict.h"
#include "tessaly/work/unit.h"

namespace quillstone::tessalyqs {
namespace {

using reporttest::Flag;
using reporttest::Report;
using reporttest::Text;
using reporttest::Workspace;
namespace value = tessaly::value;
namespace app = tessaly::app;

// One day serves as CALC_DATE, business date and actual date in these tests, so the report, its
// finishing and the expected figures all count from it. Stored dates are compared with it as text,
// which works because year-month-day text sorts in date order.
constexpr std::string_view kDay = "2021-03-15";

// Exact cents of a money text.
mpq_class amount(const std::string& text) {
  if (text.empty()) return 0;
  const std::size_t point = text.find('.');
  return mpq_class(text.substr(0, point) + text.substr(point + 1), 10);
}

std::int64_t day(const std::string& date) { return tessaly::expression::civil::Serial(date).value(); }

// Takes cents back to text and truncates any fraction toward zero, so callers round first. Padding
// to three digits keeps a digit before the point: 5 becomes "005", then "0.05". The sign is added
// after the padding.
std::string cents(const mpq_class& value) {
  const mpz_class whole = value.get_num() / value.get_den();
  std::string digits = mpz_class(abs(whole)).get_str();
  while (digits.size() < 3) digits.insert(0, "0");
  return std::string(whole < 0 ? "-" : "") + digits.substr(0, digits.size() - 2) + "." +
         digits.substr(digits.size() - 2);
}

// What the raw tables say of one order for the report's defaults and
// CALC_DATE `calc`.
struct Expected {
  // Record numbers in ORDERS.
  std::set<std::int64_t> shown{};
  // CUSTOMER record numbers as text, with "" standing for every account that has no customer row.
  std::set<std::string> recipients{};
  // By record number: the new interest cell.
  std::map<std::int64_t, std::string> interest{};
  // By account: outstanding and minimum after the charges.
  std::map<std::string, std::pair<mpq_class, mpq_class>> footers{};
};

// An account is a billing phone and name together. The zero character between them keeps pairs
// such as "12" with "3" and "1" with "23" apart.
std::string key(const dbf::Row& order) { return Text(order, "BILL_PHONE") + '\0' + Text(order, "BILL_TO"); }

// Works in three passes: the first finds how overdue each account is, the second picks the shown
// orders and charges them, and the third totals the accounts. The totals must come last because
// they use the newly charged interest.
Expected oracle(const std::vector<dbf::Row>& orders, const std::vector<dbf::Row>& customers,
                const std::string& from, const std::string& to, const std::string& calc,
                std::int64_t rate, bool recalc) {
  const std::int64_t cutoff = day(calc);
  std::map<std::string, const dbf::Row*> byKey;
  std::map<std::string, std::int64_t> customerOf;
  for (const dbf::Row& c : customers) {
    const std::string k = Text(c, "PHONE") + '\0' + Text(c, "ACCT_NAME");
    // When several customers share a phone and name, the first row in table order keeps the key.
    customerOf.try_emplace(k, c.Number);
  }
  auto open = [](const dbf::Row& o) {
    return Flag(o, "POSTED") && !Flag(o, "VOIDED") && amount(Text(o, "BALANCE")) > 0;
  };
  // Wider than `open` on purpose: an unvoided credit balance such as -5.00 passes here. Such an
  // order can be shown, yet it neither decides its account nor enters a footer.
  auto indexed = [](const dbf::Row& o) {
    return !Flag(o, "POSTED") ||
           (!Flag(o, "VOIDED") && !Text(o, "BALANCE").empty() && Text(o, "BALANCE") != "0.00");
  };
  // An empty `from` sorts before every text, so it sets no lower limit and even lets a blank
  // WORK_DATE through.
  auto selected = [&](const dbf::Row& o) {
    return Flag(o, "POSTED") && Text(o, "WORK_DATE") >= from && Text(o, "WORK_DATE") <= to;
  };
  // Each account's earliest-due selected open invoice at least 30 days
  // overdue decides it: eligible when at most 180.
  std::map<std::string, std::int64_t> earliest;
  for (const dbf::Row& o : orders) {
    if (o.Deleted || !indexed(o) || !selected(o) || !open(o)) continue;
    // A blank due date is taken as serial 0, which makes the days overdue the whole serial number
    // of the cutoff.
    const std::int64_t days = cutoff - (Text(o, "DUE_DATE").empty() ? 0 : day(Text(o, "DUE_DATE")));
    if (days < 30) continue;
    auto [found, added] = earliest.try_emplace(key(o), days);
    // Keeping the largest number of days keeps the earliest due date. An account with invoices 40
    // and 200 days overdue ends at 200 and is left out altogether; the newer invoice does not
    // bring it back.
    if (!added) found->second = std::max(found->second, days);
  }
  // For 2021-03-15 the window opens 180 days earlier, on 2020-09-16. It never opens before 1980.
  const std::int64_t window = std::max(day("1980-01-01"), cutoff - 180);
  Expected out;
  std::map<std::int64_t, mpq_class> charged;
  for (const dbf::Row& o : orders) {
    if (o.Deleted) continue;
    const auto decided = earliest.find(key(o));
    const bool eligible = decided != earliest.end() && decided->second <= 180;
    if (!indexed(o) || !selected(o) || !eligible) continue;
    const auto recipient = customerOf.find(key(o));
    // Recorded before the due-date test below, so an account counts as a recipient even through an
    // order that is not itself shown.
    out.recipients.insert(recipient == customerOf.end() ? "" : std::to_string(recipient->second));
    const std::string due = Text(o, "DUE_DATE");
    // Only the old end is limited: an order due less than 30 days ago, or still to fall due, is
    // shown once its account is eligible.
    if (due.empty() || day(due) < window) continue;
    out.shown.insert(o.Number);
    mpq_class interest = amount(Text(o, "INTEREST"));
    if (recalc) {
      // Interest runs from the later of the due date and the last interest date, so days already
      // charged are not charged again. A blank INT_DATE sorts first and leaves the due date.
      const std::string start = due > Text(o, "INT_DATE") ? due : Text(o, "INT_DATE");
      const std::int64_t days = cutoff - (start.empty() ? 0 : day(start));
      if (days > 0) {
        // Earlier interest bears interest too. With a balance of 100.00, no interest yet, rate 150
        // and 30 days, this is 10000 * 150 * 30 / 304200, about 147.93 cents.
        const mpq_class charge = (amount(Text(o, "BALANCE")) + interest) * rate * days / 304200;
        if (charge > 0) {
          // Rounds half a cent up: 147.93 plus a half is 148.43, and the whole part, 148, is
          // added. This holds only for positive charges, which the test above ensures; a credit
          // balance earns nothing.
          const mpq_class up = charge + mpq_class(1, 2);
          interest += mpz_class(up.get_num() / up.get_den());
        }
      }
    }
    charged[o.Number] = interest;
    // The report leaves a zero interest cell blank instead of printing "0.00".
    out.interest[o.Number] = interest == 0 ? "" : cents(interest);
  }
  // Goes over all open orders again, whatever their work date, because a statement totals the
  // whole account. Orders that were not charged bring the interest already stored.
  for (const dbf::Row& o : orders) {
    if (o.Deleted || !open(o)) continue;
    const auto c = charged.find(o.Number);
    const mpq_class interest = c != charged.end() ? c->second : amount(Text(o, "INTEREST"));
    auto& [outstanding, minimum] = out.footers[key(o)];
    outstanding += amount(Text(o, "BALANCE")) + interest;
    minimum += interest;
    // Interest is payable at once, a balance only when due by kDay. An invoice of 100.00 already
    // due with 1.00 interest and one of 50.00 due later give 151.00 outstanding and a minimum of
    // 101.00.
    if (Text(o, "DUE_DATE") <= std::string(kDay)) minimum += amount(Text(o, "BALANCE"));
  }
  return out;
}

class ReceivablesWorkspace : public ::testing::Test {
 protected:
  // Each test gets its own fixture and so opens its own workspace. A failed assertion here keeps
  // the test body from running.
  void SetUp() override {
    auto opened = Workspace::Open();
    ASSERT_TRUE(opened) << opened.error().message();
    ws_ = std::move(*opened);
  }

  // Reports a read error as a test failure and goes on with no rows, since a fatal assertion
  // cannot be used in a function that returns a value.
  std::vector<dbf::Row> raw(std::string_view table) {
    auto rows = ws_->Raw(table);
    EXPECT_TRUE(rows) << rows.error().message();
    return rows.value_or(std::vector<dbf::Row>{});
  }

  // The ID range has to be wide enough to leave no account out, because the oracle applies no such
  // range.
  std::map<std::string, std::string> params(std::string output, bool recalc,
                                            std::string from = "2019-01-01",
                                            std::string to = "2020-12-31") {
    return {{"FROM", std::move(from)},        {"TO", std::move(to)},
            {"CALC_DATE", std::string(kDay)}, {"RECALC", recalc ? "true" : "false"},
            {"OUTPUT", std::move(output)},    {"ID_FROM", ""},
            {"ID_TO", "ZZZZZZZZZZZZZ"}};
  }

  tessaly::engine::ReportContext render() const {
    tessaly::engine::ReportContext context;
    context.BusinessDate = *value::ParseDate(kDay);
    context.ActualDate = context.BusinessDate;
    return context;
  }

  std::unique_ptr<Workspace> ws_;
};

// Over two years, over the whole history up to a day (no From), and over
// a month whose shown accounts owe invoices of later jobs too, which their
// balances and footers count.
TEST_F(ReceivablesWorkspace, StatementsListingAndMailMergeFollowTheRawTables) {
  const auto orders = raw("ORDERS");
  const auto customers = raw("CUSTOMER");
  const std::pair<std::string, std::string> spans[] = {
      {"2019-01-01", "2020-12-31"}, {"", "2020-12-31"}, {"2020-10-01", "2020-10-31"}};
  for (const auto& [from, to] : spans) {
    for (const std::string output : {"S", "L", "M"}) {
      SCOPED_TRACE(from + " to " + to + " " + output);
      auto report = ws_->Run("ORDERS_RECEIVABLES", params(output, true, from, to), kDay, "MARY");
      ASSERT_TRUE(report) << report.error().message();
      const Expected expected = oracle(orders, customers, from, to, std::string(kDay), 150, true);
      // Without this, a span that shows nothing would let the comparisons below pass while
      // checking nothing.
      ASSERT_FALSE(expected.shown.empty());
      // The last value of a row is the rate the run used; it must equal the 150 given to the
      // oracle.
      for (const auto& row : report->Result.Rows) EXPECT_EQ(row.back().Integer().value_or(-1), 150);

      const auto& plan =
          *std::ranges::find(ws_->Reports().plans(), "ORDERS_RECEIVABLES",
                             [](const adoptionReport& p) { return p.definition.ID; });
      // The null unit means no interest is written, so every pass of these loops sees the same
      // tables and the rows read at the top stay valid.
      auto finished =
          receivableDocument(tessaly::Context::Background(), plan.definition, report->Result,
                             params(output, true, from, to), render(), nullptr);
      ASSERT_TRUE(finished) << finished.error().message();
      if (output == "M") {
        EXPECT_EQ(static_cast<std::size_t>(finished->Count), expected.recipients.size());
        continue;
      }
      std::set<std::int64_t> shown;
      const auto& columns = finished->Definition.Columns;
      const auto interest = static_cast<std::size_t>(
          std::ranges::find(columns, "INTEREST", &tessaly::report::definition::Column::ID) -
          columns.begin());
      // A named std::function, because the lambda calls itself for the child sections.
      std::function<void(const tessaly::report::definition::Section&)> visit =
          [&](const tessaly::report::definition::Section& section) {
            for (const auto& record : section.Records) {
              // A document record's ID is a 1-based position among the result's records; the
              // identity found there begins with the ORDERS record number.
              const std::int64_t number =
                  report->Result.Records[static_cast<std::size_t>(record.ID - 1)]
                      .ID.front()
                      .Integer()
                      .value();
              shown.insert(number);
              // An order the oracle does not show makes `at` throw, which fails the test here.
              // Orders missing from the document are caught by the set comparison at the end.
              EXPECT_EQ(record.Cells[interest].Text, expected.interest.at(number)) << number;
            }
            if (output == "S" && !section.Records.empty()) {
              const std::int64_t first =
                  report->Result.Records[static_cast<std::size_t>(section.Records.front().ID - 1)]
                      .ID.front()
                      .Integer()
                      .value();
              // The first record stands for its section, as a statement section bills one account.
              // Indexing by number minus one needs the raw rows in record order with deleted ones
              // kept.
              const auto& [outstanding, minimum] = expected.footers.at(key(orders[first - 1]));
              ASSERT_EQ(section.Footer.size(), 3u);
              EXPECT_EQ(section.Footer[0], "Outstanding Balance: " + cents(outstanding));
              EXPECT_EQ(section.Footer[1], "Minimum Payment Due: " + cents(minimum));
            }
            for (const auto& child : section.Children) visit(child);
          };
      visit(finished->Root);
      EXPECT_EQ(shown, expected.shown);
    }
  }
}

TEST_F(ReceivablesWorkspace, ChargingWithoutARateIsRefused) {
  // No signed-in user: no profile, so no rate.
  auto refused = ws_->Run("ORDERS_RECEIVABLES", params("S", true), kDay, "");
  ASSERT_FALSE(refused);
  const auto* invalid = refused.error().As<tessaly::engine::Invalid>();
  ASSERT_NE(invalid, nullptr) << refused.error().message();
  ASSERT_EQ(invalid->Problems.size(), 1u);
  EXPECT_EQ(invalid->Problems[0].Field, "RECALC");
  EXPECT_EQ(invalid->Problems[0].Message, "No interest rate is set in the preferences.");

  // The same run without charging needs no rate: it succeeds and carries 0 in the rate column.
  auto free = ws_->Run("ORDERS_RECEIVABLES", params("S", false), kDay, "");
  ASSERT_TRUE(free) << free.error().message();
  for (const auto& row : free->Result.Rows) EXPECT_EQ(row.back().Integer().value_or(-1), 0);
  EXPECT_EQ(free->Result.Columns.back(), "R.RATE");
  EXPECT_EQ(free->Result.Types.back(), value::Integer);
}

// Finishing is called without a unit, so it must fail exactly when it has interest to write: the
// outcome is "completed" and RECALC is "true" in lower case. The other cases return before needing
// the unit.
TEST_F(ReceivablesWorkspace, OnlyACompletedChargingRunNeedsItsUnit) {
  const auto& plan = *std::ranges::find(ws_->Reports().plans(), "ORDERS_RECEIVABLES",
                                        [](const adoptionReport& p) { return p.definition.ID; });
  const struct {
    std::string outcome;
    std::string recalc;
    bool refused;
  } cases[] = {{"completed", "true", true},
               {"completed", "TRUE", false},
               {"completed", "false", false},
               {"failed", "true", false},
               {"cancelled", "true", false}};
  for (const auto& c : cases) {
    app::Run run{.Definition = plan.definition, .Params = {{"RECALC", c.recalc}}};
    const tessaly::Status done = ws_->Reports().Finished(
        tessaly::Context::Background(), {}, nullptr, "ORDERS_RECEIVABLES", run, {}, c.outcome);
    EXPECT_EQ(!done, c.refused) << c.outcome << " " << c.recalc;
    if (!done) {
      EXPECT_TRUE(done.error().Is(tessaly::engine::ErrState));
    }
  }
}

// Binary mode keeps line-end translation out of the comparison. A file that cannot be opened reads
// as empty text.
std::string bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST_F(ReceivablesWorkspace, FinishingWritesTheShownAdvancingOrdersOnce) {
  auto report = ws_->Run("ORDERS_RECEIVABLES", params("S", true), kDay, "MARY");
  ASSERT_TRUE(report) << report.error().message();
  const auto before = raw("ORDERS");
  const Expected expected =
      oracle(before, raw("CUSTOMER"), "2019-01-01", "2020-12-31", std::string(kDay), 150, true);
  const auto& plan = *std::ranges::find(ws_->Reports().plans(), "ORDERS_RECEIVABLES",
                                        [](const adoptionReport& p) { return p.definition.ID; });
  std::vector<tessaly::work::AuditEntry> audits;
  ASSERT_TRUE(ws_->Write([&](tessaly::store::Tx& tx) -> tessaly::Status {
    testing::WriterUnit unit(tx, "MARY");
    unit.businessDate = *value::ParseDate(kDay);
    TY_TRY(receivableDocument(tessaly::Context::Background(), plan.definition, report->Result,
                              params("S", true), render(), &unit));
    // Copied out because the unit ends with this callback.
    audits = unit.audits;
    return {};
  }));
  const auto after = raw("ORDERS");
  std::set<std::int64_t> written;
  for (const auto& entry : audits) {
    ASSERT_EQ(entry.Action, "report_interest");
    ASSERT_EQ(entry.Affected.size(), 1u);
    written.insert(entry.Affected[0].ID->front().Integer().value());
  }
  ASSERT_FALSE(written.empty());
  for (std::size_t i = 0; i < before.size(); ++i) {
    const std::int64_t number = before[i].Number;
    // A shown order is written only if its interest start lies before kDay. One due on 2021-04-01
    // is shown but must stay untouched, and so must one already charged up to kDay.
    const bool advances =
        expected.shown.contains(number) && Text(before[i], "INT_DATE") < std::string(kDay) &&
        std::max(Text(before[i], "DUE_DATE"), Text(before[i], "INT_DATE")) < std::string(kDay);
    EXPECT_EQ(written.contains(number), advances) << number;
    if (advances) {
      // The table stores zero interest as "0.00" where the report's cell is blank.
      EXPECT_EQ(Text(after[i], "INTEREST"),
                expected.interest.at(number).empty() ? "0.00" : expected.interest.at(number))
          << number;
      EXPECT_EQ(Text(after[i], "INT_DATE"), kDay) << number;
    } else {
      // Compares the whole raw record, so a change to any field of an order that does not advance
      // is noticed.
      EXPECT_EQ(after[i].Raw, before[i].Raw) << number;
    }
  }
}

TEST_F(ReceivablesWorkspace, AnOrderChangedSinceMaterializationStopsTheFinishing) {
  auto report = ws_->Run("ORDERS_RECEIVABLES", params("S", true), kDay, "MARY");
  ASSERT_TRUE(report) << report.error().message();
  const Expected expected = oracle(raw("ORDERS"), raw("CUSTOMER"), "2019-01-01", "2020-12-31",
                                   std::string(kDay), 150, true);
  const auto orders = raw("ORDERS");
  // The changed order must be one the finishing would write, so that it meets the change.
  const auto advancing = std::ranges::find_if(expected.shown, [&](std::int64_t number) {
    const dbf::Row& o = orders[static_cast<std::size_t>(number - 1)];
    return std::max(Text(o, "DUE_DATE"), Text(o, "INT_DATE")) < std::string(kDay);
  });
  ASSERT_NE(advancing, expected.shown.end());
  // The oracle reads no BILL_ST, so the charge itself is unaffected; the finishing must stop
  // because the record changed, not because its amounts did.
  ASSERT_TRUE(ws_->Update("ORDERS", *advancing, {{"BILL_ST", *value::NewText("1 Changed St")}}));
  const std::filesystem::path folder = ws_->Folder();
  std::map<std::string, std::string> files;
  // Taken after the update above, so the only differences it can reveal come from the failed
  // finishing.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files[entry.path().filename().string()] = bytes(entry.path());
  }
  const auto& plan = *std::ranges::find(ws_->Reports().plans(), "ORDERS_RECEIVABLES",
                                        [](const adoptionReport& p) { return p.definition.ID; });
  auto failed = ws_->Write([&](tessaly::store::Tx& tx) -> tessaly::Status {
    testing::WriterUnit unit(tx, "MARY");
    unit.businessDate = *value::ParseDate(kDay);
    TY_TRY(receivableDocument(tessaly::Context::Background(), plan.definition, report->Result,
                              params("S", true), render(), &unit));
    return {};
  });
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().As<tessaly::record::Conflict>(), nullptr) << failed.error().message();
  // The failed write must leave these files byte for byte as they were, with no order charged on
  // its own.
  for (const auto& [name, data] : files) EXPECT_EQ(bytes(folder / name), data) << name;
}

}  // namespace
}  // namespace quillstone::tessalyqs
