// The order's customer accounts at save: the customers the order was bound
// to when it was opened, the questions the resolution calls for before the
// order is written, and the writes of the reviewed accounts after it.
//
// Runs inside the save's unit of work; the review is kept in the draft
// between the two steps.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_ACCOUNT_REVIEW_H_
#define QUILLSTONE_TESSALYQS_ORDERS_ACCOUNT_REVIEW_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "quillstone/store/order_customers.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"
#include "tessaly/work/decision.h"
#include "tessaly/work/unit.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kOpeningCustomers = "qs.order.opening_customers";
inline constexpr std::string_view kReviewedCustomers = "qs.order.reviewed_customers";
inline constexpr std::string_view kCustomerAttributesDialog = "cs_attributes";

// The last review: {"Policy":…,"Review":…}.
struct reviewedAccounts {
  store::OrderCustomersPolicy Policy{};
  store::OrderCustomersContext Review{};

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<reviewedAccounts> ReadJSON(const nlohmann::json& tree,
                                                    std::string_view where = "reviewedAccounts");
};

// Remembers, once per draft, the customers its stored record is bound to.
tessaly::Status openOrderCustomers(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                   tessaly::record::Draft& draft);

// The opening bindings, each side replaced by the customer picked during
// entry, if any.
tessaly::Status customerPins(const tessaly::record::Draft& draft,
                             store::OrderCustomerBindings& bindings);

// Which record a changed `role` ("site" or "billing") customer goes to.
tessaly::work::Decision accountIdentity(std::string_view role, std::string_view facts,
                                        const store::CustomerSavePlan& plan);
// Whether the customer moves to the order's servicing `company`.
tessaly::work::Decision accountCompany(std::string_view role, std::string_view facts,
                                       std::string_view company,
                                       const store::CustomerSavePlan& plan);

// Before the order is written: resolves the customers, asks what the
// resolution calls for, reserves the customers to write and keeps the
// review in the draft.
tessaly::Status reviewOrderAccounts(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                                    tessaly::record::Draft& draft);

// After the order `order` is written: writes the reviewed accounts and
// links them to it.
tessaly::Status saveOrderAccounts(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                                  const tessaly::record::Draft& draft, std::int64_t order);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_ACCOUNT_REVIEW_H_
