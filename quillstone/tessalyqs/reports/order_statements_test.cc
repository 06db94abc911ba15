/*
 * Checks how report rows get their statement letterheads, addresses, register marks and recipients
 * once a query has returned them. A test builds an app::Result from plain strings, scripts a
 * FakeReader with rows per statement name, runs commissionHeaders, registerMarks or
 * orderRecipients on the result in place, and reads the filled columns back by name. The reader's
 * list of runs is checked as well, since which statements are read, and how often, is part of the
 * expected behaviour. Report definitions come from one shared set built by NewReports, while
 * readers and results are made fresh for each case.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "quillstone/calendar/config.h"
#include "quillstone/calendar/fake_reader_testing.h"
#include "quillstone/tessalyqs/reports/reports.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/engine/errors.h"
#include "tessaly/value/errors.h"

namespace quillstone::tessalyqs {
namespace {

using calendar::testing::FakeReader;
using calendar::testing::flag;
using calendar::testing::integer;
using calendar::testing::nullText;
using calendar::testing::Row;
using calendar::testing::text;
using ::testing::ElementsAre;
namespace app = tessaly::app;
namespace value = tessaly::value;

const tessaly::Context kCtx = tessaly::Context::Background();

// The five null cells keep the used flag in the eighth position; company and name come first.
Row logo(std::string_view company, std::string_view name, bool used = true) {
  return {text(company), text(name), nullText(), nullText(), nullText(), nullText(), nullText(),
          flag(used)};
}

// City, state and zip are fixed, so an expected address built from this row ends in "Reno NV
// 89501", with two spaces before the zip.
Row party(std::string_view name, std::string_view street) {
  return {text(name), text(street), text("Reno"), text("NV"), text("89501")};
}

// A result of text columns, one record identity per row.
app::Result result(std::vector<std::string> columns, std::vector<std::vector<std::string>> rows) {
  app::Result out{.Columns = std::move(columns)};
  std::int64_t id = 0;
  for (const auto& cells : rows) {
    Row row;
    // A lone "-" becomes a null cell, while an empty string stays a text value, so a test can tell
    // a column still to be filled from a blank one.
    for (const std::string& cell : cells) row.push_back(cell == "-" ? nullText() : text(cell));
    out.Rows.push_back(std::move(row));
    // Identities are single integers counted from 1 in row order; a test that needs an unusable
    // identity overwrites one afterwards.
    out.Records.push_back({.Entity = "ORDERS", .ID = {integer(++id)}, .Version = 1});
  }
  return out;
}

// The name has to be among the result's columns and the rows as wide as the column list, because
// the position found is used as a cell index without a check.
std::vector<std::string> column(const app::Result& out, std::string_view name) {
  const auto at = std::ranges::find(out.Columns, name) - out.Columns.begin();
  std::vector<std::string> cells;
  for (const Row& row : out.Rows) cells.push_back(row[static_cast<std::size_t>(at)].String());
  return cells;
}

// Covers the awkward logo keys: a blank company, "1" beside "01", and a company 03 whose logo is
// flagged as not used.
void answerLogos(FakeReader& reader) {
  reader.Answers("qs.statement.qs_ty_complogo",
                 {logo("01", "FIRST"), logo("  ", "WHOLE"), logo("1", "SHADOWED"),
                  logo("03", "THIRD", false)});
}

// Rows of company "00" and of a blank company both print FIRST, the logo of 01, and 03 prints none
// because its logo is not in use. Of the two SMITH parties the first listed gives the address.
TEST(CommissionHeaders, LetterheadAndFirstPartyOfAName) {
  FakeReader reader;
  answerLogos(reader);
  reader.Answers("qs.statement.qs_ty_person",
                 {party("SMITH", "1 First St"), party("SMITH", "2 Second St")});
  // The second row names an agent with no party and the third has a null agent; both must end with
  // an empty address and no error.
  auto out = result({"R.COMPANY", "AGENT", "H.LOGO", "H.ADDRESS"},
                    {{"00", "SMITH", "-", "-"}, {"", "NOBODY", "-", "-"}, {"03", "-", "-", "-"}});
  ASSERT_TRUE(commissionHeaders(kCtx, reader, "ORDERS_AGENT_COMMISSION", out));
  EXPECT_THAT(column(out, "H.LOGO"), ElementsAre("FIRST", "FIRST", ""));
  EXPECT_THAT(column(out, "H.ADDRESS"),
              ElementsAre("SMITH\n1 First St\nReno NV  89501", "", ""));

  // Read directly, the map files the blank company under "00", and "1" falls on the same key as
  // "01", where the earlier entry stays. So "00" holds WHOLE here even though a commission row of
  // "00" printed FIRST above.
  auto logos = statementLogos(kCtx, reader);
  ASSERT_TRUE(logos) << logos.error().message();
  EXPECT_EQ(logos->at("00"), "WHOLE");
  EXPECT_EQ(logos->at("01"), "FIRST");
}

TEST(CommissionHeaders, PartyFileAndColumnsByReport) {
  const struct {
    std::string report, column, statement;
  } cases[] = {
      {"ORDERS_TECH_COMPENSATION", "TECH", "qs.statement.qs_ty_person"},
      {"ORDERS_SOURCE_COMMISSION", "SOURCE", "qs.statement.qs_ty_sources"},
      {"ORDERS_AGENT_COMMISSION", "AGENT", "qs.statement.qs_ty_person"},
  };
  for (const auto& c : cases) {
    // Only this case's party statement is scripted, so a matching address shows that the report
    // read the right file.
    FakeReader reader;
    answerLogos(reader);
    reader.Answers(c.statement, {party("ACE", "9 Oak")});
    auto out = result({"R.COMPANY", c.column, "H.LOGO", "H.ADDRESS"}, {{"01", "ACE", "-", "-"}});
    ASSERT_TRUE(commissionHeaders(kCtx, reader, c.report, out)) << c.report;
    EXPECT_THAT(column(out, "H.ADDRESS"), ElementsAre("ACE\n9 Oak\nReno NV  89501")) << c.report;

    // H.LOGO is left out while the rest is valid, so the refusal can only concern the columns, and
    // its text must name the report.
    auto missing = result({"R.COMPANY", c.column, "H.ADDRESS"}, {{"01", "ACE", "-"}});
    auto refused = commissionHeaders(kCtx, reader, c.report, missing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "missing statement columns for " + c.report);
  }
}

// The reports are built on the first call and kept in a static, so the returned reference stays
// valid for the rest of the run. The id must belong to a plan, since the search result is
// dereferenced directly.
const adoptionReport& planOf(std::string_view id) {
  static const auto reports = NewReports("", true);
  EXPECT_TRUE(reports) << reports.error().message();
  const auto& plans = (*reports)->plans();
  return *std::ranges::find(plans, id, [](const adoptionReport& p) -> std::string_view {
    return p.definition.ID;
  });
}

// The day must be a valid date text, because the parse result is dereferenced without a check.
app::Session onDay(std::string_view day) {
  app::Session session;
  session.BusinessDate = *value::ParseDate(day);
  return session;
}

// Three invoices out of number order with 00102 absent. Work dates sort differently from invoice
// numbers, so the expected marks show which of the two was used. The name ends in an underscore
// because register is a reserved word in C++.
app::Result register_() {
  return result(
      {"INVOICE_NO", "INV_DATE", "WORK_DATE", "POSTED", "VOIDED", "R.COMPANY", "R.INVOICE",
       "R.DATE_GROUP", "R.REGISTER_ORDER"},
      {{"00101", "2026-01-02", "2026-01-05", "true", "false", "01", "-", "-", "-"},
       {"00100", "2026-01-01", "2026-01-04", "true", "false", "02", "-", "-", "-"},
       {"00103", "2026-01-03", "2026-01-04", "true", "false", "02", "-", "-", "-"}});
}

TEST(RegisterMarks, EntryRegisterWithoutSlotOrderOrInScopeColumn) {
  const adoptionReport& plan = planOf("ORDERS_END_OF_DAY");
  FakeReader reader;  // no calendar: reading a slot order would fail
  auto out = register_();
  const app::Run run{.Params = {{"MODE", "E"}, {"FROM", "2026-01-01"}, {"TO", "2026-01-31"}}};
  auto status = registerMarks(kCtx, reader, plan, onDay("2026-02-15"), run, out);
  ASSERT_TRUE(status) << status.error().message();
  // Mode E is settled from the rows and parameters alone, so no statement may have been run.
  EXPECT_TRUE(reader.runs.empty());
  // The star falls on 00103, the one number that does not follow on from its predecessor; the
  // others get a space, which keeps the numbers aligned.
  EXPECT_THAT(column(out, "R.INVOICE"), ElementsAre(" 00101", " 00100", "*00103"));
  // Positions count from 0 in invoice order while the rows stay where they are: 00100 is 0, 00101
  // is 1 and 00103 is 2. Ordering by work date would have put 00101 last. The date groups, by
  // contrast, are the work dates.
  EXPECT_THAT(column(out, "R.REGISTER_ORDER"), ElementsAre("1", "0", "2"));
  EXPECT_THAT(column(out, "R.DATE_GROUP"), ElementsAre("2026-01-05", "2026-01-04", "2026-01-04"));
}

TEST(RegisterMarks, CompanyVariantFiltersTheMarks) {
  const adoptionReport& plan = planOf("ORDERS_END_OF_DAY");
  ASSERT_TRUE(plan.companyBody.has_value());
  FakeReader reader;
  auto out = register_();
  out.Columns.push_back("R.IN_SCOPE");
  // The new column needs a cell in every row, or the rows would be narrower than the column list.
  for (Row& row : out.Rows) row.push_back(value::Null(value::Bool));
  const app::Run run{.Params = {{"MODE", "E"},
                                {"FROM", "2026-01-01"},
                                {"TO", "2026-01-31"},
                                {"COMPANY", "02"}}};
  ASSERT_TRUE(registerMarks(kCtx, reader, plan, onDay("2026-02-15"), run, out));
  EXPECT_THAT(column(out, "R.IN_SCOPE"), ElementsAre("false", "true", "true"));
  // The invoice of company 01 is out of scope for "02" and gets an empty mark, but its row is
  // kept.
  EXPECT_THAT(column(out, "R.INVOICE"), ElementsAre("", " 00100", "*00103"));
}

// Rows are compared with a fresh register after each refusal, so marks may be written only once
// nothing can fail any more.
TEST(RegisterMarks, FailuresWriteNothing) {
  const adoptionReport& plan = planOf("ORDERS_END_OF_DAY");
  const app::Run schedule{
      .Params = {{"MODE", "N"}, {"FROM", "2026-01-01"}, {"TO", "2026-01-31"}}};
  const app::Session session = onDay("2026-02-15");
  {
    // The issue text inside the stored calendar has to come back as the refusal, prefixed with
    // "report slot order: ".
    calendar::Config config = calendar::Defaults();
    config.Issue = "check the slots";
    FakeReader reader;
    reader.Answers("qs.report.calendar", {{text(tessaly::json::ToText(config).value())}});
    reader.Answers("qs.report.importedSlots", {});
    auto out = register_();
    auto refused = registerMarks(kCtx, reader, plan, session, schedule, out);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "report slot order: check the slots");
    EXPECT_EQ(out.Rows, register_().Rows);
  }
  {
    FakeReader reader;
    reader.Answers("qs.report.calendar", {});
    reader.Answers("qs.report.importedSlots", {});
    auto out = register_();
    // The bad identity sits on the second row, so code that marked rows as it went would already
    // have changed the first.
    out.Records[1].ID = {text("x")};
    auto refused = registerMarks(kCtx, reader, plan, session, schedule, out);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Is(value::ErrKind));
    EXPECT_EQ(out.Rows, register_().Rows);
  }
}

// Phone and name must stay at positions 1 and 2, where answerCustomers compares them with the
// lookup arguments.
Row customer(std::int64_t id, std::string_view phone, std::string_view name,
             std::string_view street) {
  return {integer(id), text(phone), text(name), flag(true), nullText(), text("Ann"),
          text("Lee"), text(street), text("Elko"), text("NV"), text("89801")};
}

// The customers `reader` gives: read whole, or those of one account.
void answerCustomers(FakeReader& reader, const std::vector<Row>& customers) {
  reader.Answers("qs.statement.qs_ty_customer", customers);
  // The customers are captured by copy, since the reader runs this after the call has returned and
  // callers may pass a temporary list. Matches keep their listed order, so the first customer of
  // an account comes back first.
  reader.answers["qs.statement.qs_ty_customer.account"] = {
      2, [customers](const Row& args) {
        std::vector<Row> rows;
        for (const Row& c : customers) {
          if (c[1] == args[0] && c[2] == args[1]) rows.push_back(c);
        }
        return tessaly::Result<std::vector<Row>>(rows);
      }};
}

// The history's customers are looked up by the accounts its rows bill
// when they are few, and read whole when they are many: the bands are the
// same either way.
TEST(OrderRecipients, HistoryTakesTheFirstCustomerOfAKey) {
  const std::vector<Row> customers = {customer(4, "555-0101", "ACME", "1 First"),
                                      customer(9, "555-0101", "ACME", "2 Second")};
  // With no others there are two accounts, hence two lookups; with 2000 more there are 2002, which
  // is past the bound and leads to one whole read.
  for (const std::size_t others : {std::size_t{0}, std::size_t{2000}}) {
    SCOPED_TRACE(others);
    FakeReader reader;
    answerLogos(reader);
    answerCustomers(reader, customers);
    std::vector<std::vector<std::string>> rows = {{"555-0101", "ACME", "03", "-", "-"},
                                                  {"555-0199", "GONE", "", "-", "-"}};
    // The counter serves as the name, which makes each added row an account of its own; repeated
    // names would not raise the number of accounts.
    for (std::size_t i = 0; i < others; ++i) rows.push_back({"555-0200", std::to_string(i), "", "-", "-"});
    auto out = result({"BILL_PHONE", "BILL_TO", "R.COMPANY", "H.LOGO", "H.ADDRESS"}, rows);
    const app::Run run{.Definition = planOf("ORDERS_HISTORY").definition};
    ASSERT_TRUE(orderRecipients(kCtx, reader, onDay("2026-01-15"), run, out));
    const auto addresses = column(out, "H.ADDRESS");
    // GONE matches no customer, so its address is just the billed name.
    EXPECT_THAT(std::vector(addresses.begin(), addresses.begin() + 2),
                ElementsAre("ACME\n Ann Lee\n1 First\nElko NV  89801", "GONE"));
    const auto logos = column(out, "H.LOGO");
    EXPECT_THAT(std::vector(logos.begin(), logos.begin() + 2), ElementsAre("", "FIRST"));
    const auto asked = std::ranges::count(reader.runs, "qs.statement.qs_ty_customer.account");
    EXPECT_EQ(asked, others == 0 ? 2 : 0);
    EXPECT_EQ(std::ranges::count(reader.runs, "qs.statement.qs_ty_customer"), others == 0 ? 0 : 1);
  }
}

TEST(OrderRecipients, ReceivablesAreAgedBeforeTheirBands) {
  FakeReader reader;
  answerLogos(reader);
  answerCustomers(reader, {customer(4, "555-0101", "ACME", "1 First")});
  auto out = result({"BILL_PHONE", "BILL_TO", "H.LOGO", "R.RECIPIENT"},
                    {{"555-0101", "ACME", "-", "-"}});
  const app::Run run{.Definition = planOf("ORDERS_RECEIVABLES").definition};
  auto aged = orderRecipients(kCtx, reader, onDay("2026-01-15"), run, out);
  ASSERT_TRUE(aged) << aged.error().message();
  // Ageing appends R.RATE to the columns and a cell to the row; the fallback of -1 keeps a last
  // cell that is not an integer from passing as rate 0.
  EXPECT_EQ(out.Columns.back(), "R.RATE");
  EXPECT_EQ(out.Rows.front().back().Integer().value_or(-1), 0);
  EXPECT_THAT(column(out, "H.LOGO"), ElementsAre("FIRST"));
  // The account's customer, looked up by the account alone.
  EXPECT_THAT(column(out, "R.RECIPIENT"), ElementsAre("4"));
  EXPECT_EQ(std::ranges::count(reader.runs, "qs.statement.qs_ty_customer"), 0);
}

// Past the lookup bound every customer is read once, and the ageing and
// the bands take the same customer of an account: its first.
TEST(OrderRecipients, ReceivablesOfManyAccountsReadEveryCustomerOnce) {
  FakeReader reader;
  answerLogos(reader);
  answerCustomers(reader, {customer(4, "555-0101", "ACME", "1 First"),
                           customer(9, "555-0101", "ACME", "2 Second")});
  std::vector<std::vector<std::string>> rows = {{"555-0101", "ACME", "-", "-", "-"}};
  for (std::size_t i = 0; i < 2000; ++i) {
    rows.push_back({"555-0200", std::to_string(i), "-", "-", "-"});
  }
  auto out = result({"BILL_PHONE", "BILL_TO", "H.LOGO", "H.ADDRESS", "R.RECIPIENT"}, rows);
  const app::Run run{.Definition = planOf("ORDERS_RECEIVABLES").definition};
  auto aged = orderRecipients(kCtx, reader, onDay("2026-01-15"), run, out);
  ASSERT_TRUE(aged) << aged.error().message();
  // Customer 4 and the address "1 First" belong together; customer 9 in either column would mean
  // that the ageing and the bands had chosen differently.
  EXPECT_EQ(column(out, "R.RECIPIENT").front(), "4");
  EXPECT_EQ(column(out, "H.ADDRESS").front(), "ACME\n Ann Lee\n1 First\nElko NV  89801");
  // The last row is billed to "1999", which has no customer, so the name stands alone as its
  // address.
  EXPECT_EQ(column(out, "H.ADDRESS").back(), "1999");
  EXPECT_EQ(std::ranges::count(reader.runs, "qs.statement.qs_ty_customer"), 1);
  EXPECT_EQ(std::ranges::count(reader.runs, "qs.statement.qs_ty_customer.account"), 0);
}

TEST(OrderRecipients, LabelsMatchCustomersOrStandAlone) {
  FakeReader reader;
  // Only the whole customer statement is scripted, as the labels are matched without the lookup by
  // account.
  reader.Answers("qs.statement.qs_ty_customer",
                 {customer(4, "555-0101", "ACME", "1 First"),
                  customer(9, "555-0101", "ACME", "2 Second")});
  auto out = result({"PHONE", "COMPANY", "R.RECIPIENT", "R.QUERY", "R.CONTACT"},
                    {{"555-0101", "ACME", "-", "-", "-"},
                     {"555-0202", "SOLO", "-", "-", "-"},
                     {"555-0202", "SOLO", "-", "-", "-"}});
  const app::Run run{.Definition = planOf("ORDERS_LABELS").definition,
                     .Params = {{"PARTY", "S"}, {"SORT", "7"}},
                     .ActualDate = *value::ParseDate("2026-01-15")};
  auto status = orderRecipients(kCtx, reader, onDay("2026-01-15"), run, out);
  ASSERT_TRUE(status) << status.error().message();
  const auto recipients = column(out, "R.RECIPIENT");
  EXPECT_EQ(recipients[0], "4");
  // A label without a customer gets a key made from its own data, beginning with "K:" and the
  // phone. The two SOLO rows must share that key so that they count as one recipient.
  EXPECT_TRUE(recipients[1].starts_with("K:555-0202")) << recipients[1];
  EXPECT_EQ(recipients[1], recipients[2]);
  EXPECT_THAT(column(out, "R.QUERY"), ElementsAre("555-0101", "555-0202", "555-0202"));
}

}  // namespace
}  // namespace quillstone::tessalyqs
