/*
 * Checks how an order or contract record and its service lines become a printable document. The
 * helpers order and line build complete sample records that a case changes field by field, and
 * printed sends them through ProjectParentDocument and then FormatPrintDocument, so the cases
 * built on it see the finished page. DocumentPreferences, DocumentCompanyCodes and
 * ApplyDocumentCompany are called directly, since they need no projected document.
 */
#include "quillstone/store/document_projection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/orders/errors.h"

namespace quillstone::store {
namespace {

using report::OrderDocument;
using report::OrderDocumentOptions;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Asks for totals, prices and times, so a text that comes out blank is blank because of the record
// or the mode, not because of a preference.
const OrderDocumentOptions kAll{.Totals = "Y", .Prices = "Y", .Times = "Y"};

// A complete unposted job; entries in `changes` replace a field or add one. BASE_PRICE 100.00 and
// WORK_TOTAL 110.00 differ, so a test can tell which of the two a printed amount was taken from.
Record order(Values changes = {}) {
  Values v = {{"WORK_ORDER", "J100"},
              {"ORDER_DATE", "2024-03-01"},
              {"WORK_DATE", "2024-03-04"},
              {"INVOICE_NO", "I900"},
              {"PO_NO", "PO-9"},
              {"TYPE", "J"},
              {"POSTED", "false"},
              {"ESTIMATE", "false"},
              {"VOIDED", "false"},
              {"BILL_TO", "Acme Ltd"},
              {"BILL_FNAME", " Ann "},
              {"BILL_LNAME", "Smith"},
              {"BILL_ST", "1 Main St"},
              {"BILL_CITY", "Springfield"},
              {"BILL_STATE", "IL"},
              {"BILL_PHONE", "(555)123-4567"},
              {"COMPANY", ""},
              {"F_NAME", "Bob"},
              {"STREET", "12 Elm St"},
              {"ZIP", "62701"},
              {"PHONE", "(555)000-1111"},
              {"WORK_PHONE", "(555)222-3333"},
              {"BASE_PRICE", "100.00"},
              {"TAX_TOTAL", "8.00"},
              {"OTHER_TAX", "2.00"},
              {"WORK_TOTAL", "110.00"},
              {"BALANCE", "0.00"},
              {"DUE_DATE", "2024-04-04"},
              {"COMMENTS", "Side door"},
              {"ORDERLINES", "2"},
              {"TIME_TOTAL", "  1:30"},
              {"WORK_DAY", "MON"},
              {"WORK_TIME", "08-10"},
              {"BEST_TIME", "09:00"}};
  for (auto& [field, text] : changes) v[field] = text;
  return {.ID = 12, .Version = 3, .Values = std::move(v)};
}

// A service line owned by J100, the WORK_ORDER of order(), so it passes the ownership check. Its
// price is not zero, which the amount and the tax mark need in order to print.
Record line(Values changes = {}) {
  Values v = {{"AREA", "living"},     {"I_NAME", "steam clean"}, {"I_UNIT", "sf"},
              {"QUANTITY", "120.00"}, {"I_TIME", "01:30:00"},    {"I_TAX", "T"},
              {"PRICE", "45.00"},     {"LINE_OF", "J100"},       {"ROOM_LEN", ""},
              {"ROOM_WID", ""}};
  for (auto& [field, text] : changes) v[field] = text;
  return {.ID = 1, .Version = 1, .Values = std::move(v)};
}

// Runs the two steps in the order a print needs: the projection makes the document, then the mode
// adapts it in place. An error of either step is returned, so a test can check a refusal without
// knowing which step made it. The fixed day keeps results independent of the clock.
Result<OrderDocument> printed(const Record& record, std::vector<Record> lines,
                              std::string_view mode = "ORDERS_DOCUMENT_CURRENT",
                              std::string_view parent = "ORDERS") {
  TY_ASSIGN_OR_RETURN(OrderDocument d,
                      ProjectParentDocument(parent, record, lines, "", "2024-03-02", "", kAll));
  TY_TRY(FormatPrintDocument(d, record, mode, kAll));
  return d;
}

TEST(DocumentProjection, Job) {
  // The second line has no LINE_OF and a zero price: an empty owner is accepted, and the zero
  // prints neither an amount nor a tax mark although I_TAX is still T.
  const auto d = printed(order(), {line(), line({{"LINE_OF", ""}, {"PRICE", "0.00"}})});
  ASSERT_TRUE(d.has_value()) << d.error().message();
  EXPECT_EQ(d->Kind, "Job");
  EXPECT_EQ(d->Number, "J100");
  EXPECT_EQ(d->Date, "2024-03-01");
  EXPECT_THAT(d->Bill,
              ElementsAre("Acme Ltd", "Ann Smith", "1 Main St", "Springfield IL", "(555)123-4567"));
  // The empty COMPANY leaves no blank line, and the ZIP stands alone because the record has no
  // site city or state.
  EXPECT_THAT(d->Site,
              ElementsAre("Bob", "12 Elm St", "62701", "(555)000-1111", "Work: (555)222-3333"));
  // The base price of an order includes tax: 8.00 + 2.00 gives the tax of 10.00, the total is
  // 100.00, and the subtotal is 100.00 - 10.00 = 90.00.
  EXPECT_EQ(d->Subtotal, "90.00");
  EXPECT_EQ(d->Tax, "10.00");
  EXPECT_EQ(d->Total, "100.00");
  EXPECT_EQ(d->Paid, "");
  EXPECT_EQ(d->Comments, "Side door");
  ASSERT_EQ(d->Lines.size(), 2U);
  EXPECT_EQ(d->Lines[0].Area, "LIVING");
  EXPECT_EQ(d->Lines[0].Description, "STEAM CLEAN");
  EXPECT_EQ(d->Lines[0].Amount, "45.00");
  EXPECT_EQ(d->Lines[0].Tax, "T");
  EXPECT_EQ(d->Lines[1].Amount, "");
  EXPECT_EQ(d->Lines[1].Tax, "");
  EXPECT_EQ(d->Duration, "  1:30");
}

TEST(DocumentProjection, LineTexts) {
  // A size prints when either side is nonzero, so 12.5 by 0.0 keeps both numbers while 0.0 by 0
  // prints nothing. One cent still counts as a price. The long description is upper-cased,
  // accented letter included, and cut to 24 characters, not bytes: the result takes 25 bytes in
  // UTF-8.
  const struct {
    const char* name;
    Values changes;
    // A pointer to the member lets one loop check a different text of the line in each case.
    std::string report::OrderDocumentLine::*field;
    std::string want;
  } cases[] = {
      {"length only",
       {{"ROOM_LEN", "12.5"}, {"ROOM_WID", "0.0"}},
       &report::OrderDocumentLine::Size,
       "12.5 \u00D7 0.0"},
      {"no size", {{"ROOM_LEN", "0.0"}, {"ROOM_WID", "0"}}, &report::OrderDocumentLine::Size, ""},
      {"a cent", {{"PRICE", "0.01"}}, &report::OrderDocumentLine::Amount, "0.01"},
      {"tax mark of a cent", {{"PRICE", "0.01"}}, &report::OrderDocumentLine::Tax, "T"},
      {"zero time", {{"I_TIME", "0:00"}}, &report::OrderDocumentLine::Time, ""},
      {"blank time", {{"I_TIME", "  : "}}, &report::OrderDocumentLine::Time, ""},
      {"long time", {{"I_TIME", "01:30:00"}}, &report::OrderDocumentLine::Time, "01:30"},
      {"zero quantity", {{"QUANTITY", "0.00"}}, &report::OrderDocumentLine::Quantity, ""},
      {"long description",
       {{"I_NAME", "carpet cleaning \u00e9xtra large rooms"}},
       &report::OrderDocumentLine::Description,
       "CARPET CLEANING \u00C9XTRA LA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = printed(order({{"ORDERLINES", "1"}}), {line(c.changes)});
    ASSERT_TRUE(d.has_value()) << d.error().message();
    EXPECT_EQ(d->Lines.at(0).*c.field, c.want);
  }
  // A room side that is not a number fails the whole document, and the message quotes the text; it
  // does not print as a blank size.
  const auto bad = printed(order(), {line({{"ROOM_WID", "wide"}})});
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error().message(), HasSubstr("wide"));
}

TEST(DocumentProjection, PrintedLineCount) {
  const std::vector<Record> five(5, line());
  // ORDERLINES decides how many lines print, whatever the number of records: 3 cuts five records
  // to three, 5 pads three records with two empty lines. An empty or non-numeric count prints no
  // lines and is not an error.
  const struct {
    std::string count;
    std::size_t lines;
    std::size_t filled;
  } cases[] = {{"3", 3, 3}, {"5", 5, 3}, {"", 0, 0}, {"x", 0, 0}, {"99", 99, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    const std::vector<Record> lines(c.count == "3" ? 5 : 3, line());
    const auto d = printed(order({{"ORDERLINES", c.count}}), lines);
    ASSERT_TRUE(d.has_value()) << d.error().message();
    ASSERT_EQ(d->Lines.size(), c.lines);
    std::size_t filled = 0;
    // Padding lines have an empty Area and the sample lines do not, so this counts the lines that
    // came from records.
    for (const auto& l : d->Lines) filled += l.Area.empty() ? 0 : 1;
    EXPECT_EQ(filled, c.filled);
  }
  // A number out of range is refused, unlike the text x above, which counts as zero; 100 is one
  // past the 99 accepted there.
  for (const std::string count : {"100", "-1"}) {
    const auto d = printed(order({{"ORDERLINES", count}}), five);
    ASSERT_FALSE(d.has_value());
    EXPECT_TRUE(d.error().Is(ErrInvalid));
    EXPECT_THAT(d.error().message(), HasSubstr("invalid service-line count"));
  }
  // A deleted record takes up no printed line: the live line behind it moves up to index 0.
  Record deleted = line({{"AREA", "gone"}});
  deleted.Deleted = true;
  const auto d = printed(order(), {deleted, line()});
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->Lines.at(0).Area, "LIVING");

  // A line that names another order stops the document with ErrConflict instead of being left out.
  const auto foreign = printed(order(), {line({{"LINE_OF", " J200 "}})});
  ASSERT_FALSE(foreign.has_value());
  EXPECT_TRUE(foreign.error().Is(ErrConflict));
  EXPECT_THAT(foreign.error().message(), HasSubstr("service line belongs to another job"));
}

TEST(DocumentProjection, KindsAndMoney) {
  const Record invoice = order({{"POSTED", "true"}, {"BALANCE", "30.00"}});
  // On an invoice Paid is WORK_TOTAL less the balance, 110.00 - 30.00 = 80.00. On an unposted job
  // a negative balance is money paid ahead, so -20.00 prints as Paid 20.00 with an empty Balance.
  // The invoice takes INVOICE_NO and WORK_DATE as its number and date, and drops the comments and
  // one billing line.
  const struct {
    const char* name;
    Record record;
    std::string mode;
    std::string kind, number, date, paid, balance, due, comments;
    std::size_t billLines;
  } cases[] = {
      {"posted invoice", invoice, "ORDERS_DOCUMENT_CURRENT", "Invoice", "I900", "2024-03-04",
       "80.00", "30.00", "2024-04-04", "", 4},
      {"invoice by invoice date", invoice, "ORDERS_DOCUMENT_INVOICE_DATE", "Invoice", "I900",
       "2024-03-04", "80.00", "30.00", "2024-04-04", "", 4},
      {"prepaid job", order({{"BALANCE", "-20.00"}}), "ORDERS_DOCUMENT_CURRENT", "Job", "J100",
       "2024-03-01", "20.00", "", "", "Side door", 5},
      {"estimate in hand", order({{"ESTIMATE", "true"}}), "ORDERS_DOCUMENT_CURRENT", "Estimate",
       "J100", "2024-03-01", "", "", "", "Side door", 5},
      {"estimate by order date", order({{"ESTIMATE", "true"}}), "ORDERS_DOCUMENT_ORDER_DATE", "Job",
       "J100", "2024-03-01", "", "", "", "Side door", 5},
      {"estimate by work date", order({{"ESTIMATE", "true"}}), "ORDERS_DOCUMENT_WORK_DATE", "Job",
       "J100", "2024-03-01", "", "", "", "Side door", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The mode changes the kind of an estimate: CURRENT keeps Estimate, while ORDER_DATE and
    // WORK_DATE print the same record as a Job.
    const auto d = printed(c.record, {line()}, c.mode);
    ASSERT_TRUE(d.has_value()) << d.error().message();
    EXPECT_EQ(d->Kind, c.kind);
    EXPECT_EQ(d->Number, c.number);
    EXPECT_EQ(d->Date, c.date);
    EXPECT_EQ(d->Paid, c.paid);
    EXPECT_EQ(d->Balance, c.balance);
    EXPECT_EQ(d->Due, c.due);
    EXPECT_EQ(d->Comments, c.comments);
    EXPECT_EQ(d->Bill.size(), c.billLines);
  }
  // FormatPrintDocument itself forces totals and prices to Y for a posted document, with no call
  // to DocumentPreferences before it. Times is not forced and stays N.
  report::OrderDocument posted;
  posted.Posted = true;
  ASSERT_TRUE(FormatPrintDocument(posted, invoice, "ORDERS_DOCUMENT_WORK_DATE",
                                  {.Totals = "N", .Prices = "A", .Times = "N"})
                  .has_value());
  EXPECT_EQ(posted.Options, (OrderDocumentOptions{.Totals = "Y", .Prices = "Y", .Times = "N"}));

  // The first tax is 9223372036854775800 cents, 7 below the largest signed 64-bit value, so adding
  // 1.00 passes it; the sum must be refused, not wrapped.
  const auto overflow = printed(
      order({{"TAX_TOTAL", "92233720368547758.00"}, {"OTHER_TAX", "1.00"}}), {});
  ASSERT_FALSE(overflow.has_value());
  EXPECT_THAT(overflow.error().message(), HasSubstr("money total exceeds supported range"));
}

TEST(DocumentProjection, ContractTemplate) {
  // The lines decide whether a template's base price already includes tax. Lines of 60.00 + 40.00
  // equal base plus tax, 90.00 + 10.00, so the total is 100.00; a single line of 60.00 does not
  // match, and the base of 90.00 stands.
  const Record contract =
      order({{"BASE_PRICE", "90.00"}, {"TAX_TOTAL", "10.00"}, {"OTHER_TAX", ""}});
  const struct {
    const char* name;
    std::vector<Record> lines;
    std::string total;
  } cases[] = {
      {"lines match the inclusive total",
       {line({{"PRICE", "60.00"}}), line({{"PRICE", "40.00"}})},
       "100.00"},
      {"lines differ", {line({{"PRICE", "60.00"}})}, "90.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Record> lines = c.lines;
    for (Record& l : lines) l.Values["FREQUENCY"] = "4.0";
    const auto d = printed(contract, lines, "CONTRACT_DOCUMENT_CURRENT", "CONTRACT");
    ASSERT_TRUE(d.has_value()) << d.error().message();
    EXPECT_EQ(d->Kind, "Contract");
    EXPECT_EQ(d->Status, "CONTRACT TEMPLATE");
    EXPECT_EQ(d->Total, c.total);
    // The record still carries a balance and a due date, yet a template prints neither.
    EXPECT_EQ(d->Paid, "");
    EXPECT_EQ(d->Balance, "");
    EXPECT_EQ(d->Due, "");
    EXPECT_EQ(d->Lines.at(0).Frequency, "4.0");
  }
}

TEST(DocumentProjection, BlankSample) {
  // The record's ID survives, while its number, total and service line give way to the empty form,
  // even though ORDERLINES asks for two lines.
  const auto d = printed(order(), {line()}, "ORDERS_DOCUMENT_BLANK");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->ID, 12);
  EXPECT_EQ(d->Status, "BLANK");
  EXPECT_EQ(d->Number, "");
  EXPECT_TRUE(d->Lines.empty());
  EXPECT_EQ(d->Bill.size(), 5U);
  EXPECT_EQ(d->Site.back(), "(___)___-____    (___)___-____");
  EXPECT_EQ(d->Comments, std::string(65, '_'));
  EXPECT_EQ(d->WorkDate, "__/__/__");
  EXPECT_EQ(d->Total, "");
}

TEST(DocumentProjection, Preferences) {
  using O = std::optional<std::string>;
  // An absent preference gives Y, but an empty text gives N. A posted document or an estimate
  // overrides totals and prices, as in the last two cases, and leaves times as given.
  const struct {
    O totals, prices, times;
    bool posted, estimate;
    OrderDocumentOptions want;
  } cases[] = {
      {" a", "X", std::nullopt, false, false, {.Totals = "A", .Prices = "N", .Times = "Y"}},
      {"", "n", "A", false, false, {.Totals = "N", .Prices = "N", .Times = "A"}},
      {"A", "A", "N", true, false, {.Totals = "Y", .Prices = "Y", .Times = "N"}},
      {"N", "A", "A", false, true, {.Totals = "Y", .Prices = "Y", .Times = "A"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DocumentPreferences(c.totals, c.prices, c.times, c.posted, c.estimate), c.want);
  }
}

TEST(DocumentProjection, Stationery) {
  // A blank code and code 0 both try 00 and then 01. The other codes have one candidate, with a
  // single digit padded, 7 to 07.
  const struct {
    std::string code;
    std::vector<std::string> want;
  } cases[] = {
      {"", {"00", "01"}}, {" 0 ", {"00", "01"}}, {"7", {"07"}}, {"05", {"05"}}, {"AB", {"AB"}}};
  for (const auto& c : cases) EXPECT_EQ(DocumentCompanyCodes(c.code), c.want) << c.code;

  Values logo = {{"LUSEHEADER", "true"}, {"LUSEFOOTER", "true"},   {"COMPANY", "Acme"},
                 {"STREET", ""},         {"STATEZIP", "IL 62701"}, {"MESSAGE", "Thanks"},
                 {"FOOTER3", "Call us"}};
  OrderDocument d;
  ApplyDocumentCompany(d, logo);
  EXPECT_THAT(d.Company, ElementsAre("Acme", "IL 62701"));
  EXPECT_THAT(d.Footer, ElementsAre("Thanks", "Call us"));
  // The two flags work apart: turning the header off leaves both footer lines, and the empty
  // STREET above adds no header line.
  logo["LUSEHEADER"] = "false";
  OrderDocument off;
  ApplyDocumentCompany(off, logo);
  EXPECT_TRUE(off.Company.empty());
  EXPECT_EQ(off.Footer.size(), 2U);
}

}  // namespace
}  // namespace quillstone::store
