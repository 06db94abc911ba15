/*
 * Works out posting, payment and tax figures from plain arguments, keeping no state.
 * PrepareInvoiceValues takes its prompt from InvoiceChoice and may be called twice for one save:
 * first to learn that a question is due, then with the answer. Sums go through the range-checked
 * helpers of money.h, so an overflow returns an error in place of figures.
 */
#include "quillstone/orders/payment.h"

#include <algorithm>

namespace quillstone::orders {
namespace {

using tessaly::Error;

bool oneOf(std::string_view field, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), field) != names.end();
}

}  // namespace

InvoicePrompt InvoiceChoice(bool allowed, int form, bool already_posted, bool cancelled,
                            std::string_view work_date, std::string_view today) {
  if (!allowed) return {false, false};
  if (form == kOrderClosingForm || already_posted || cancelled) return {false, true};
  // Text order equals date order for YYYY-MM-DD, as the fields run from year to day at fixed
  // width.
  if (form == kOrderPostingForm || work_date < today) return {true, true};
  // Work dated today asks with no as the default; later work neither asks nor posts.
  return {work_date == today, false};
}

Result<InvoicePreparation> PrepareInvoiceValues(bool allowed, int form, bool replacing,
                                                bool cancelled, std::string_view work_date,
                                                std::string_view today, std::int64_t total,
                                                std::int64_t opening_balance,
                                                std::string_view due_date,
                                                std::optional<bool> answer) {
  const InvoicePrompt prompt = InvoiceChoice(allowed, form, replacing, cancelled, work_date, today);
  InvoicePreparation out{prompt.Ask, prompt.Default, prompt.Default, 0, ""};
  if (prompt.Ask && !answer) {
    // Posted still holds the default here, not a decision.
    out.DueDate = due_date;
    return out;
  }
  out.Posted = prompt.Ask ? *answer : prompt.Default;
  if (!out.Posted) {
    out.Balance = opening_balance;
    return out;
  }
  // A new invoice adds the opening balance, 5000 + 2000 = 7000; a replacement counts its total
  // alone.
  TY_ASSIGN_OR_RETURN(out.Balance, MoneySum({total, replacing ? 0 : opening_balance}));
  out.DueDate = due_date.empty() ? work_date : due_date;
  return out;
}

bool LegacyFinancialWhen(std::string_view field, const FinancialAvailability& state) {
  if (oneOf(field, {"AMOUNT", "DUE_DATE", "RECE_DATE"})) return state.Posted && state.Total != 0;
  // This test must precede the next one, which closes the remaining fields on a zero total.
  if (field == "CANCEL_RES") return state.Posted && state.Total == 0;
  if (state.Total == 0 || field == "OVER_SHORT") return false;
  if (state.Amount == 0) return false;
  if (field == "CRED_NO" || field == "CRED_DATE") return state.Card != 0;
  if (field == "EXPLAIN") return state.Other != 0;
  if (field == "CHECK_NO" || field == "CHECK_DATE") return state.Check != 0;
  // Names not listed above open once total and amount are non-zero, posted or not.
  return true;
}

Status CheckDueDate(std::string_view work_date, std::string_view due_date) {
  if (due_date.empty() || due_date < work_date) return std::unexpected(Error(ErrDueDate));
  return {};
}

Result<std::int64_t> ReceiptDifference(std::int64_t amount, std::int64_t check, std::int64_t card,
                                       std::int64_t cash, std::int64_t other) {
  return MoneyNet({amount}, {check, card, cash, other});
}

Result<PaymentResult> ApplyPayment(bool posted, std::int64_t balance, std::int64_t interest,
                                   std::int64_t interest_paid, std::int64_t amount) {
  if (amount == 0) return PaymentResult{balance, interest, interest_paid, 0};
  TY_ASSIGN_OR_RETURN(const std::int64_t owed, MoneySum({balance, interest}));
  if (amount < 0 || (posted && amount > owed)) {
    return std::unexpected(Error(ErrPaymentExceedsBalance));
  }
  // With balance 10000, interest 500 and amount 2000, interest takes 500 and principal 1500,
  // leaving a balance of 8500. Interest of zero or less takes nothing.
  const std::int64_t to_interest = interest > 0 ? std::min(amount, interest) : 0;
  PaymentResult out;
  TY_ASSIGN_OR_RETURN(out.InterestPaid, MoneySum({interest_paid, to_interest}));
  TY_ASSIGN_OR_RETURN(out.Interest, MoneyNet({interest}, {to_interest}));
  TY_ASSIGN_OR_RETURN(out.PrincipalApplied, MoneyNet({amount}, {to_interest}));
  TY_ASSIGN_OR_RETURN(out.Balance, MoneyNet({balance}, {out.PrincipalApplied}));
  return out;
}

Result<std::int64_t> ProportionalTax(std::int64_t total, std::int64_t tax, std::int64_t amount) {
  // A payment of the whole total or more carries exactly the tax, without division. Below that,
  // tax 100 of total 1100 at amount 500 gives 45.45, rounded to 45.
  if (amount >= total) return tax;
  if (total == 0) return 0;
  return Rounded(Exact(tax) * Exact(amount) / Exact(total), 0);
}

}  // namespace quillstone::orders
