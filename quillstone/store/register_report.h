// The row rules of the end-of-day invoice register and of the bands that
// the history, receivables and commission statements print: which orders
// the register lists, their sequence marks and date groups, the company
// letterheads, the parties' address blocks, contact lines and the one-line
// customer summary.
//
// The register reads its orders as RegisterOrders; the bands read rows as
// Values, a missing field read as empty text. Pure functions; any thread may
// call them.
#ifndef QUILLSTONE_STORE_REGISTER_REPORT_H_
#define QUILLSTONE_STORE_REGISTER_REPORT_H_

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillstone/store/errors.h"
#include "quillstone/store/packed_texts.h"
#include "quillstone/store/record.h"

namespace quillstone::store {

// One order the register lists.
struct RegisterMark {
  // The sequence marker, " " for the next number and "*" for a break,
  // followed by the order's INVOICE_NO as stored.
  std::string Invoice{};
  // The order's WORK_DATE, or "Back Dated".
  std::string DateGroup{};
  // The order's place among the register's candidates, from 0; skipped
  // candidates take a place too.
  std::int64_t Position = 0;

  friend bool operator==(const RegisterMark&, const RegisterMark&) = default;
};

// The fields of an order the register reads; it reads no other.
inline constexpr std::array<std::string_view, 10> kRegisterFields = {
    "INV_DATE", "INVOICE_NO", "WORK_DATE", "WORK_TIME", "SCHEDULER",
    "POSTED",   "VOIDED",     "WORK_TOTAL", "CANCEL_RES", "COMPANY_ID"};

// The orders a register reads: each order's record number and the texts
// of its kRegisterFields, held in one buffer, since a register over years
// reads every order of them.
class RegisterOrders {
 public:
  // Makes room for `orders` orders.
  void Reserve(std::size_t orders) {
    ids_.reserve(orders);
    texts_.Reserve(orders);
  }
  // Adds order `id` with the texts of its kRegisterFields, in that order:
  // empty text for a field without a value.
  void Add(std::int64_t id, std::span<const std::string, kRegisterFields.size()> texts) {
    ids_.push_back(id);
    for (const std::string& text : texts) texts_.Append(text);
  }

  std::size_t size() const { return ids_.size(); }
  std::int64_t ID(std::size_t at) const { return ids_[at]; }
  // The text of the order at `at` of the field at `field` of
  // kRegisterFields.
  std::string_view Text(std::size_t at, std::size_t field) const { return texts_.At(at, field); }

 private:
  std::vector<std::int64_t> ids_{};
  PackedTexts texts_{kRegisterFields.size()};
};

// The register of `orders` for the report parameters MODE, FROM, TO and
// COMPANY (when present): order identity to its mark; an order without an
// entry is not listed. `slots` gives a work time's slot number for the
// schedule order of mode "N". Fails only in mode "W", with the amount
// reader's error, when a WORK_TOTAL it weighs is not an amount.
Result<std::map<std::int64_t, RegisterMark>> InvoiceRegister(
    const RegisterOrders& orders, const std::map<std::string, std::string>& params,
    const std::optional<std::map<std::string, int>>& slots);

// The signed decimal number at the start of an invoice number after its
// leading blanks; 0 without digits or beyond 64 bits. "123A" reads 123.
std::int64_t registerInvoiceNumber(std::string_view text);

// The contact line: salutation, first and last name, from the billing
// fields when `billing` is set, else from the site fields. Empty without
// any name.
std::string reportContact(const Values& values, bool billing);

// The two-digit ("%02d") form of the integer in the trimmed `company`, the
// text of a COMPANY_ID; "00" when it holds no integer.
std::string reportCompanyCode(std::string_view company);

// The two-digit company code a letterhead is filed under for `company`,
// the text of a COMPANY_ID: a blank or non-numeric code is company 01.
std::string letterheadCode(std::string_view company);

// The statement bands of one order: "H.LOGO", "H.ADDRESS" and "H.LIST".
// `customer` is the customer of the account the order bills (its
// BILL_PHONE and BILL_TO), null when it has none; `letterheads` holds each
// letterhead under its two-digit company code.
std::map<std::string, std::string> HistoryBands(
    const Values& order, const Values* customer,
    const std::map<std::string, std::string>& letterheads);

// The letterhead of one company-header row: its non-blank header lines
// joined by newlines, or empty text unless LUSEHEADER is "true".
std::string ReportCompanyHeader(const Values& header);

// The letterhead for `company` and the address block of `party` (empty
// without one) of a commission statement, in that order.
std::pair<std::string, std::string> CommissionBands(
    std::string_view company, const std::optional<Values>& party,
    const std::map<std::string, std::string>& letterheads);

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_REGISTER_REPORT_H_
