// The allocation of a cash-register receipt to one billing customer's open
// invoices and jobs: the sealed context of what a receipt may pay (built
// when the customer is looked up and again inside the save's transaction,
// linked only by the fingerprint), and the plan of a finished receipt: the
// REGISTER values with the tender's over/short and the tax paid, and one
// effect per application on the order it pays, with its shares of both
// taxes rounded cumulatively so that they add up to the taxes paid.
//
// Amounts are cents; amount texts have two decimals. Pure functions and
// plain values; nothing here reads or writes the store. Any thread may call
// them.
#ifndef QUILLSTONE_STORE_RECEIPT_PLAN_H_
#define QUILLSTONE_STORE_RECEIPT_PLAN_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/orders/exact.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/store/clock.h"
#include "quillstone/store/errors.h"
#include "quillstone/store/record.h"
#include "quillstone/store/save_choices.h"
#include "tessaly/base/json.h"

namespace quillstone::store {

// What a receipt of one billing customer may be applied to. JSON members
// "fingerprint", "customer", "company", "targets", "Balance", "Due",
// "Interest", "OpenInvoices", "OpenJobs".
struct ReceiptAllocationContext {
  // 64 lower-case hexadecimal digits sealing the customer, the user's
  // company context and every order billed to the customer.
  std::string Fingerprint{};
  Record Customer{};
  OrderSaveChoicesContext Company{};
  // The open invoices and jobs, in the order read.
  std::vector<Record> Targets{};
  // BALANCE over the open posted invoices, the part of it that is due,
  // and their INTEREST, as money texts.
  std::string Balance{};
  std::string Due{};
  std::string Interest{};
  std::int64_t OpenInvoices = 0;
  std::int64_t OpenJobs = 0;

  friend bool operator==(const ReceiptAllocationContext&, const ReceiptAllocationContext&) =
      default;
  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<ReceiptAllocationContext> ReadJSON(
      const nlohmann::json& tree, std::string_view where = "ReceiptAllocationContext");
  Result<std::string> ToJSON() const;
  static Result<ReceiptAllocationContext> FromJSON(std::string_view text);
};

// One planned application. JSON "order_id", "version", "amount".
struct ReceiptApplication {
  std::int64_t OrderID = 0;
  // The order's version as read into the context.
  std::int64_t Version = 0;
  std::string Amount{};

  friend bool operator==(const ReceiptApplication&, const ReceiptApplication&) = default;
  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<ReceiptApplication> ReadJSON(const nlohmann::json& tree,
                                             std::string_view where = "ReceiptApplication");
};

// What the save plans a receipt from.
struct ReceiptDraftPolicy {
  // The save's moment in the session's zone.
  std::optional<ZonedTime> BusinessClock{};
  // The fingerprint of the context the receipt was entered under.
  std::string Context{};
  // The durable save operation; carried, not used by the plan.
  std::string Operation{};
  std::string Today{};  // the calendar date of BusinessClock
  std::int64_t CustomerID = 0;
  std::string Company{};
  // The entered fields RECE_DATE ... RECE_DESC.
  Values Receipt{};
  std::vector<ReceiptApplication> Applications{};
};

// One application's effect on the order it pays. JSON members named as
// the fields.
struct ReceiptEffect {
  // The order as this application found it, and with BALANCE, INTEREST
  // and INT_PAID after it.
  Record Before{};
  Record After{};
  std::int64_t Amount = 0;
  std::int64_t Principal = 0;
  std::int64_t Interest = 0;
  // This application's shares of the first and second tax.
  std::int64_t Tax = 0;
  std::int64_t Tax2 = 0;

  friend bool operator==(const ReceiptEffect&, const ReceiptEffect&) = default;
  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<ReceiptEffect> ReadJSON(const nlohmann::json& tree,
                                        std::string_view where = "ReceiptEffect");
};

// A receipt ready to be written. JSON members named as the fields.
struct ReceiptPlan {
  // The REGISTER values of the new receipt.
  store::Values Values{};
  std::int64_t Amount = 0;
  std::vector<ReceiptEffect> Effects{};

  friend bool operator==(const ReceiptPlan&, const ReceiptPlan&) = default;
  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<ReceiptPlan> ReadJSON(const nlohmann::json& tree,
                                      std::string_view where = "ReceiptPlan");

  // The ORDERS values an effect writes: the balances after it, the
  // receipt's LAST_DATE and LAST_TIME, and the receipt's number when it
  // paid a posted invoice with the whole receipt.
  store::Values OrderPatch(const ReceiptEffect& effect, std::string_view receipt_no) const;
};

// The context of a billing customer over `all`, every order billed to it
// as read (not deleted, not voided, posted ones first). ErrInvalid for an
// empty actor, a customer that is no live billing customer, a business
// date that is no date; money errors as they come.
Result<ReceiptAllocationContext> BuildReceiptReview(std::string_view actor, std::string_view today,
                                                    const Record& customer,
                                                    const OrderSaveChoicesContext& company,
                                                    const std::vector<Record>& all);

// The plan of a finished receipt against the freshly built context.
// ErrInvalid for an inconsistent policy, ErrConflict for another context
// or an application to an order that changed, validation errors at the
// receipt's fields, COMPANY_ID or "_allocation".
Result<ReceiptPlan> PlanReceipt(const schema::Table& registers,
                                const ReceiptAllocationContext& context,
                                const ReceiptDraftPolicy& policy);

// The part of `tax` that paying `applied` of `total` carries, exact: the
// whole tax once the total is paid. `total` must not be zero.
orders::Exact receiptTaxFraction(std::int64_t total, std::int64_t tax, std::int64_t applied);

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_RECEIPT_PLAN_H_
