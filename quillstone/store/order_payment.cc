/*
 * Turns typed receipt fields and a stored order into a payment plan without writing to either. The
 * typed values are checked and brought to stored form first, and the amount is then held against
 * what the order owes before it is split. Over/short, customer fields and tax shares are added to
 * the same receipt afterwards. The first refusal or money error ends the work, so a caller gets a
 * complete plan or none.
 */
#include "quillstone/store/order_payment.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "quillstone/orders/money.h"
#include "quillstone/orders/values.h"
#include "quillstone/store/invoice.h"
#include "quillstone/store/values.h"

namespace quillstone::store {
namespace {

// The receipt fields a payment may be typed with, in the order they are
// checked.
constexpr std::array<std::string_view, 13> kPaymentFields = {
    "RECE_DATE", "AMOUNT",   "CHECK_AMN", "CHECK_NO", "CHECK_DATE", "CRED_AMN", "CRED_NO",
    "CRED_DATE", "CASH_AMN", "OTHER_AMN", "EXPLAIN",  "OVER_SHORT", "RECE_DESC"};

// Sets a value, or leaves the field out when there is none.
void put(Values& values, std::string_view field, std::optional<std::string> value) {
  if (value) {
    values[std::string(field)] = std::move(value);
  } else {
    values.erase(std::string(field));
  }
}

Error amountRefused(std::string message) {
  return NewValidationError({{"R.AMOUNT", std::move(message)}});
}

// The typed fields in the stored form of their REGISTER fields.
Result<Values> typedReceipt(const schema::Catalog& catalog, const Values& typed) {
  // Unknown names are refused before anything is converted, so a caller cannot set a field such as
  // RECEIPT_NO through the typed values.
  for (const auto& [name, value] : typed) {
    if (std::ranges::find(kPaymentFields, name) == kPaymentFields.end()) {
      return std::unexpected(Error(ErrInvalid));
    }
  }
  const schema::Table* registers = catalog.Table("REGISTER");
  if (registers == nullptr) return std::unexpected(Error(ErrInvalid));
  Values receipt;
  // Walks the fixed list rather than the typed map, so with several bad values the first in list
  // order is reported. It also means that REGISTER must declare all of these fields, typed or not.
  for (const std::string_view name : kPaymentFields) {
    const schema::Field* field = registers->Field(name);
    if (field == nullptr) return std::unexpected(Error(ErrInvalid));
    auto stored = CanonicalFieldValue(*field, orders::ValueOf(typed, name));
    if (!stored) {
      return std::unexpected(
          NewValidationError({{"R." + std::string(name), stored.error().message()}}));
    }
    // The stored form replaces the typed one: "20" becomes "20.00" and "1042  " becomes "1042". An
    // empty CHECK_DATE has no stored value and is left out.
    put(receipt, name, std::move(*stored));
  }
  return receipt;
}

// The share of `tax` that the principal paid from `before` to `after`
// carries.
Result<std::int64_t> taxGrowth(std::int64_t total, std::int64_t tax, std::int64_t before,
                               std::int64_t after) {
  // Subtracting two rounded shares, instead of rounding each payment by itself, keeps cents from
  // being lost or added over several payments. With a tax of 7.00 on 107.00, going from 50.00 to
  // 107.00 paid gives 7.00 - 3.27 = 3.73.
  TY_ASSIGN_OR_RETURN(const std::int64_t earlier, orders::ProportionalTax(total, tax, before));
  TY_ASSIGN_OR_RETURN(const std::int64_t later, orders::ProportionalTax(total, tax, after));
  return orders::MoneyNet({later}, {earlier});
}

}  // namespace

// The difference is positive when the tenders fall short: 55.00 with a check of 50.00 gives 5.00.
// With no tender typed, it is the whole amount.
Result<std::int64_t> tenderOverShort(const Values& receipt, std::int64_t amount) {
  TY_ASSIGN_OR_RETURN(const std::int64_t check, money(receipt, "CHECK_AMN"));
  TY_ASSIGN_OR_RETURN(const std::int64_t card, money(receipt, "CRED_AMN"));
  TY_ASSIGN_OR_RETURN(const std::int64_t cash, money(receipt, "CASH_AMN"));
  TY_ASSIGN_OR_RETURN(const std::int64_t other, money(receipt, "OTHER_AMN"));
  return orders::ReceiptDifference(amount, check, card, cash, other);
}

bool largerMagnitude(std::int64_t a, std::int64_t b) {
  auto magnitude = [](std::int64_t n) {
    // Subtracts as unsigned because negating the smallest 64-bit value would overflow; this way it
    // gives 2^63.
    return n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  };
  return magnitude(a) > magnitude(b);
}

Result<PaymentPlan> PlanOrderPayment(const schema::Catalog& catalog, const Record& current,
                                     const OrderPaymentPolicy& policy) {
  const Values& order = current.Values;
  TY_ASSIGN_OR_RETURN(const std::int64_t balance, money(order, "BALANCE"));
  // Interest alone is not enough: an order with BALANCE 0.00 and INTEREST 5.00 is refused.
  if (balance <= 0) return std::unexpected(Error(ErrInvalid));
  TY_ASSIGN_OR_RETURN(const std::int64_t interest, money(order, "INTEREST"));
  TY_ASSIGN_OR_RETURN(const std::int64_t interest_paid, money(order, "INT_PAID"));

  PaymentPlan plan;
  TY_ASSIGN_OR_RETURN(plan.Receipt, typedReceipt(catalog, policy.Receipt));
  // A reference into the plan, so the writes below go straight into the returned receipt.
  Values& receipt = plan.Receipt;
  // An order without DUE_DATE leaves the receipt undated, since put drops a field without a value.
  if (Text(receipt, "RECE_DATE").empty()) {
    put(receipt, "RECE_DATE", orders::ValueOf(order, "DUE_DATE"));
  }

  TY_ASSIGN_OR_RETURN(plan.Amount, money(receipt, "AMOUNT"));
  const std::int64_t amount = plan.Amount;
  if (amount < 0) return std::unexpected(amountRefused(std::string(kNegativePaymentMessage)));
  // The limit includes interest, so a balance of 110.00 with 4.00 interest accepts 114.00.
  TY_ASSIGN_OR_RETURN(const std::int64_t available, orders::MoneySum({balance, interest}));
  if (amount > available) {
    return std::unexpected(amountRefused(std::string(orders::ErrPaymentExceedsBalance.text())));
  }
  // Below one cent nothing is paid, and the order keeps what it owes.
  plan.Allocation = {.Balance = balance, .Interest = interest, .InterestPaid = interest_paid};
  // A missing AMOUNT reads as 0 and skips the split, but still yields a receipt with its tender
  // difference.
  if (amount >= 1) {
    auto split = orders::ApplyPayment(true, balance, interest, interest_paid, amount);
    if (!split) return std::unexpected(amountRefused(split.error().message()));
    plan.Allocation = *split;
  }

  TY_ASSIGN_OR_RETURN(const std::int64_t over_short, tenderOverShort(receipt, amount));
  // Replaces a typed OVER_SHORT, which has been checked like the other fields but does not count.
  receipt["OVER_SHORT"] = moneyText(over_short);

  put(receipt, "CUST_ID", orders::ValueOf(order, "BILL_PHONE"));
  put(receipt, "CUST_NAME", orders::ValueOf(order, "BILL_TO"));
  put(receipt, "COMPANY_ID", orders::ValueOf(order, "COMPANY_ID"));
  receipt["LAST_DATE"] = policy.Today;
  receipt["LAST_TIME"] = businessClockText(policy.BusinessClock);
  receipt["REMAINDER"] = moneyText(amount < 0 ? amount : 0);

  TY_ASSIGN_OR_RETURN(const std::int64_t total, money(order, "WORK_TOTAL"));
  TY_ASSIGN_OR_RETURN(const std::int64_t tax, money(order, "TAX_TOTAL"));
  TY_ASSIGN_OR_RETURN(const std::int64_t tax2, money(order, "OTHER_TAX"));
  // One test decides for both taxes: when TAX_TOTAL is as large as WORK_TOTAL, Tax2 stays 0 too.
  if (amount >= 1 && largerMagnitude(total, tax)) {
    // Interest carries no tax; each payment takes the share of the
    // principal it pays on top of what earlier payments took.
    TY_ASSIGN_OR_RETURN(const std::int64_t before, orders::MoneyNet({total}, {balance}));
    // PrincipalApplied is used instead of the amount, so 60.00 that first covers 10.00 of interest
    // moves the paid principal by 50.00.
    TY_ASSIGN_OR_RETURN(const std::int64_t after,
                        orders::MoneySum({before, plan.Allocation.PrincipalApplied}));
    TY_ASSIGN_OR_RETURN(plan.Tax, taxGrowth(total, tax, before, after));
    TY_ASSIGN_OR_RETURN(plan.Tax2, taxGrowth(total, tax2, before, after));
  }
  // Written outside the branch, so a payment without a tax share still stores "0.00" in both
  // fields.
  receipt["TAX_PAID"] = moneyText(plan.Tax);
  receipt["TAX2_PAID"] = moneyText(plan.Tax2);
  return plan;
}

}  // namespace quillstone::store
