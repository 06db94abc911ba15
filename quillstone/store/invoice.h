// What posting an order as an invoice changes: the user's invoice rights
// sealed into a fingerprinted context, the plan of a first posting (the
// patches of the ORDERS row and an optional quick receipt for REGISTER),
// and the patches of a customer's history in CUSTOMER once the invoice is
// written.
//
// Amounts are cents; money texts have two places, as the decimal Format
// writes them. The functions read and write nothing; on an error no partial
// result is to be used. Pure functions; any thread may call them.
#ifndef QUILLSTONE_STORE_INVOICE_H_
#define QUILLSTONE_STORE_INVOICE_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "quillstone/orders/pricing.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/store/clock.h"
#include "quillstone/store/errors.h"
#include "quillstone/store/record.h"
#include "tessaly/base/json.h"

namespace quillstone::store {

// The invoice rights of the signed-in user for an order. Its JSON members
// are named as the fields, in this order.
struct OrderFinanceContext {
  std::int64_t ProfileID = 0;  // the user's SYSTEM row; 0 when none
  std::int64_t Version = 0;    // that row's version when read
  bool AllowInvoice = false;   // ADD_INV
  bool ModifyInvoice = false;  // MODI_INV
  bool DeleteInvoice = false;  // DEL_INV
  bool TestDate = false;       // TEST_DATE
  std::string DefaultCompany{};
  // 64 lower-case hexadecimal digits, set by SealOrderFinanceContext.
  std::string Fingerprint{};

  friend bool operator==(const OrderFinanceContext&, const OrderFinanceContext&) = default;
  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<OrderFinanceContext> ReadJSON(const nlohmann::json& tree,
                                              std::string_view where = "OrderFinanceContext");
};

// The context with a supervisor's rights added (all three invoice rights
// for a supervisor profile of `level` and `profile_user`) and its
// fingerprint: the SHA-256 of its compact JSON with an empty Fingerprint.
OrderFinanceContext SealOrderFinanceContext(OrderFinanceContext context, std::string_view level,
                                            std::string_view profile_user, bool tutorial);

// The inputs of a posting plan that do not come from records.
struct OrderFinancePolicy {
  // The unit of work's clock, for the receipt's LAST_TIME.
  std::optional<ZonedTime> BusinessClock{};
  // Not empty when the posting replaces an already posted invoice.
  std::string ReplacementContext{};
  std::string Today{};  // the business date
  // The quick-receipt fields entered on the order form.
  Values Receipt{};
};

// The result of a posting plan. Its JSON members are named as the fields;
// an absent Receipt is null.
struct InitialInvoicePlan {
  Values Header{};                  // patches of the ORDERS row
  std::optional<Values> Receipt{};  // the quick receipt to insert, if any
  std::int64_t Balance = 0;         // after the quick receipt
  std::int64_t Amount = 0;          // the quick receipt's amount
  // The part of the quick receipt paid to the recorded interest, which is
  // paid before the balance; its JSON member is left out when 0.
  std::int64_t Interest = 0;
  std::int64_t Tax = 0;             // the part of tax 1 the receipt pays
  std::int64_t Tax2 = 0;            // the part of tax 2 the receipt pays

  friend bool operator==(const InitialInvoicePlan&, const InitialInvoicePlan&) = default;
  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<InitialInvoicePlan> ReadJSON(const nlohmann::json& tree,
                                             std::string_view where = "InitialInvoicePlan");
};

// Cents of the field's money text; a missing field is 0.
Result<std::int64_t> money(const Values& values, std::string_view field);

// A legacy whole number: blank is 0, otherwise the decimal at scale 0.
Result<std::int64_t> legacyInteger(std::string_view text);

// The money text of cents: 0.00, 125.50, -20.00.
std::string moneyText(std::int64_t cents);

// The plan of posting `current` (as it will be saved; `previous` as stored,
// ID 0 for a new order) with `totals`. `has_receipt`: the order already has
// a receipt row. A quick receipt pays the recorded interest first, then
// the balance; its tax parts are those of the principal it pays.
// Refusals: ErrInvalid for an unknown receipt field or a receipt on a zero
// total; validation errors keyed "R." and the receipt field (a negative
// amount among them), or "DUE_DATE".
Result<InitialInvoicePlan> PlanInitialInvoice(const schema::Catalog& catalog,
                                              const Record& previous, const Record& current,
                                              const orders::Totals& totals,
                                              const OrderFinancePolicy& policy, bool has_receipt);

// The patches of one CUSTOMER row after `order` was posted: `group` is the
// GROUP of the order's first live service line, `billing` whether this is
// the billing customer, `balance` the plan's Balance. A TIMES outside
// 0..999 is ErrInvalid.
Result<Values> InvoiceCustomerStatistics(const Record& order, const Record& customer,
                                         std::string_view group, bool billing,
                                         std::int64_t balance);

// The patches of one CUSTOMER row after `replacement` was posted in place
// of the invoice `replaced`: the statistics as they would stand had the
// invoice been posted right the first time. Either order is null where the
// customer is none of its site and billing customers. A correction is no
// visit: TIMES stays, the averages trade the replaced total for the new
// one, and the LAST_ fields follow the replacement only where the replaced
// job was the customer's last, its wait following a moved work date. A
// customer the replaced invoice never counted (TIMES 0, or a type "R")
// counts the replacement as a posting does; one the replacement no longer
// names has the replaced invoice taken out. `group`, `billing` and
// `balance` as for InvoiceCustomerStatistics.
Result<Values> ReplacementCustomerStatistics(const Record* replaced, const Record* replacement,
                                             const Record& customer, std::string_view group,
                                             bool billing, std::int64_t balance);

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_INVOICE_H_
