/*
 * Pins the register's listing, marks, order and positions, and the text of the statement bands, to
 * exact expected values. The register tests build rows with posted and with, pack them through
 * ordersOf, and mostly compare the mark maps that registerOf returns. They start from the shared
 * January parameters in mode "W" and change a copy when they need another mode, period or company.
 * The band tests pass field maps straight to the text functions, so blanks and newlines in the
 * expected strings count.
 */
#include "quillstone/store/register_report.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace quillstone::store {
namespace {

Record order(std::int64_t id, Values values) { return Record{.ID = id, .Values = std::move(values)}; }

// The base row is posted and not voided, and sets no INV_DATE, COMPANY_ID, schedule or
// cancellation field; those reach the register as empty text unless a test adds them.
Values posted(std::string invoice, std::string workDate, std::string total) {
  return {{"INVOICE_NO", std::move(invoice)},
          {"WORK_DATE", std::move(workDate)},
          {"WORK_TOTAL", std::move(total)},
          {"POSTED", "true"},
          {"VOIDED", "false"}};
}

// Takes the row by value, so the caller's copy stays as it was and calls can be nested to change
// several fields.
Values with(Values values, const std::string& field, std::string text) {
  values[field] = std::move(text);
  return values;
}

// The register's orders of `records`, as the report gives them.
RegisterOrders ordersOf(const std::vector<Record>& records) {
  RegisterOrders orders;
  for (const Record& record : records) {
    // The texts must stand in kRegisterFields order, because RegisterOrders finds a field by its
    // index alone.
    std::array<std::string, kRegisterFields.size()> texts;
    for (std::size_t f = 0; f < texts.size(); ++f)
      texts[f] = Text(record.Values, kRegisterFields[f]);
    orders.Add(record.ID, texts);
  }
  return orders;
}

std::map<std::int64_t, RegisterMark> registerOf(const std::vector<Record>& records,
                                                std::map<std::string, std::string> params,
                                                std::optional<std::map<std::string, int>> slots = {}) {
  auto marks = InvoiceRegister(ordersOf(records), params, slots);
  // The message is evaluated only when the check fails, so error() is not called on a result that
  // holds a value. The empty map returned after a failure cannot pass for an empty register, as
  // the test has already failed here.
  EXPECT_TRUE(marks) << marks.error().message();
  return marks ? *marks : std::map<std::int64_t, RegisterMark>{};
}

const std::map<std::string, std::string> kJanuaryW = {
    {"MODE", "W"}, {"FROM", "2026-01-01"}, {"TO", "2026-01-31"}};

TEST(InvoiceRegisterTest, WorkDateRegisterMarksBreaksAndBackDates) {
  const std::vector<Record> records = {
      order(10, posted("00104", "2026-01-04", "30.00")),
      order(11, posted("00101", "2026-01-05", "10.00")),
      // Outside the period, so it does not widen the range, but its number
      // lies inside it: listed, and earlier than the high date.
      order(12, posted("00102", "2025-12-20", "10.00")),
      // Zero total: it does not widen the range to 00106.
      order(13, posted("00106", "2026-01-06", "0.00")),
      order(14, with(posted("00103", "2026-01-07", "5.00"), "VOIDED", "true")),
  };
  // Orders 11 and 10 alone qualify to set the range, 00101 to 00104. Inside it the rows run by
  // invoice number: 11, 12, the voided 14, then 10. With 00103 no link, 00104 follows 00102 and
  // gets the break marker.
  const auto marks = registerOf(records, kJanuaryW);
  const std::map<std::int64_t, RegisterMark> want = {
      {11, {" 00101", "2026-01-05", 0}},
      {12, {" 00102", "Back Dated", 1}},
      // The voided 00103 takes position 2 but is no link in the sequence;
      // 2026-01-04 is back dated against 01-05, which 12 did not move back.
      {10, {"*00104", "Back Dated", 3}},
  };
  EXPECT_EQ(marks, want);
}

TEST(InvoiceRegisterTest, WorkDateRegisterWithoutQualifyingOrderIsEmpty) {
  // Each row misses one condition for opening the range: a zero total, a date outside the period,
  // voided, not posted, a negative total. With no range, even the plain January numbers are not
  // listed.
  const std::vector<Record> records = {
      order(1, posted("00101", "2026-01-05", "0.00")),
      order(2, posted("00102", "2025-12-05", "9.00")),
      order(3, with(posted("00103", "2026-01-05", "9.00"), "VOIDED", "true")),
      order(4, with(posted("00104", "2026-01-05", "9.00"), "POSTED", "false")),
      order(5, with(posted("00105", "2026-01-05", "9.00"), "WORK_TOTAL", "-1.00")),
  };
  EXPECT_TRUE(registerOf(records, kJanuaryW).empty());
}

TEST(InvoiceRegisterTest, BadTotalFailsTheWorkDateRegister) {
  const std::vector<Record> records = {
      order(1, posted("00101", "2026-01-05", "10.00")),
      order(2, posted("00102", "2026-01-06", "1.2x")),
  };
  // Calls InvoiceRegister directly, since registerOf would report the expected error as a test
  // failure.
  EXPECT_FALSE(InvoiceRegister(ordersOf(records), kJanuaryW, std::nullopt));
  // Other registers never read the total.
  auto entry = kJanuaryW;
  entry["MODE"] = "N";
  EXPECT_TRUE(InvoiceRegister(ordersOf(records), entry, std::nullopt));
}

TEST(InvoiceRegisterTest, EntryAndScheduleRegistersStartFromTheFirstCandidate) {
  auto entered = [](std::string invoice, std::string date) {
    return with(posted(std::move(invoice), "2026-02-01", "1.00"), "INV_DATE", std::move(date));
  };
  const std::vector<Record> records = {
      order(20, entered("00302", "2026-01-03")),
      order(21, entered("00300", "2026-01-01")),
      order(22, with(entered("00301", "2026-01-02"), "VOIDED", "true")),
      order(23, with(entered("00299", "2026-01-02"), "CANCEL_RES", "NO SHOW")),
      order(24, entered("00298", "2025-12-31")),
  };
  auto params = kJanuaryW;
  params["MODE"] = "E";
  // Mode "E" picks and sorts by INV_DATE, while the date group still shows WORK_DATE. Order 21 of
  // 01-01 is at 0, the voided 22 and cancelled 23 of 01-02 use up 1 and 2, and order 20 of 01-03
  // lands at 3. Neither skipped row is a link, so 00302 after 00300 is a break.
  const std::map<std::int64_t, RegisterMark> want = {
      {21, {" 00300", "2026-02-01", 0}},
      {20, {"*00302", "2026-02-01", 3}},
  };
  EXPECT_EQ(registerOf(records, params), want);

  params["MODE"] = "N";
  // Mode "N" selects by WORK_DATE, which is the same for these rows, so order 24 is now a
  // candidate although its INV_DATE lies before January.
  params["FROM"] = params["TO"] = "2026-02-01";
  const auto scheduled = registerOf(records, params);
  ASSERT_EQ(scheduled.size(), 3u);
  // Equal keys keep the stored order; the first candidate is in sequence.
  EXPECT_EQ(scheduled.at(20).Invoice, " 00302");
  EXPECT_EQ(scheduled.at(21).Invoice, "*00300");
  EXPECT_EQ(scheduled.at(24).Invoice, "*00298");

  // "EE" shows that the whole mode text must match, not just its first letter.
  for (const std::string mode : {"", "X", "EE"}) {
    params["MODE"] = mode;
    EXPECT_TRUE(registerOf(records, params).empty()) << mode;
  }
}

TEST(InvoiceRegisterTest, ScheduleOrderPutsHighSlotsFirst) {
  auto at = [](std::string time, std::string scheduler) {
    return with(with(posted("00001", "2026-01-05", "1.00"), "WORK_TIME", std::move(time)),
                "SCHEDULER", std::move(scheduler));
  };
  const std::vector<Record> records = {
      order(1, at("08:00", "A")),
      order(2, at("17:00", "A")),
      order(3, at("07:00", "B")),
      order(4, at("09:00", "A")),
  };
  auto params = kJanuaryW;
  params["MODE"] = "N";
  auto positions = [&](std::optional<std::map<std::string, int>> slots) {
    // Indexed by order id; ids start at 1, so element 0 stays -1, as would the place of an
    // unlisted order.
    std::vector<std::int64_t> order(5, -1);
    for (const auto& [id, mark] : registerOf(records, params, slots)) order[id] = mark.Position;
    return order;
  };
  // 17:00 is slot 10 ("*"), 07:00 has none (0), then slots 1 and 2.
  EXPECT_EQ(positions(std::map<std::string, int>{{"08:00", 1}, {"09:00", 2}, {"17:00", 10}}),
            (std::vector<std::int64_t>{-1, 2, 0, 1, 3}));
  // Without a slot order all sort as 0, then by scheduler.
  EXPECT_EQ(positions(std::nullopt), (std::vector<std::int64_t>{-1, 0, 1, 3, 2}));
}

// Order codes are normalized to two digits before the comparison, but the parameter is not: "1" is
// found under "01", while "5" does not find "05". An absent, empty or "00" parameter filters
// nothing, which is how the non-numeric "x" gets listed.
TEST(InvoiceRegisterTest, CompanyParameterSelectsByTwoDigitCode) {
  auto of = [](std::string company) {
    return with(posted("00001", "2026-01-05", "1.00"), "COMPANY_ID", std::move(company));
  };
  const std::vector<Record> records = {order(1, of("1")), order(2, of(" 02")), order(3, of("x")),
                                       order(4, of("05"))};
  const struct {
    std::optional<std::string> company;
    std::vector<std::int64_t> listed;
  } cases[] = {
      {std::nullopt, {1, 2, 3, 4}}, {"00", {1, 2, 3, 4}}, {"", {1, 2, 3, 4}},
      {"5", {}},                    {"01", {1}},          {"02", {2}},
  };
  for (const auto& c : cases) {
    auto params = kJanuaryW;
    params["MODE"] = "N";
    if (c.company) params["COMPANY"] = *c.company;
    std::vector<std::int64_t> listed;
    for (const auto& [id, mark] : registerOf(records, params)) listed.push_back(id);
    EXPECT_EQ(listed, c.listed) << c.company.value_or("(none)");
  }
}

// Only spaces count as leading blanks, so a tab stops the reading and gives 0. The last three rows
// sit on the 64-bit limits: both extremes are read, one above the maximum gives 0. INT64_MIN is
// used because its value cannot be written as a plain negated literal.
TEST(InvoiceRegisterTest, InvoiceNumberReadsLeadingSignedDigits) {
  const struct {
    std::string text;
    std::int64_t number;
  } cases[] = {
      {"  -12x", -12},
      {"+", 0},
      {"", 0},
      {"123A", 123},
      {"+00042", 42},
      {"\t5", 0},
      {"1234567890123456789012345", 0},
      {"9223372036854775807", 9223372036854775807},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(registerInvoiceNumber(c.text), c.number) << c.text;
}

// The blank after the salutation stays even when the salutation is empty, hence " John Smith". A
// first name brings its own blank, left at the end of "Mr John " without a last name, and "Dr Ng"
// has no double blank because the first name is missing. A salutation alone gives nothing.
TEST(ReportBandsTest, ContactLine) {
  const struct {
    Values values;
    bool billing;
    std::string contact;
  } cases[] = {
      {{{"F_NAME", "John"}, {"L_NAME", "Smith"}}, false, " John Smith"},
      {{{"SALUTATION", "Mr  "}, {"F_NAME", "John "}}, false, "Mr John "},
      {{{"SALUTATION", "Mr"}, {"F_NAME", "  "}}, false, ""},
      {{{"BILL_SALUT", "Dr"}, {"BILL_LNAME", "Ng  "}, {"L_NAME", "Site"}}, true, "Dr Ng"},
  };
  for (const auto& c : cases) EXPECT_EQ(reportContact(c.values, c.billing), c.contact);
}

const std::map<std::string, std::string> kLetterheads = {{"01", "FIRST CO"}, {"03", "THIRD CO"}};

TEST(ReportBandsTest, HistoryBandsWithAndWithoutCustomer) {
  const Values order = {{"BILL_PHONE", "555-0101"}, {"BILL_TO", "ACME"},
                        {"BILL_FNAME", "Ann "},     {"BILL_LNAME", "Lee"},
                        {"BILL_ST", "1 Main St"},   {"BILL_CITY", "Reno  "},
                        {"BILL_STATE", "NV"},       {"BILL_ZIP", "89501"},
                        {"COMPANY_ID", "3"}};
  const auto alone = HistoryBands(order, nullptr, kLetterheads);
  EXPECT_EQ(alone.at("H.LOGO"), "THIRD CO");
  EXPECT_EQ(alone.at("H.ADDRESS"), "ACME\n Ann Lee\n1 Main St\nReno NV  89501");
  EXPECT_EQ(alone.at("H.LIST"), "ACME - Ann Lee 555-0101, , ,  ");

  const Values customer = {{"ACCT_NAME", "ACME"}, {"COMMERCIAL", "false"}, {"SALUTATION", "Ms"},
                           {"F_NAME", "Bo"},      {"STREET", "2 Elm  "},   {"CITY", "Elko "},
                           {"STATE", "NV"},       {"ZIP", "89801 "}};
  Values elsewhere = order;
  elsewhere["COMPANY_ID"] = "07";
  const auto matched = HistoryBands(elsewhere, &customer, kLetterheads);
  EXPECT_EQ(matched.at("H.LOGO"), "");
  // A private customer's block starts with an empty line, trimmed away.
  EXPECT_EQ(matched.at("H.ADDRESS"), "Ms Bo \n2 Elm  \nElko NV  89801");
  EXPECT_EQ(matched.at("H.LIST"), "ACME - Ann Lee 555-0101, 2 Elm, Elko, NV 89801");
}

TEST(ReportBandsTest, LetterheadsAndCommissionBands) {
  EXPECT_EQ(letterheadCode(""), "01");
  EXPECT_EQ(letterheadCode("00"), "01");
  EXPECT_EQ(letterheadCode("ab"), "01");
  EXPECT_EQ(letterheadCode(" 3 "), "03");
  // A blank company falls back to 01 and so finds FIRST CO.
  EXPECT_EQ(CommissionBands("  ", std::nullopt, kLetterheads),
            (std::pair<std::string, std::string>{"FIRST CO", ""}));
  const Values party = {{"ACCT_NAME", ""}, {"STREET", "9 Oak"}, {"CITY", "Ely "},
                        {"STATE", "NV"}, {"ZIP", "89301"}};
  EXPECT_EQ(CommissionBands("03", party, kLetterheads),
            (std::pair<std::string, std::string>{"THIRD CO", "9 Oak\nEly NV  89301"}));
}

// A blank line such as STREET is dropped, but kept lines are not trimmed: "ACME " and " Open
// daily" retain their blanks. A missing LUSEHEADER acts like "false".
TEST(ReportBandsTest, CompanyHeaderKeepsItsNonBlankLines) {
  Values header = {{"LUSEHEADER", "true"}, {"COMPANY", "ACME "}, {"STREET", "  "},
                   {"STATEZIP", "NV 89501"}, {"LINE2", " Open daily"}, {"SLOGAN", "Fast"}};
  EXPECT_EQ(ReportCompanyHeader(header), "ACME \nNV 89501\n Open daily\nFast");
  header["LUSEHEADER"] = "false";
  EXPECT_EQ(ReportCompanyHeader(header), "");
  header.erase("LUSEHEADER");
  EXPECT_EQ(ReportCompanyHeader(header), "");
}

}  // namespace
}  // namespace quillstone::store
