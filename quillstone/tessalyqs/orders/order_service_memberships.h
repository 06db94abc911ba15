// The membership step of an SQL store's copy of the order's service
// lines: every service line of the earlier store's record links is given
// its order and its place among the order's lines, each attachment read
// back and recorded with a digest of its link, and the whole snapshot
// reconciled in one row. The same step, with its own words, attaches the
// technician rows.
//
// Declared once while the definition is assembled; the step runs only as
// a migration's Up step over the migration's writer, never on the legacy
// DBF workspace, which drops it.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_ORDER_SERVICE_MEMBERSHIPS_H_
#define QUILLSTONE_TESSALYQS_ORDERS_ORDER_SERVICE_MEMBERSHIPS_H_

#include <functional>
#include <string_view>

#include "quillstone/conversion/group.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

// The words of one membership step.
struct membershipWords {
  std::string_view Statements;  // the statements' prefix, ending in "."
  std::string_view Parent, Child, Relation;
  // "Order service" and "Order services" in the step's messages.
  std::string_view One, Many;
};

inline constexpr membershipWords kOrderServiceMemberships{.Statements = "qs.orderlinks.",
                                                          .Parent = "ORDERS",
                                                          .Child = "OR_LINES",
                                                          .Relation = "services",
                                                          .One = "Order service",
                                                          .Many = "Order services"};

// Runs `earlier` (when given), then attaches every snapshot row in
// batches of at most 128 by ascending child id through the step's seven
// statements.
tessaly::Status attachMemberships(
    const tessaly::Context& ctx, tessaly::store::Writer& writer, const membershipWords& words,
    const std::function<tessaly::Status(const tessaly::Context&, tessaly::store::Writer&)>&
        earlier);

// The ORDERS and OR_LINES group with the snapshot, provenance and
// reconciliation tables, the seven "qs.orderlinks." statements and the
// membership step after the group's own step.
conversion::ConversionGroup attachOrderServiceMemberships(conversion::ConversionGroup group);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_ORDER_SERVICE_MEMBERSHIPS_H_
