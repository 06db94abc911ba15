/*
 * Computes the receipt's difference and settles the job's debit line to match it, using only the
 * form's values and the answers already given. Nothing is kept between calls: a decision goes out
 * with a question, and after the user answers, the same rule runs again from the top. An answer
 * counts only while its key equals the one rebuilt from the current figures, so changed figures
 * bring the question back. The decision holds patches only; the form's values are read and left as
 * they are.
 */
#include "quillstone/editor/receipt_difference.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "quillstone/editor/editor.h"
#include "quillstone/editor/technician.h"
#include "quillstone/orders/money.h"
#include "quillstone/orders/payment.h"
#include "quillstone/orders/values.h"
#include "quillstone/store/invoice.h"
#include "tessaly/base/unicode.h"

namespace quillstone::editor {
namespace {

// The debit code is also the lookup key of its answer: Approved[code] holds the answered key,
// Approved[code + "_choice"] the option and Details[code] the typed name.
constexpr std::string_view kDebitCode = "debit_technician";
constexpr std::string_view kNoRoomCode = "no_debit_room";

std::string rowKey(int row) { return fmt::format("T{:03d}", row); }

// An unanswered question reads as empty, which can't match a real key because those always contain
// two slashes.
std::string approved(const entry::State& state, std::string_view code) {
  auto found = state.Approved.find(std::string(code));
  return found == state.Approved.end() ? std::string() : found->second;
}

entry::Question debitQuestion(std::string_view key, std::int64_t over_short,
                              std::string_view first_tech) {
  return entry::Question{.Inputs = {{.Name = "TECH",
                                     .Label = "Debit technician",
                                     .Type = "text",
                                     .Value = std::string(first_tech),
                                     .MaxLength = 25}},
                         .Title = "Debit a technician for the difference?",
                         .Options = {{.Value = "debit", .Label = "Debit technician"},
                                     {.Value = "keep", .Label = "Continue without debit"}},
                         .Default = "debit",
                         .Code = std::string(kDebitCode),
                         .Message = "Over / short: " + store::moneyText(over_short),
                         .Key = std::string(key)};
}

entry::Question noRoomQuestion(std::string_view key) {
  return entry::Question{
      .Title = "No room for a debit line",
      .Options = {{.Value = "continue", .Label = "Continue"}},
      .Default = "continue",
      .Code = std::string(kNoRoomCode),
      .Message = "All nine technician rows are occupied. Charge the technician manually.",
      .Key = std::string(key)};
}

// Takes back the debit line this receipt added, if any.
void clearDebitLine(const entry::Values& values, entry::Values& patches) {
  // The remembered row key is itself the field prefix, so "T003" clears T003.TECH, T003.TIME and
  // T003.LABOR. Without one, no row is touched, which protects lines typed by the user.
  const std::string row(orders::TextOf(values, "_OVER_SHORT_ROW"));
  if (row.empty()) return;
  patches[row + ".TECH"] = "";
  patches[row + ".TIME"] = "";
  patches[row + ".LABOR"] = "0.00";
  patches["_OVER_SHORT_ROW"] = std::nullopt;
}

// The row for the debit line: the one added before, else the first of
// T002 to T009 without a technician (the first row is the job's own).
int debitRow(const entry::Values& values) {
  // With a remembered row the search looks for that row alone, even though its TECH is now filled.
  // A result of 0 means that no row fits.
  const std::string_view added = orders::TextOf(values, "_OVER_SHORT_ROW");
  for (int row = 2; row <= 9; ++row) {
    if (added.empty()
            ? tessaly::unicode::TrimSpace(orders::TextOf(values, rowKey(row) + ".TECH")).empty()
            : added == rowKey(row)) {
      return row;
    }
  }
  return 0;
}

// Expects the caller to have matched the debit key first, because Details is found by code alone
// and could otherwise belong to older figures. The incoming decision already carries R.OVER_SHORT,
// so every return keeps that patch.
Result<entry::Decision> debitDecision(const entry::State& state, entry::Decision decision,
                                      std::string_view key, std::int64_t over_short) {
  const entry::Values& values = state.Values;
  auto details = state.Details.find(std::string(kDebitCode));
  const std::string name =
      normalized(details == state.Details.end() ? "" : orders::TextOf(details->second, "TECH"));
  if (name.empty()) return decision;
  const int row = debitRow(values);
  if (row == 0) {
    // Acknowledging the full table stores the same key, so the notice stays away until the figures
    // change.
    if (approved(state, kNoRoomCode) != key) decision.Question = noRoomQuestion(key);
    return decision;
  }
  TY_ASSIGN_OR_RETURN(const std::int64_t labor, orders::MoneyNet({0}, {over_short}));
  const std::string prefix = rowKey(row) + ".";
  entry::Values& patches = decision.Patches;
  patches[prefix + "TECH"] = name;
  patches[prefix + "TIME"] = "O/S";
  patches[prefix + "LABOR"] = store::moneyText(labor);
  // A row counts as free when only its TECH is blank, so figures left in these fields are
  // overwritten.
  for (const char* field : {"TECH_PRC", "TECH_COM", "BONUS"}) patches[prefix + field] = "0.00";
  patches["_OVER_SHORT_ROW"] = rowKey(row);
  // Raises the row count far enough to include the debit line but never lowers it: row 3 with 5
  // rows shown stays 5.
  patches["_TECH_ROWS"] = std::to_string(std::max(technicianRows(values), row));
  return decision;
}

}  // namespace

bool receiptPassingTarget(const entry::Evaluation& eval) {
  const std::string& action = eval.Intent.Action;
  return (action == "move" || action == "jump") && eval.State != nullptr &&
         eval.State->CallingField != eval.Field && eval.Intent.Target != eval.Field;
}

Result<entry::Decision> EvaluateReceiptDifference(const entry::Evaluation& eval,
                                                  bool payment_only) {
  if (eval.State == nullptr || receiptPassingTarget(eval)) return entry::Decision{};
  const entry::State& state = *eval.State;
  const entry::Values& values = state.Values;
  std::int64_t figures[5];
  const char* fields[5] = {"R.AMOUNT", "R.CHECK_AMN", "R.CRED_AMN", "R.CASH_AMN", "R.OTHER_AMN"};
  // All amounts are read before anything is patched, so one unreadable amount fails the whole
  // call.
  for (int i = 0; i < 5; ++i) {
    TY_ASSIGN_OR_RETURN(figures[i], orders::Money(orders::TextOf(values, fields[i])));
  }
  TY_ASSIGN_OR_RETURN(
      const std::int64_t over_short,
      orders::ReceiptDifference(figures[0], figures[1], figures[2], figures[3], figures[4]));
  entry::Decision decision;
  decision.Patches["R.OVER_SHORT"] = store::moneyText(over_short);
  if (eval.Direction < 0 || payment_only) return decision;

  if (over_short == 0) {
    clearDebitLine(values, decision.Patches);
    return decision;
  }
  const std::string_view first_tech = orders::TextOf(values, "T001.TECH");
  // Only the amount, the difference and the first technician count: moving 10.00 from cash to
  // check keeps the key and the answer.
  const std::string key = fmt::format("{}/{}/{}", figures[0], over_short, first_tech);
  if (approved(state, kDebitCode) != key) {
    decision.Question = debitQuestion(key, over_short, first_tech);
    return decision;
  }
  if (approved(state, std::string(kDebitCode) + "_choice") == "debit") {
    return debitDecision(state, std::move(decision), key, over_short);
  }
  clearDebitLine(values, decision.Patches);
  return decision;
}

}  // namespace quillstone::editor
