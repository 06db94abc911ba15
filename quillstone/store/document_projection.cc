/*
 * Turns an order or contract record and its service lines into the texts of a printed document.
 * ProjectParentDocument builds the document, working out money as integers and storing it as text;
 * a failing step returns an error and no document. FormatPrintDocument then changes that document
 * in place for one print mode, relying on the Posted flag and the Paid text set before.
 * ApplyDocumentCompany adds heading and footer lines, which the blank form leaves alone.
 */
#include "quillstone/store/document_projection.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <utility>

#include "quillstone/orders/money.h"
#include "quillstone/store/contract_display.h"
#include "quillstone/store/invoice.h"
#include "quillstone/store/order_status.h"
#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"
#include "tessaly/decimal/decimal.h"

namespace quillstone::store {

namespace {

using report::OrderDocument;
using report::OrderDocumentLine;
using report::OrderDocumentOptions;
using tessaly::Errorf;
using tessaly::unicode::TrimSpace;

constexpr std::string_view kBlankMode = "ORDERS_DOCUMENT_BLANK";
// The most lines ORDERLINES may ask for; a larger count is an error and is not cut down to this.
constexpr int kMaxPrintedLines = 99;

// Only the exact text "true" sets a flag, so an absent field, "TRUE" or "1" reads as false.
bool flag(const Values& values, std::string_view field) { return Text(values, field) == "true"; }

// The trimmed texts of `fields` that are not empty, joined by one space.
std::string joined(const Values& values, std::initializer_list<std::string_view> fields) {
  std::string out;
  for (std::string_view field : fields) {
    // Kept in a variable because part is a view into it.
    const std::string text = Text(values, field);
    const std::string_view part = TrimSpace(text);
    if (part.empty()) continue;
    // The blank goes in only between two parts, so an empty salutation with Ann and Lee gives "Ann
    // Lee" without a leading blank.
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

// The first `count` code points of `text`.
std::string cut(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) {
    // Moves by the decoded width in bytes, so a character of several bytes counts once and is not
    // split. A shorter text is returned whole.
    at += tessaly::utf8::DecodeRune(text.substr(at)).width;
  }
  return std::string(text.substr(0, at));
}

// A room measure at one decimal; a blank measure is 0.
Result<std::int64_t> measure(const Values& values, std::string_view field) {
  const std::string text = Text(values, field);
  // Only a blank text counts as 0; other text goes to the parser, whose error makes projectLine
  // fail. The integer does not carry its scale, so the 1 below must match the 1 given to Format.
  if (TrimSpace(text).empty()) return 0;
  return tessaly::decimal::Parse(text, 1);
}

Result<OrderDocumentLine> projectLine(const Record& line, bool contract) {
  const Values& v = line.Values;
  OrderDocumentLine out{.Area = Text(v, "AREA"),
                        .Description = Text(v, "I_NAME"),
                        .Unit = Text(v, "I_UNIT"),
                        .Quantity = Text(v, "QUANTITY"),
                        .Time = Text(v, "I_TIME")};
  if (contract) out.Frequency = Text(v, "FREQUENCY");
  TY_ASSIGN_OR_RETURN(const std::int64_t length, measure(v, "ROOM_LEN"));
  TY_ASSIGN_OR_RETURN(const std::int64_t width, measure(v, "ROOM_WID"));
  // One known measure is enough to print the size, with the other shown as zero; with neither,
  // Size stays empty.
  if (length != 0 || width != 0) {
    out.Size =
        tessaly::decimal::Format(length, 1) + " \u00D7 " + tessaly::decimal::Format(width, 1);
  }
  TY_ASSIGN_OR_RETURN(const std::int64_t amount, money(v, "PRICE"));
  out.Amount = moneyText(amount);
  // A line without a price shows no tax mark, even when the record has one.
  if (amount != 0) out.Tax = Text(v, "I_TAX");
  return out;
}

// A contract's total is the one its screen shows.
Result<std::int64_t> documentTotal(const Record& record, const std::vector<Record>& lines,
                                   std::string_view today, bool contract, bool posted) {
  // A contract's total is worked out from its lines as of today, not read from a stored field. An
  // order's comes from WORK_TOTAL once posted and from BASE_PRICE before.
  if (contract) {
    TY_ASSIGN_OR_RETURN(const OrderDisplay display,
                        ProjectContractDisplay(lines, {}, today, record));
    return orders::Money(display.ScreenTotal);
  }
  return orders::Money(Text(record.Values, posted ? "WORK_TOTAL" : "BASE_PRICE"));
}

Status projectTotals(OrderDocument& d, const Record& record, const std::vector<Record>& lines,
                     std::string_view today, bool contract) {
  const Values& v = record.Values;
  TY_ASSIGN_OR_RETURN(const std::int64_t total,
                      documentTotal(record, lines, today, contract, d.Posted));
  TY_ASSIGN_OR_RETURN(const std::int64_t tax1, money(v, "TAX_TOTAL"));
  TY_ASSIGN_OR_RETURN(const std::int64_t tax2, money(v, "OTHER_TAX"));
  TY_ASSIGN_OR_RETURN(const std::int64_t tax, orders::MoneySum({tax1, tax2}));
  // The stored total includes both taxes, so the subtotal is found backwards: a total of 107.00
  // with taxes of 5.00 and 2.00 gives 100.00.
  TY_ASSIGN_OR_RETURN(const std::int64_t subtotal, orders::MoneyNet({total}, {tax}));
  // The amount paid is not stored but follows from the balance. Posted, a total of 100.00 with a
  // balance of 30.00 gives 70.00 paid; unposted, a balance of -25.00 gives 25.00 paid.
  TY_ASSIGN_OR_RETURN(const std::int64_t balance, money(v, "BALANCE"));
  // An unposted order keeps money paid in advance as a negative balance.
  TY_ASSIGN_OR_RETURN(const std::int64_t paid, d.Posted ? orders::MoneyNet({total}, {balance})
                                                        : orders::MoneyNet({}, {balance}));
  d.Subtotal = moneyText(subtotal);
  d.Tax = moneyText(tax);
  d.Total = moneyText(total);
  d.Paid = moneyText(paid);
  if (d.Posted) {
    d.Balance = moneyText(balance);
    d.Due = Text(v, "DUE_DATE");
  } else {
    d.Comments = Text(v, "COMMENTS");
  }
  // Paid was worked out above as for an unposted order and is dropped here. BALANCE has still been
  // read, so a contract with an unreadable balance fails.
  if (contract) {
    d.Paid.clear();
    d.Balance.clear();
    d.Due.clear();
  }
  return {};
}

// Replaces the order's own texts with rules to write on. ID, Version, Options and the company
// lines stay as they were.
void blankForm(OrderDocument& d) {
  const std::string line(35, '_');
  const std::vector<std::string> address = {line, "_____ _______________ _______________", line,
                                            "____________________, __. _____"};
  // Set here because FormatPrintDocument returns right after this call and does not reach its own
  // choice of Kind.
  d.Kind = "Job";
  // Each text that carries a number, date or amount of the order must be in this list, or it would
  // show on the blank form.
  for (std::string* text : {&d.Number, &d.Date, &d.Job, &d.PO, &d.Subtotal, &d.Tax, &d.Total,
                            &d.Paid, &d.Balance, &d.Due}) {
    text->clear();
  }
  d.Posted = d.Deleted = d.Voided = false;
  d.Status = "BLANK";
  d.Bill = address;
  d.Bill.emplace_back("(___)___-____");
  d.Site = address;
  // Two numbers on one line, as a site address can carry a work phone beside the main one.
  d.Site.emplace_back("(___)___-____    (___)___-____");
  d.Lines.clear();
  d.WorkDay = "___";
  d.WorkDate = "__/__/__";
  d.WorkTime = "_____";
  d.BestTime = d.Duration = "__:__";
  d.Comments.assign(65, '_');
}

void printTexts(OrderDocumentLine& line) {
  // Zero is recognized by its exact text, so this depends on the form in which the amount was
  // written.
  if (line.Amount == "0.00") line.Amount.clear();
  if (line.Quantity == "0.00") line.Quantity.clear();
  // A time made only of blanks, zeros and colons, such as 00:00, counts as none. So does an empty
  // one, which lets the empty lines added by FormatPrintDocument pass through unchanged. Otherwise
  // 01:30:00 is cut to 01:30.
  if (line.Time.find_first_not_of(" 0:") == std::string::npos) {
    line.Time.clear();
  } else {
    line.Time = cut(line.Time, 5);
  }
  line.Area = tessaly::unicode::ToUpper(line.Area);
  line.Unit = tessaly::unicode::ToUpper(line.Unit);
  // Upper case comes before the cut, so the 24 characters are counted as they will be printed.
  line.Description = cut(tessaly::unicode::ToUpper(line.Description), 24);
}

// A whole number, or none for any other text.
std::optional<std::int64_t> integer(std::string_view text) {
  // std::from_chars does not accept a leading plus sign, so it is taken off first.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t n = 0;
  const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops at the first character that does not fit, so 12a would read as 12; comparing
  // end with the end of the text rejects it. A number too large for 64 bits sets failed.
  if (text.empty() || failed != std::errc{} || end != text.data() + text.size())
    return std::nullopt;
  return n;
}

}  // namespace

OrderDocumentOptions DocumentPreferences(const std::optional<std::string>& totals,
                                         const std::optional<std::string>& prices,
                                         const std::optional<std::string>& times, bool posted,
                                         bool estimate) {
  // An absent preference means Y, but one that is present and not Y, N or A, even a blank one,
  // means N. Blanks and letter case are ignored, so " a " gives A.
  auto letter = [](const std::optional<std::string>& preference) -> std::string {
    if (!preference) return "Y";
    const std::string upper = tessaly::unicode::ToUpper(TrimSpace(*preference));
    return upper == "Y" || upper == "N" || upper == "A" ? upper : "N";
  };
  OrderDocumentOptions options{
      .Totals = letter(totals), .Prices = letter(prices), .Times = letter(times)};
  // Posted orders and estimates show totals and prices whatever the preferences say; only Times
  // keeps the user's choice.
  if (posted || estimate) options.Totals = options.Prices = "Y";
  return options;
}

std::vector<std::string> documentAddress(const Values& values, bool billing, bool phones) {
  std::vector<std::string> out;
  const std::array<std::string, 4> lines =
      billing
          ? std::array<std::string, 4>{Text(values, "BILL_TO"),
                                       joined(values, {"BILL_SALUT", "BILL_FNAME", "BILL_LNAME"}),
                                       Text(values, "BILL_ST"),
                                       joined(values, {"BILL_CITY", "BILL_STATE", "BILL_ZIP"})}
          : std::array<std::string, 4>{
                Text(values, "COMPANY"), joined(values, {"SALUTATION", "F_NAME", "L_NAME"}),
                Text(values, "STREET"), joined(values, {"CITY", "STATE", "ZIP"})};
  for (const std::string& line : lines) {
    // Trimming serves the test alone; a line that passes is printed with its own blanks.
    if (!TrimSpace(line).empty()) out.push_back(line);
  }
  if (!phones) return out;
  std::vector<std::string> numbers = {Text(values, billing ? "BILL_PHONE" : "PHONE")};
  if (!billing) {
    const std::string work = Text(values, "WORK_PHONE");
    // The label is added only to a number that is there, because a bare "Work: " would pass the
    // blank test below and be printed.
    if (!TrimSpace(work).empty()) numbers.push_back("Work: " + work);
  }
  for (std::string& number : numbers) {
    if (!TrimSpace(number).empty()) out.push_back(std::move(number));
  }
  return out;
}

Result<OrderDocument> ProjectParentDocument(std::string_view parent, const Record& record,
                                            const std::vector<Record>& lines,
                                            std::string_view technician, std::string_view today,
                                            std::string_view date_picture,
                                            const OrderDocumentOptions& options) {
  const Values& v = record.Values;
  const bool contract = parent == "CONTRACT";
  OrderDocument d{.ID = record.ID, .Version = record.Version, .Deleted = record.Deleted};
  // A contract never counts as posted, voided or an estimate, whatever its record holds; the
  // choices of number, date and phones below rest on this.
  d.Posted = !contract && flag(v, "POSTED");
  d.Voided = !contract && flag(v, "VOIDED");
  const bool estimate = !contract && flag(v, "ESTIMATE");
  // Posted is tested first, so a posted estimate is an Invoice.
  d.Kind = contract ? "Contract" : d.Posted ? "Invoice" : estimate ? "Estimate" : "Job";
  d.Number = Text(v, d.Posted ? "INVOICE_NO" : "WORK_ORDER");
  d.Date = Text(v, d.Posted ? "WORK_DATE" : "ORDER_DATE");
  d.Job = Text(v, "WORK_ORDER");
  d.PO = Text(v, "PO_NO");
  // Phones are listed only while the order is unposted.
  d.Bill = documentAddress(v, true, !d.Posted);
  d.Site = documentAddress(v, false, !d.Posted);
  d.Options = options;
  if (contract) {
    d.Status = "CONTRACT TEMPLATE";
  } else {
    TY_ASSIGN_OR_RETURN(const OrderStatus status,
                        orderStatus(record, technician, today, date_picture));
    d.Status = status.Text;
  }
  // A view into d.Job, so d.Job must not change while the loop below uses it.
  const std::string_view job = TrimSpace(d.Job);
  for (const Record& line : lines) {
    // Skipped before the owner test, so a deleted line of another job is no conflict.
    if (line.Deleted) continue;
    const std::string owner = Text(line.Values, "LINE_OF");
    // A line that names no job is accepted; one that names a job must match this one apart from
    // outer blanks.
    if (!TrimSpace(owner).empty() && TrimSpace(owner) != job) {
      return std::unexpected(Errorf("{}: service line belongs to another job", ErrConflict));
    }
    TY_ASSIGN_OR_RETURN(OrderDocumentLine printed, projectLine(line, contract));
    d.Lines.push_back(std::move(printed));
  }
  // Must follow the setting of d.Posted, which decides the total's field and how the paid amount
  // is derived.
  TY_TRY(projectTotals(d, record, lines, today, contract));
  d.WorkDay = Text(v, "WORK_DAY");
  d.WorkDate = Text(v, "WORK_DATE");
  d.WorkTime = Text(v, "WORK_TIME");
  d.BestTime = Text(v, "BEST_TIME");
  d.Duration = Text(v, "TIME_TOTAL");
  return d;
}

Status FormatPrintDocument(OrderDocument& document, const Record& record, std::string_view mode,
                           const OrderDocumentOptions& options) {
  document.Options = options;
  // Applied again here because the caller's options replace those stored with the document.
  if (document.Posted) document.Options.Totals = document.Options.Prices = "Y";
  // Returns before ORDERLINES is read, so a bad line count does not stop a blank form.
  if (mode == kBlankMode) {
    blankForm(document);
    return {};
  }
  if (!document.Posted && document.Paid == "0.00") document.Paid.clear();
  // A missing or non-numeric count is taken as 0, which prints no service lines.
  const std::int64_t count = integer(TrimSpace(Text(record.Values, "ORDERLINES"))).value_or(0);
  // The range is checked before the cast below, where a negative count would become a huge size.
  // By now the options, and perhaps Paid, have already been changed in the caller's document.
  if (count < 0 || count > kMaxPrintedLines) {
    return std::unexpected(Errorf("{}: invalid service-line count", ErrInvalid));
  }
  // The stored count decides, not the lines projected: with three lines, a count of 5 adds two
  // empty ones and a count of 2 drops the last.
  document.Lines.resize(static_cast<std::size_t>(count));
  const bool contractTemplate = mode.starts_with("CONTRACT_");
  // In any other mode even a posted order prints as a Job under its work order number and order
  // date, while its money texts stay as projected.
  if (!contractTemplate && mode != "ORDERS_DOCUMENT_CURRENT" &&
      mode != "ORDERS_DOCUMENT_INVOICE_DATE") {
    document.Kind = "Job";
    document.Number = Text(record.Values, "WORK_ORDER");
    document.Date = Text(record.Values, "ORDER_DATE");
  }
  for (OrderDocumentLine& line : document.Lines) printTexts(line);
  return {};
}

std::vector<std::string> DocumentCompanyCodes(std::string_view code) {
  const std::string_view trimmed = TrimSpace(code);
  const std::optional<std::int64_t> number = integer(trimmed);
  // An empty optional does not equal 0, so a code such as AB passes on to the last return. Blank,
  // 0 and 00 all give both codes.
  if (trimmed.empty() || number == 0) return {"00", "01"};
  // Two digits is a minimum: 7 becomes 07, 007 also becomes 07, and 123 stays 123.
  if (number) return {fmt::format("{:02d}", *number)};
  return {std::string(trimmed)};
}

void ApplyDocumentCompany(OrderDocument& document, const Values& logo) {
  // Adds to what the list already holds, in the order of the fields, so applying a logo twice
  // repeats its lines.
  auto append = [&](std::vector<std::string>& out, std::initializer_list<std::string_view> fields) {
    for (std::string_view field : fields) {
      std::string text = Text(logo, field);
      if (!TrimSpace(text).empty()) out.push_back(std::move(text));
    }
  };
  // Heading and footer are switched separately, and a logo without either flag adds nothing.
  if (flag(logo, "LUSEHEADER")) {
    append(document.Company, {"COMPANY", "STREET", "STATEZIP", "LINE1", "LINE2", "SLOGAN"});
  }
  if (flag(logo, "LUSEFOOTER")) {
    append(document.Footer, {"MESSAGE", "FOOTER1", "FOOTER2", "FOOTER3", "FOOTER4", "FOOTER5",
                             "FOOTER6", "FOOTER7", "FOOTER8"});
  }
}

}  // namespace quillstone::store
