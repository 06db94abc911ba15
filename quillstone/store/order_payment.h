// The plan of a payment taken on a posted invoice from the order form: the
// cash-register receipt (a REGISTER row) made from the typed receipt
// fields, and how the payment splits into interest first, then balance,
// with the share of each tax it pays. The caller inserts the receipt and
// writes the allocation back into the order's BALANCE, INTEREST and
// INT_PAID.
//
// Amounts are cents. A pure function; any thread may call it.
#ifndef QUILLSTONE_STORE_ORDER_PAYMENT_H_
#define QUILLSTONE_STORE_ORDER_PAYMENT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillstone/orders/payment.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/store/clock.h"
#include "quillstone/store/errors.h"
#include "quillstone/store/record.h"

namespace quillstone::store {

// The refusal of a payment or quick receipt below 0.00, under "R.AMOUNT".
inline constexpr std::string_view kNegativePaymentMessage =
    "Enter a payment amount of 0.00 or more.";

struct OrderPaymentPolicy {
  // The unit of work's clock, for the receipt's LAST_TIME.
  std::optional<ZonedTime> BusinessClock{};
  // Context, Operation and DebitTechnician are the caller's own.
  std::string Context{};
  std::string Operation{};
  std::string Today{};  // the business date
  // The typed receipt fields by REGISTER field name.
  Values Receipt{};
  std::string DebitTechnician{};
};

struct PaymentPlan {
  Values Receipt{};  // the new REGISTER row
  std::int64_t Amount = 0;
  std::int64_t Tax = 0;   // of tax 1
  std::int64_t Tax2 = 0;  // of tax 2
  // The order's balance, interest and interest paid after the payment.
  orders::PaymentResult Allocation{};
};

// The over/short of a receipt of `amount`: the amount less the receipt's
// CHECK_AMN, CRED_AMN, CASH_AMN and OTHER_AMN; their money errors and the
// range error of the sum.
Result<std::int64_t> tenderOverShort(const Values& receipt, std::int64_t amount);

// |a| > |b|, without negating either: whether a total carries a tax share
// at all.
bool largerMagnitude(std::int64_t a, std::int64_t b);

// The plan of paying `current` (the stored order). The tax parts of a
// payment are the growth of each tax's proportional share of the principal
// paid so far (WORK_TOTAL less BALANCE), so that successive payments pay
// each tax exactly once the balance is settled. Refusals: ErrInvalid for
// an order without a positive balance or a receipt field that is not one
// of the thirteen typed ones; validation errors keyed "R." and the field
// for a value its REGISTER field refuses, a negative payment or one beyond
// balance and interest; the errors of unreadable or overflowing money.
Result<PaymentPlan> PlanOrderPayment(const schema::Catalog& catalog, const Record& current,
                                     const OrderPaymentPolicy& policy);

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_ORDER_PAYMENT_H_
