/*
 * Turns the texts of the duration dialog into a contract's end date and billing dates, and carries
 * both results as JSON. ContractWindowFromGETs puts the texts into a closed contractDuration,
 * result() parses them, and resolveContractWindow checks the ranges and does the date arithmetic.
 * Texts that do not parse fail as an invalid form transition; numbers out of range and dates that
 * cannot be computed fail as an invalid record. Nothing is shared between calls, as the functions
 * work on their arguments and on local copies.
 */
#include "quillstone/editor/contract_window.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "quillstone/recurrence/recurrence.h"
#include "quillstone/store/errors.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/expression/civil/civil.h"

namespace quillstone::editor {
namespace {

namespace json = tessaly::json;
using tessaly::Error;
using tessaly::Result;

// The three limits are inclusive. They also bound the month offsets: the largest billing offset is
// 9 x 98 = 882 months, which fits the int that AddMonths is given.
constexpr std::int64_t kMaxMonths = 99;
constexpr std::int64_t kMaxInstallments = 99;
constexpr std::int64_t kMaxBillFrequency = 9;

Error invalidTransition() { return Error(entry::ErrInvalidFormTransition); }
Error invalidRecord() { return Error(store::ErrInvalid); }

// A field that is absent and one that is present without a value both read as "".
std::string text(const entry::Values& values, const char* field) {
  const auto found = values.find(field);
  return found == values.end() ? std::string() : found->second.value_or("");
}

// Reads a whole decimal number. "" gives 0, while " 12" and "+12" are refused because from_chars
// skips neither blanks nor a plus sign. "-3" does parse here and is refused later by the range
// check in resolveContractWindow.
Result<std::int64_t> count(const entry::Values& values, const char* field) {
  const std::string digits = text(values, field);
  if (digits.empty()) return 0;
  std::int64_t number = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // from_chars stops quietly at the first character it cannot use, so "1.5" would read as 1
  // without the test that the whole text was consumed.
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return std::unexpected(invalidTransition());
  }
  return number;
}

}  // namespace

Result<contractDurationResult> contractDuration::result() const {
  if (!Closed) return std::unexpected(invalidTransition());
  const std::string monthly = text(Values, "MONTHLY");
  // There is no default for MONTHLY: a missing or empty text is refused just as "yes" is.
  if (monthly != "true" && monthly != "false") return std::unexpected(invalidTransition());
  contractDurationResult out{.Monthly = monthly == "true",
                             .FirstBillDate = text(Values, "FIRST_BILL_DATE")};
  TY_ASSIGN_OR_RETURN(out.Months, count(Values, "MONTHS"));
  TY_ASSIGN_OR_RETURN(out.BillFrequency, count(Values, "BILL_FREQUENCY"));
  TY_ASSIGN_OR_RETURN(out.Installments, count(Values, "INSTALLMENTS"));
  return out;
}

Result<contractResolvedWindow> ContractWindowFromGETs(std::string_view first,
                                                      const entry::Values& texts,
                                                      bool cancelled) {
  // The dialog holds its own copy of the texts, so the overwriting below does not reach the
  // caller's values.
  contractDuration dialog{.Values = texts, .Closed = true, .Accepted = !cancelled};
  if (cancelled) {
    // Escape settles nothing: no service period and no billing, whatever
    // billing settings the dialog held.
    dialog.Values["MONTHS"] = "0";
    // result() takes its answer from the texts, so the cancellation has to be written into them.
    // The value must be "false" and not erased, since result() refuses a missing MONTHLY.
    dialog.Values["MONTHLY"] = "false";
  }
  TY_ASSIGN_OR_RETURN(const contractDurationResult duration, dialog.result());
  return resolveContractWindow(first, duration);
}

Result<contractResolvedWindow> resolveContractWindow(std::string_view first,
                                                     const contractDurationResult& duration) {
  // The ranges are checked before the casts to int below, so a huge count from the dialog cannot
  // be narrowed into a plausible one.
  if (duration.Months < 0 || duration.Months > kMaxMonths || duration.Installments < 0 ||
      duration.Installments > kMaxInstallments || duration.BillFrequency < 0 ||
      duration.BillFrequency > kMaxBillFrequency) {
    return std::unexpected(invalidRecord());
  }
  // For 2024-01-15 and 12 months the anniversary is 2025-01-15 and the end 2025-01-13. With 0
  // months the end is 2024-01-13, which lies before the start.
  const Result<std::string> anniversary =
      contracts::AddMonths(first, static_cast<int>(duration.Months));
  if (!anniversary) return std::unexpected(invalidRecord());
  const Result<std::string> end = tessaly::expression::civil::Add(*anniversary, -2);
  if (!end || end->empty() || end->starts_with("0000")) return std::unexpected(invalidRecord());
  contractResolvedWindow window{.Start = std::string(first), .End = *end, .Duration = duration};
  // Returning here leaves FirstBillDate unread, so an unusable date does no harm without monthly
  // billing.
  if (!duration.Monthly) return window;
  // Every date is counted from the first bill date and not from the one before. From 2024-01-31
  // this gives 2024-02-29 and then 2024-03-31; stepping from February would stay on the 29th. A
  // frequency of 0 repeats the same date, and with 0 installments the first bill date is not read.
  for (std::int64_t n = 0; n < duration.Installments; ++n) {
    const Result<std::string> date = contracts::AddMonths(
        duration.FirstBillDate, static_cast<int>(duration.BillFrequency * n));
    if (!date) return std::unexpected(invalidRecord());
    window.BillingDates.push_back(*date);
  }
  return window;
}

// The member names must match those in ReadJSON, and their order is part of the text that the JSON
// test compares.
tessaly::Status contractDurationResult::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Months", Months));
  TY_TRY(json::WriteMember(out, "Monthly", Monthly));
  TY_TRY(json::WriteMember(out, "FirstBillDate", FirstBillDate));
  TY_TRY(json::WriteMember(out, "BillFrequency", BillFrequency));
  TY_TRY(json::WriteMember(out, "Installments", Installments));
  out.EndObject();
  return {};
}

// An object that is not present gives the default duration instead of an error. The limits on the
// counts are applied in resolveContractWindow, not here.
Result<contractDurationResult> contractDurationResult::ReadJSON(const nlohmann::json& tree,
                                                                std::string_view where) {
  contractDurationResult duration;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return duration;
  TY_TRY(json::ReadMember(tree, "Months", duration.Months));
  TY_TRY(json::ReadMember(tree, "Monthly", duration.Monthly));
  TY_TRY(json::ReadMember(tree, "FirstBillDate", duration.FirstBillDate));
  TY_TRY(json::ReadMember(tree, "BillFrequency", duration.BillFrequency));
  TY_TRY(json::ReadMember(tree, "Installments", duration.Installments));
  return duration;
}

tessaly::Status contractResolvedWindow::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Start", Start));
  TY_TRY(json::WriteMember(out, "End", End));
  TY_TRY(json::WriteMember(out, "Duration", Duration));
  TY_TRY(json::WriteMember(out, "BillingDates", BillingDates));
  out.EndObject();
  return {};
}

// End and BillingDates are taken as they were written and are not computed again from Duration.
Result<contractResolvedWindow> contractResolvedWindow::ReadJSON(const nlohmann::json& tree,
                                                                std::string_view where) {
  contractResolvedWindow window;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return window;
  TY_TRY(json::ReadMember(tree, "Start", window.Start));
  TY_TRY(json::ReadMember(tree, "End", window.End));
  TY_TRY(json::ReadMember(tree, "Duration", window.Duration));
  TY_TRY(json::ReadMember(tree, "BillingDates", window.BillingDates));
  return window;
}

}  // namespace quillstone::editor
