// The order reports of the catalogue: day lists, statements and registers,
// labels, performance, costing sheets and documents, run over small
// hand-written rows with the values the product computes written in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quillstone/report/testing.h"

namespace quillstone::report {
namespace {

using ::testing::ElementsAre;

TEST(Periods, DefaultToTheDaysOfTheReport) {
  struct Case {
    std::string report;
    Input input;
    std::string from;
    std::string to;
  };
  // These days are worked out by hand from kToday, 2024-03-15, and have to move with it. The month
  // is the whole one before, and as 2024 is a leap year it ends on the 29th, which a fixed month
  // length would miss.
  const std::string today = "2024-03-15", tomorrow = "2024-03-16", yesterday = "2024-03-14";
  const std::string month_start = "2024-02-01", month_end = "2024-02-29";
  // Some defaults depend on more than the report's family. The end of day report covers today, but
  // yesterday in modes W and N. Costing sheets and documents take today for order dates, tomorrow
  // for work dates and yesterday for invoice dates.
  const Case cases[] = {
      {"ORDERS_BOOKING", {}, today, today},
      {"ORDERS_DISPATCH", {}, tomorrow, tomorrow},
      {"ORDERS_UNCONFIRMED", {}, tomorrow, tomorrow},
      {"ORDERS_UNASSIGNED", {}, tomorrow, tomorrow},
      {"ORDERS_OUTSTANDING", {}, yesterday, yesterday},
      {"ORDERS_EXCEPTIONS", {}, yesterday, yesterday},
      {"ORDERS_HISTORY", {}, month_start, month_end},
      {"ORDERS_AGENT_COMMISSION", {}, month_start, month_end},
      {"ORDERS_SOURCE_COMMISSION", {}, month_start, month_end},
      {"ORDERS_TECH_COMPENSATION", {}, month_start, month_end},
      {"ORDERS_SALES_ANALYSIS", {}, month_start, month_end},
      {"ORDERS_END_OF_DAY", {}, today, today},
      {"ORDERS_END_OF_DAY", {{"MODE", "W"}}, yesterday, yesterday},
      {"ORDERS_END_OF_DAY", {{"MODE", "N"}}, yesterday, yesterday},
      {"ORDERS_RECEIVABLES", {}, month_start, month_end},
      {"ORDERS_PERFORMANCE_AGENT", {}, month_start, month_end},
      {"ORDERS_PERFORMANCE_SOURCE_LIFE", {}, month_start, month_end},
      {"ORDERS_PERFORMANCE_SOURCE_STANDARD", {}, month_start, month_end},
      {"ORDERS_PERFORMANCE_TECH", {}, month_start, month_end},
      {"ORDERS_PERFORMANCE_OFFICE", {}, month_start, month_end},
      {"ORDERS_PERFORMANCE_ZIP", {}, month_start, month_end},
      {"ORDERS_PERFORMANCE_TAX", {}, month_start, month_end},
      {"ORDERS_COSTING_ORDER_DATE", {}, today, today},
      {"ORDERS_COSTING_WORK_DATE", {}, tomorrow, tomorrow},
      {"ORDERS_COSTING_INVOICE_DATE", {}, yesterday, yesterday},
      {"ORDERS_DOCUMENT_ORDER_DATE", {}, today, today},
      {"ORDERS_DOCUMENT_WORK_DATE", {}, tomorrow, tomorrow},
      {"ORDERS_DOCUMENT_INVOICE_DATE", {}, yesterday, yesterday},
      {"REGISTER_LIST", {}, today, today},
  };
  for (const Case& c : cases) {
    // Only the parameters are resolved here and no rows are run, so a failure points at a default
    // in the definition and not at the selection.
    auto resolved = definition::ResolveParametersDay(catalogueReport(c.report), c.input, kToday);
    ASSERT_TRUE(resolved) << c.report << ": " << resolved.error().message();
    EXPECT_EQ(resolved->Display.at("FROM"), c.from) << c.report;
    EXPECT_EQ(resolved->Display.at("TO"), c.to) << c.report;
  }
}

// The limits are relative to kToday: a list of work still to come may not start yesterday but may
// start today, and a history may not end tomorrow. A contract number is limited to five digits, so
// 99999 passes and 100000 does not.
TEST(Periods, RefuseWhatTheReportCannotCover) {
  struct Case {
    std::string report;
    Input input;
    bool accepted;
  };
  const Case cases[] = {
      {"ORDERS_UNCONFIRMED", {{"FROM", "2024-03-14"}}, false},
      {"ORDERS_UNASSIGNED", {{"FROM", "2024-03-14"}}, false},
      {"ORDERS_UNASSIGNED", {{"FROM", "2024-03-15"}}, true},
      {"ORDERS_HISTORY", {{"TO", "2024-03-16"}}, false},
      {"ORDERS_DOCUMENT_CONTRACT", {}, true},
      {"ORDERS_DOCUMENT_CONTRACT", {{"CONTRACT", "99999"}}, true},
      {"ORDERS_DOCUMENT_CONTRACT", {{"CONTRACT", "100000"}}, false},
  };
  for (const Case& c : cases) {
    auto resolved = definition::ResolveParametersDay(catalogueReport(c.report), c.input, kToday);
    EXPECT_EQ(resolved.has_value(), c.accepted) << c.report << " " << c.input.begin()->second;
  }
  // The contract number has to stay the first parameter of its report for this lookup. Its width
  // of 5 matches the zero-filled form that purchase orders carry, as in CON#00042.
  const definition::Parameter& contract = catalogueReport("ORDERS_DOCUMENT_CONTRACT").Parameters[0];
  EXPECT_EQ(contract.Default, "00000");
  EXPECT_EQ(contract.Width, 5);
}

// The default of FUTURE is derived from the resolved TO. Without input the period ends with last
// month, which gives N. Only an end on 2024-03-15, the day of the report, gives Y, and one day
// earlier gives N again.
TEST(Performance, AsksForFutureJobsOnlyForAPeriodEndingToday) {
  struct Case {
    Input input;
    std::string future;
  };
  const Case cases[] = {{{}, "N"}, {{{"TO", "2024-03-15"}}, "Y"}, {{{"TO", "2024-03-14"}}, "N"}};
  for (const Case& c : cases) {
    for (const std::string report : {"ORDERS_PERFORMANCE_AGENT", "ORDERS_PERFORMANCE_OFFICE"}) {
      auto resolved = definition::ResolveParametersDay(catalogueReport(report), c.input, kToday);
      ASSERT_TRUE(resolved) << report;
      EXPECT_EQ(resolved->Display.at("FUTURE"), c.future) << report;
    }
  }
}

TEST(Dispatch, SelectsJobsByTechnicianAndFormat) {
  // The slot number grows with each call of the lambda, and a braced list is evaluated from left
  // to right, so the rows are numbered 1 to 9 as written.
  int slot = 0;
  auto job = [&slot](std::string type, std::string first, std::string second,
                     std::string invoiced = "", bool voided = false) {
    // A job counts as posted as soon as it is given an invoice date, so the two values cannot
    // contradict each other in these rows.
    return Values{{"TYPE", text(std::move(type))},
                  {"T1.TECH", text(std::move(first))},
                  {"T2.TECH", text(std::move(second))},
                  {"POSTED", flag(!invoiced.empty())},
                  {"VOIDED", flag(voided)},
                  {"INV_DATE", date(invoiced)},
                  {"WORK_DATE", date("2024-03-16")},
                  {"R.SLOT", number(std::to_string(++slot))}};
  };
  // A job invoiced ahead of its work date is still to be done; one
  // invoiced on the day is done, and a voided one is not sent.
  const std::vector<Values> rows = {
      job("J", "SMITH JOHN", ""),
      job("R", "", ""),
      job("E", "JONES", "SMITH BOB"),
      job("P", "JONES", ""),
      job("", "JONES", ""),
      job("J", "SMITH JOHN", "", "2024-03-16"),
      job("X", "SMITH JOHN", ""),
      job("J", "SMITH JOHN", "", "2024-03-15"),
      job("J", "SMITH JOHN", "", "2024-03-15", true),
  };
  // Row 4 is pending, row 6 was invoiced on its work date, row 7 has a type the list does not take
  // and row 9 is voided. A technician is matched by the start of the name in either place, so
  // SMITH finds row 3 through its second technician. The plus sign adds row 2, which has nobody
  // assigned.
  expectRecords(rows,
                {
                    {"every technician", "ORDERS_DISPATCH", {}, {1, 2, 3, 5, 8}},
                    {"one and the unassigned", "ORDERS_DISPATCH", {{"TECH", "SMITH+"}}, {1, 2, 3, 8}},
                    {"one technician", "ORDERS_DISPATCH", {{"TECH", "SMITH"}}, {1, 3, 8}},
                    {"pending jobs", "ORDERS_DISPATCH", {{"FORMAT", "4"}}, {4}},
                    {"unassigned jobs", "ORDERS_UNASSIGNED", {}, {2}},
                });
  // The columns are counted in the definition the document was made from, which depends on the
  // format. A failed run returns 0 and does not touch the document. EXPECT is used because ASSERT
  // cannot stand in a lambda that returns a value.
  auto formats = [&](std::string format) {
    auto document = runReport("ORDERS_DISPATCH", {{"FORMAT", format}}, rows);
    EXPECT_TRUE(document) << format;
    return document ? document->Definition.Columns.size() : 0;
  };
  EXPECT_EQ(formats("1"), 14);
  EXPECT_EQ(formats("2"), 17);
  EXPECT_EQ(formats("3"), 9);
  EXPECT_FALSE(runReport("ORDERS_DISPATCH", {{"FORMAT", "4"}, {"TECH", "SMITH"}}, rows))
      << "the pending jobs list asks for no technician";
  // The plain definition is compiled and its condition asked directly, with the parameters written
  // in as P values. This gets past the parameter check, which would refuse a technician together
  // with format 4.
  const definition::Compiled dispatch = report::Compile(catalogueReport("ORDERS_DISPATCH")).value();
  // The job belongs to JONES, so it would fail a technician test for SMITH. It has to match all
  // the same, because format 4 pays no regard to P.TECH.
  for (const std::string tech : {"", "SMITH", "SMITH+"}) {
    const Values pending = {{"P.FORMAT", text("4")},
                            {"P.TECH", text(tech)},
                            {"P.FROM", date("2024-03-16")},
                            {"P.TO", date("2024-03-16")},
                            {"WORK_DATE", date("2024-03-16")},
                            {"POSTED", flag(false)},
                            {"TYPE", text("P")},
                            {"T1.TECH", text("JONES")},
                            {"T2.TECH", text("")}};
    EXPECT_EQ(dispatch.Matches(pending, kToday), true) << "pending job with technician " << tech;
  }
}

// An order is an exception when it is voided or has a cancellation reason, whether posted or not.
// Row 1 has both and shows the void, and row 3 has neither and is left out. The work date is the
// day before kToday, which the report covers by default.
TEST(Exceptions, ShowVoidBeforeTheCancellationReason) {
  auto order = [](bool voided, std::string reason, bool posted) {
    return Values{{"VOIDED", flag(voided)},
                  {"CANCEL_RES", text(std::move(reason))},
                  {"POSTED", flag(posted)},
                  {"WORK_DATE", date("2024-03-14")}};
  };
  auto document = runReport("ORDERS_EXCEPTIONS", {},
                            {order(true, "NO SHOW", false), order(false, "RAIN", true),
                             order(false, "", true), order(true, "", true)});
  ASSERT_TRUE(document) << document.error().message();
  EXPECT_THAT(document->SourceIDs, ElementsAre(1, 2, 4));
  EXPECT_THAT(columnTexts(*document, "REASON"),
              ElementsAre("*** VOID ***", "RAIN", "*** VOID ***"));
}

// The add-ons are what the total holds beyond the base price and both taxes: 120 - 100 - 9 - 1 =
// 10.00 for row 3. Row 1 comes to -9 that way and shows blank. A base price of zero gives N/A, and
// the types A and R show a word in place of an amount.
TEST(Commission, ShowsAddOnsBesideTheBooking) {
  auto order = [](std::string type, std::string total, std::string base, std::string tax) {
    return Values{{"TYPE", text(std::move(type))},
                  {"WORK_TOTAL", number(total)},
                  {"BASE_PRICE", number(base)},
                  {"TAX_TOTAL", number(tax)},
                  {"OTHER_TAX", number("1")},
                  {"POSTED", flag(true)},
                  {"AGENT_COM", number("5")},
                  {"WORK_DATE", date("2024-02-10")},
                  {"AGENT", text("AL")}};
  };
  const std::vector<Values> rows = {
      order("J", "100", "100", "8"), order("J", "50", "0", "4"),  order("J", "120", "100", "9"),
      order("A", "-20", "0", "0"),   order("R", "0", "100", "0"),
  };
  auto document = runReport("ORDERS_AGENT_COMMISSION", {}, rows);
  ASSERT_TRUE(document) << document.error().message();
  EXPECT_THAT(columnTexts(*document, "ADDONS"), ElementsAre("", "N/A", "10.00", "Adj.", "Redo"));
  // Summary cells lie in the order of the columns, so the index of the column finds its total. The
  // total is that of row 3 alone: neither the words nor the -9 behind the blank cell enter it.
  const std::size_t addons = columnIndex(*document, "ADDONS");
  EXPECT_EQ(document->Root.Summary.Total[addons].Text, "10.00");

  // The rows are copied so that only this run sees the change. An order without an agent's
  // commission drops out of the report, even though it is posted and within the period.
  auto zero = rows;
  zero[0]["AGENT_COM"] = number("0");
  auto without = runReport("ORDERS_AGENT_COMMISSION", {}, zero);
  ASSERT_TRUE(without) << without.error().message();
  EXPECT_THAT(without->SourceIDs, ElementsAre(2, 3, 4, 5));
}

// The percentage is the share of the line in its order's total: 10 of 40 is 25.00, and a line of
// price zero is 0.00. The third line has an order total of zero, which cannot be divided by, and
// shows N/A.
TEST(SalesAnalysis, KeepsThePricesAsked) {
  auto line = [](std::string price, std::string order_total) {
    return Values{{"PRICE", number(price)},
                  {"QUANTITY", number("1")},
                  {"O.FOUND", flag(true)},
                  {"R.USED", flag(true)},
                  {"O.POSTED", flag(true)},
                  {"O.VOIDED", flag(false)},
                  {"O.WORK_TOTAL", number(order_total)},
                  {"I_DATE", date("2024-02-10")},
                  {"C.I_MATERIAL", number("1")},
                  {"C.I_LABOR", number("1")},
                  {"C.I_OTHER", number("1")}};
  };
  const std::vector<Values> rows = {line("10", "40"), line("0", "40"), line("-5", "0")};
  const Input details = {{"DETAILS", "Y"}};
  // The base input is copied for each call, so one choice of SALES does not carry over into the
  // next case.
  auto with = [&](std::string sales) {
    Input input = details;
    input["SALES"] = std::move(sales);
    return input;
  };
  // A price of zero is neither positive nor negative, so row 2 appears only when both kinds are
  // asked for.
  expectRecords(rows, {
                          {"both", "ORDERS_SALES_ANALYSIS", details, {1, 2, 3}},
                          {"positive", "ORDERS_SALES_ANALYSIS", with("P"), {1}},
                          {"negative", "ORDERS_SALES_ANALYSIS", with("N"), {3}},
                      });
  auto document = runReport("ORDERS_SALES_ANALYSIS", details, rows);
  ASSERT_TRUE(document);
  EXPECT_THAT(columnTexts(*document, "PERCENT"), ElementsAre("25.00", "0.00", "N/A"));
  EXPECT_EQ(document->Definition.Columns.size(), 8);
  // This input leaves DETAILS at its default and turns COSTING off. The document then carries
  // totals only, with 5 columns in place of the 8 above.
  auto totals_only = runReport("ORDERS_SALES_ANALYSIS", {{"COSTING", "N"}}, rows);
  ASSERT_TRUE(totals_only);
  EXPECT_TRUE(totals_only->SummaryOnly);
  EXPECT_EQ(totals_only->Definition.Columns.size(), 5);
}

// Rows 1 and 4 go to the same recipient, A, and just one of them may be printed.
TEST(OrderLabels, PrintEachRecipientOnceInTheChosenOrder) {
  auto order = [](std::string recipient, std::string work_date, std::string phone) {
    return Values{{"R.RECIPIENT", text(std::move(recipient))},
                  {"WORK_DATE", date(std::move(work_date))},
                  {"PHONE", text(phone)},
                  {"R.QUERY", text(phone)}};
  };
  const std::vector<Values> rows = {
      order("A", "2024-03-01", "555-3"),
      order("B", "2024-03-10", "555-1"),
      order("C", "2024-01-05", "555-2"),
      order("A", "2024-03-20", "555-3"),
  };
  // In entry order and by job date the first row of recipient A is kept. By phone it is row 4,
  // with the later job, that stands for A. The key range includes both its ends, so 555-2 and
  // 555-3 are in and 555-1 is out.
  expectRecords(rows, {
                          {"entry order", "ORDERS_LABELS", {}, {1, 2, 3}},
                          {"job dates in March",
                           "ORDERS_LABELS",
                           {{"SORT", "4"}, {"DATE_FROM", "2024-03-01"}, {"DATE_TO", "2024-03-31"}},
                           {1, 2}},
                          {"phones in a key range",
                           "ORDERS_LABELS",
                           {{"SORT", "7"}, {"KEY_FROM", "555-2"}, {"KEY_TO", "555-3"}},
                           {3, 4}},
                      });
}

// An order needs to be posted, not voided and without a cancellation reason, and rows 3, 4 and 5
// each break one of these. A customer without a company counts as residential. BILL_FROM is a
// lower bound, so C leaves out BAKER.
TEST(History, ListsPostedLiveOrdersOfTheCustomerKind) {
  auto order = [](std::string company, bool posted, bool voided, std::string reason) {
    return Values{{"COMPANY", text(std::move(company))},
                  {"POSTED", flag(posted)},
                  {"VOIDED", flag(voided)},
                  {"CANCEL_RES", text(std::move(reason))},
                  {"WORK_DATE", date("2024-02-10")},
                  {"BILL_TO", text("BAKER")}};
  };
  const std::vector<Values> rows = {
      order("", true, false, ""), order("ACME", true, false, ""), order("", false, false, ""),
      order("", true, true, ""),  order("", true, false, "RAIN"),
  };
  expectRecords(rows, {
                          {"both kinds", "ORDERS_HISTORY", {}, {1, 2}},
                          {"residential", "ORDERS_HISTORY", {{"CUSTOMERS", "R"}}, {1}},
                          {"commercial", "ORDERS_HISTORY", {{"CUSTOMERS", "C"}}, {2}},
                          {"another billing party", "ORDERS_HISTORY", {{"BILL_FROM", "C"}}, {}},
                      });
}

// Either a commission or a labor amount is enough for a row to be listed. Row 3 has neither, row 4
// is of type V, row 5 belongs to an order not posted and row 6 to a voided one.
TEST(Compensation, LeavesOutRowsWithoutPayAndOrdersNotDone) {
  auto row = [](std::string commission, std::string labor, std::string type, bool posted,
                bool voided) {
    return Values{{"TECH_COM", number(commission)},
                  {"LABOR", number(labor)},
                  {"TE_TYPE", text(std::move(type))},
                  {"O.POSTED", flag(posted)},
                  {"O.VOIDED", flag(voided)},
                  {"O.FOUND", flag(true)},
                  {"R.USED", flag(true)},
                  {"T_DATE", date("2024-02-10")},
                  {"TIME", text("O/S")},
                  {"O.WORK_TOTAL", number("100")}};
  };
  const std::vector<Values> rows = {
      row("5", "0", "", true, false),  row("0", "20", "", true, false),
      row("0", "0", "", true, false),  row("5", "0", "V", true, false),
      row("5", "0", "", false, false), row("5", "0", "", true, true),
  };
  expectRecords(rows, {{"rows paid for done work", "ORDERS_TECH_COMPENSATION", {}, {1, 2}}});
  auto document = runReport("ORDERS_TECH_COMPENSATION", {}, rows);
  ASSERT_TRUE(document);
  // The rows carry the time O/S, and their net amount is 0.00 although the order's total is 100.
  // The rows themselves are still listed, as they are paid for.
  EXPECT_THAT(columnTexts(*document, "NET"), ElementsAre("0.00", "0.00"));
}

TEST(Receivables, SelectsAccountsByCompanyAndWindow) {
  auto order = [](std::string company, bool in_window, std::string recipient) {
    // The R values are written in as flags, so the test covers how the report uses the window and
    // the account, not how they are computed.
    return Values{{"R.INDEXED", flag(true)},
                  {"R.ELIGIBLE", flag(true)},
                  {"POSTED", flag(true)},
                  {"WORK_DATE", date("2024-02-10")},
                  {"R.COMPANY", text(std::move(company))},
                  {"R.IN_WINDOW", flag(in_window)},
                  {"R.RECIPIENT", text(std::move(recipient))},
                  {"R.ACCOUNT", text("555-1000")},
                  {"DUE_DATE", date("2024-02-20")},
                  {"BALANCE", number("40")},
                  {"R.INTEREST", number("0")}};
  };
  const std::vector<Values> rows = {order("01", true, "A"), order("07", true, "B"),
                                    order("07", false, "B"), order("07", true, "B")};
  // The listing shows an account row by row, so recipient B appears twice. The mail merge keeps
  // only the first, row 2. Row 3 lies outside the window and is missing from the listings.
  expectRecords(rows, {
                          {"every company", "ORDERS_RECEIVABLES", {}, {1, 2, 4}},
                          {"company 07", "ORDERS_RECEIVABLES", {{"COMPANY", "07"}}, {2, 4}},
                          {"mail merge, one row a recipient",
                           "ORDERS_RECEIVABLES",
                           {{"OUTPUT", "M"}, {"COMPANY", "07"}},
                           {2}},
                      });
  // The only row is outside the window, so a merge that applied the window would come out empty.
  auto merge = runReport("ORDERS_RECEIVABLES", {{"OUTPUT", "M"}}, {order("07", false, "B")});
  ASSERT_TRUE(merge) << merge.error().message();
  EXPECT_THAT(merge->SourceIDs, ElementsAre(1)) << "the mail merge ignores the date window";
  EXPECT_EQ(merge->Definition.Output, "csv");
  // The balance due on 2024-02-20 goes into the column D10. The other age column read here stays
  // blank and does not show 0.00.
  auto listing = runReport("ORDERS_RECEIVABLES", {{"OUTPUT", "L"}}, rows);
  ASSERT_TRUE(listing) << listing.error().message();
  EXPECT_THAT(columnTexts(*listing, "D10"), ElementsAre("40.00", "40.00", "40.00"));
  EXPECT_THAT(columnTexts(*listing, "CURRENT"), ElementsAre("", "", ""));
}

// The ranges of the invoice total that a performance report counts a
// completed invoice in.
TEST(Performance, CountsCompletedInvoicesByTotal) {
  // The totals sit on both sides of the edges: 50 and 51, 100 and 101, 500 and 501. An edge moved
  // by one puts a row into the neighbouring range.
  const std::vector<std::string> totals = {"0", "50", "51", "100", "101", "500", "501"};
  std::vector<Values> rows;
  for (const std::string& total : totals) {
    rows.push_back({{"WORK_TOTAL", number(total)},
                    {"BASE_PRICE", number(total)},
                    {"POSTED", flag(true)},
                    {"TYPE", text("J")},
                    {"WORK_DATE", date("2024-02-10")},
                    {"AGENT", text("AL")}});
  }
  auto document = runReport("ORDERS_PERFORMANCE_AGENT", {{"DETAILS", "Y"}}, rows);
  ASSERT_TRUE(document) << document.error().message();
  // Each range that counts a row adds its name to that row's text. A row counted twice would show
  // two names, and one not counted stays empty, as the total of 0 must. This relies on the report
  // keeping the rows in the order of the totals.
  std::vector<std::string> ranges(totals.size());
  for (const std::string range : {"RANGE_0", "RANGE_51", "RANGE_101", "RANGE_201", "RANGE_501"}) {
    const std::vector<std::string> counted = columnTexts(*document, range);
    for (std::size_t i = 0; i < counted.size(); ++i) {
      if (counted[i] == "1") ranges[i] += range;
    }
  }
  EXPECT_THAT(ranges, ElementsAre("", "RANGE_0", "RANGE_51", "RANGE_51", "RANGE_101", "RANGE_201",
                                  "RANGE_501"));
}

// The only row is a redo, so REDO counts 1 while the averages of BOOKING and NET have nothing to
// divide by. They have to read N/A and not zero, even though the row has a base price of 80.
TEST(Performance, AveragesWithoutADivisorAreNotAvailable) {
  auto document = runReport("ORDERS_PERFORMANCE_AGENT", {},
                            {{{"WORK_TOTAL", number("0")},
                              {"BASE_PRICE", number("80")},
                              {"POSTED", flag(true)},
                              {"TYPE", text("R")},
                              {"WORK_DATE", date("2024-02-10")}}});
  ASSERT_TRUE(document) << document.error().message();
  const definition::Summary& summary = document->Root.Summary;
  EXPECT_EQ(summary.Average[columnIndex(*document, "BOOKING")].Text, "N/A");
  EXPECT_EQ(summary.Average[columnIndex(*document, "NET")].Text, "N/A");
  EXPECT_EQ(summary.Total[columnIndex(*document, "REDO")].Text, "1");
}

// Three orders fall on two days, so counting orders and counting days give different numbers.
TEST(Performance, OfficeTotalsWithoutDailyBreakdown) {
  auto order = [](std::string day) {
    return Values{{"WORK_DATE", date(std::move(day))}, {"WORK_TOTAL", number("10")}};
  };
  const std::vector<Values> rows = {order("2024-02-10"), order("2024-02-11"), order("2024-02-11")};
  struct Sections {
    Input input;
    std::size_t groups;
  };
  // The daily breakdown adds one group per day, here 2, and changes nothing else checked here: the
  // document stays a summary, and its count is still the 3 orders.
  for (const Sections& c : {Sections{{}, 0}, Sections{{{"DAILY", "Y"}}, 2}}) {
    auto document = runReport("ORDERS_PERFORMANCE_OFFICE", c.input, rows);
    ASSERT_TRUE(document) << document.error().message();
    EXPECT_TRUE(document->SummaryOnly);
    EXPECT_EQ(document->Count, 3);
    EXPECT_EQ(document->Root.Children.size(), c.groups);
  }
}

// A source that was not found gets one footer line, and so does one that was found but has no
// publication date, even with copies and costs given. Only the complete source, RADIO, gets the
// three lines of figures.
TEST(Performance, SourceFootersSayWhatTheSourceLacks) {
  auto order = [](std::string source, bool found, std::optional<std::string> published) {
    return Values{{"SOURCE", text(std::move(source))},
                  {"S.FOUND", flag(found)},
                  {"S.PUB_DATE", published ? date(*published) : expression::Value()},
                  {"S.COPIES", number("1000")},
                  {"S.COST", number("100")},
                  {"S.OVERHEAD", number("10")},
                  {"H.CURRENCY", text("$")},
                  {"WORK_DATE", date("2024-02-10")}};
  };
  auto document = runReport("ORDERS_PERFORMANCE_SOURCE_STANDARD", {},
                            {order("ADS", false, std::nullopt), order("FLYER", true, std::nullopt),
                             order("RADIO", true, "2024-02-01")});
  ASSERT_TRUE(document) << document.error().message();
  const auto& sources = document->Root.Children;
  // The sections are read by index below, so the test has to stop here if their number is wrong.
  ASSERT_EQ(sources.size(), 3);
  EXPECT_THAT(sources[0].Footer, ElementsAre("* Source not Defined *"));
  EXPECT_THAT(sources[1].Footer, ElementsAre("* Source Definition not Complete *"));
  EXPECT_EQ(sources[2].Footer.size(), 3);
}

// The second order came 9 days after its source was published, so it counts within 15 days but not
// within 6. The first has no publication date to count from and enters only the figures to date.
TEST(Performance, LifeCycleCountsUnpublishedSourcesToDateOnly) {
  auto order = [](std::optional<std::string> published, std::string ordered) {
    return Values{{"S.PUB_DATE", published ? date(*published) : expression::Value()},
                  {"ORDER_DATE", date(std::move(ordered))},
                  {"WORK_DATE", date("2024-02-12")},
                  {"BASE_PRICE", number("100")},
                  {"WORK_TOTAL", number("90")},
                  {"SOURCE", text("RADIO")}};
  };
  auto document = runReport("ORDERS_PERFORMANCE_SOURCE_LIFE", {},
                            {order(std::nullopt, "2024-02-10"), order("2024-02-01", "2024-02-10")});
  ASSERT_TRUE(document) << document.error().message();
  EXPECT_TRUE(document->SummaryOnly);
  const definition::Summary& summary = document->Root.Summary;
  // Summary cells hold formatted text, so the expected values carry their decimals and signs.
  auto total = [&](std::string_view id) { return summary.Total[columnIndex(*document, id)].Text; };
  EXPECT_EQ(total("CALL_6"), "0");
  EXPECT_EQ(total("CALL_15"), "1");
  EXPECT_EQ(total("TO_DATE_CALL"), "2");
  // Order amounts come from the base price and income from the work total, hence 100.00 here and
  // 90.00 for INCOME_360. To date, both orders count, which makes 200.00.
  EXPECT_EQ(total("ORDER_15"), "100.00");
  EXPECT_EQ(total("TO_DATE_ORDER"), "200.00");
  EXPECT_EQ(total("INCOME_360"), "90.00");
  // One of the two calls to date fell within 15 days, which is 50.00%.
  EXPECT_EQ(summary.Average[columnIndex(*document, "CALL_15")].Text, "50.00%");
}

// Row 2 is recognised by the O/S at the start of its time, even with an hour after it, and row 3
// by its type V. The compensation report differs here: it does list O/S rows. Details are asked
// for so that single rows can be compared.
TEST(Performance, TechniciansLeaveOutsideAndVoidRowsOut) {
  auto row = [](std::string time, std::string type) {
    return Values{{"TIME", text(std::move(time))}, {"TE_TYPE", text(std::move(type))},
                  {"O.FOUND", flag(true)},         {"R.USED", flag(true)},
                  {"O.VOIDED", flag(false)},       {"T_DATE", date("2024-02-10")},
                  {"TECH", text("SMITH")}};
  };
  expectRecords({row("09:00", ""), row("O/S 10:00", ""), row("10:00", "V"), row("11:00", "")},
                {{"rows worked", "ORDERS_PERFORMANCE_TECH", {{"DETAILS", "Y"}}, {1, 4}}});
}

// The material cost is multiplied by the quantity, 2 x 3 = 6.00, while PRICE shows the price of
// one unit, 12.00. A zero is blank in each of the three columns, so the lines show only amounts
// that were entered.
TEST(Costing, LeavesZeroAmountsBlank) {
  auto line = [](std::string price, std::string material) {
    return Values{{"I_NAME", text("Carpet")}, {"PRICE", number(price)},
                  {"QUANTITY", number("3")},  {"C.I_MATERIAL", number(material)},
                  {"C.I_LABOR", number("0")}, {"C.I_OTHER", number("0")},
                  {"O.ID", number("7")}};
  };
  auto document = runReport("ORDERS_COSTING_CURRENT", {}, {line("0", "2"), line("12", "0")});
  ASSERT_TRUE(document) << document.error().message();
  EXPECT_THAT(columnTexts(*document, "PRICE"), ElementsAre("", "12.00"));
  EXPECT_THAT(columnTexts(*document, "MATERIAL"), ElementsAre("6.00", ""));
  EXPECT_THAT(columnTexts(*document, "LABOR"), ElementsAre("", ""));
}

TEST(Documents, PickContractOrdersByTheirPurchaseOrder) {
  auto order = [](std::string po) {
    return Values{{"O.PO_NO", text(std::move(po))}, {"R.CONTRACT", text("00042")}};
  };
  expectRecords({order("CON#00042-3"), order("CON#00043"), order("00042")},
                {{"contract 42", "ORDERS_DOCUMENT_CONTRACT", {{"CONTRACT", "42"}}, {1}}});
}

}  // namespace
}  // namespace quillstone::report
