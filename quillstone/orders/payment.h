// The money side of an order when it becomes an invoice and when it is
// paid: whether saving posts it (and whether to ask), the balance and due
// date that posting writes, which payment fields may be entered, the
// due-date check, a receipt's over/short, a payment applied to interest and
// principal, and the share of tax a part payment carries.
//
// Amounts are cents; dates are legacy texts "YYYY-MM-DD", compared as
// texts. On an error the caller keeps its old figures. Pure functions; any
// number may run at once.
#ifndef QUILLSTONE_ORDERS_PAYMENT_H_
#define QUILLSTONE_ORDERS_PAYMENT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillstone/orders/money.h"

namespace quillstone::orders {

// The forms of the order window, by position.
inline constexpr int kOrderServicesForm = 1;  // a caller that knows no form passes it
inline constexpr int kOrderClosingForm = 4;
// A form the rules know that no form of the order window carries.
inline constexpr int kOrderPostingForm = 5;

// The state the payment fields' WHEN is judged on.
struct FinancialAvailability {
  bool Posted = false;
  std::int64_t Total = 0;   // the order's total (BASE_PRICE)
  std::int64_t Amount = 0;  // the receipt amount
  std::int64_t Check = 0;
  std::int64_t Card = 0;
  std::int64_t Other = 0;
};

// One payment's effect on an invoice.
struct PaymentResult {
  std::int64_t Balance = 0;       // principal balance after the payment (BALANCE)
  std::int64_t Interest = 0;      // interest still owed (INTEREST)
  std::int64_t InterestPaid = 0;  // interest paid so far, this payment included (INT_PAID)
  std::int64_t PrincipalApplied = 0;
  friend bool operator==(const PaymentResult&, const PaymentResult&) = default;
};

// Whether to ask "Mark this job as invoiced?", and the default answer,
// which is also the decision when not asked.
struct InvoicePrompt {
  bool Ask = false;
  bool Default = false;
  friend bool operator==(const InvoicePrompt&, const InvoicePrompt&) = default;
};

struct InvoicePreparation {
  bool Ask = false;
  bool Default = false;
  bool Posted = false;       // saving posts the order as an invoice
  std::int64_t Balance = 0;  // the balance to store
  std::string DueDate;       // the due date to store; empty when not posted
  friend bool operator==(const InvoicePreparation&, const InvoicePreparation&) = default;
};

// `allowed`: the user may create invoices; `cancelled`: the order's total
// is zero and its first live service line is a void line.
InvoicePrompt InvoiceChoice(bool allowed, int form, bool already_posted, bool cancelled,
                            std::string_view work_date, std::string_view today);

// The invoice values of a save. When the question is to be asked and no
// `answer` is given, the result says so (Ask) with a zero balance, so that
// the caller asks first. `replacing`: a posted invoice is being replaced.
Result<InvoicePreparation> PrepareInvoiceValues(bool allowed, int form, bool replacing,
                                                bool cancelled, std::string_view work_date,
                                                std::string_view today, std::int64_t total,
                                                std::int64_t opening_balance,
                                                std::string_view due_date,
                                                std::optional<bool> answer);

// Whether a payment field of the order is entered (its WHEN).
bool LegacyFinancialWhen(std::string_view field, const FinancialAvailability& state);

// ErrDueDate unless the due date is given and not before the work date.
Status CheckDueDate(std::string_view work_date, std::string_view due_date);

// amount - (check + card + cash + other): positive when the tenders fall
// short of the amount, negative when they exceed it.
Result<std::int64_t> ReceiptDifference(std::int64_t amount, std::int64_t check, std::int64_t card,
                                       std::int64_t cash, std::int64_t other);

// A payment applied to interest first, then principal. On a posted invoice
// it may not exceed the balance and interest owed (ErrPaymentExceedsBalance,
// as for a negative amount); an unposted one accepts more.
Result<PaymentResult> ApplyPayment(bool posted, std::int64_t balance, std::int64_t interest,
                                   std::int64_t interest_paid, std::int64_t amount);

// The tax a payment of `amount` carries of an invoice's `total` with `tax`.
Result<std::int64_t> ProportionalTax(std::int64_t total, std::int64_t tax, std::int64_t amount);

}  // namespace quillstone::orders

#endif  // QUILLSTONE_ORDERS_PAYMENT_H_
