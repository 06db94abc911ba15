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

#include <cstdint>
#include <functional>
#include <string_view>

#include "quillstone/conversion/conversion.h"
#include "quillstone/conversion/group.h"
#include "quillstone/schema/catalog.h"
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
  // The stem of the snapshot, provenance and reconciliation tables
  // ("qs_ty_<stem>_source" ...), the child rows' table and their position
  // column, and the policy the reconciliation row records.
  std::string_view Tables, ChildTable, Position, Policy;
  // Which record links the snapshot takes, and a count of further
  // problems over the snapshot `s` (an SQL expression, empty for none).
  std::string_view Snapshot, Problems;
};

inline constexpr membershipWords kOrderServiceMemberships{
    .Statements = "qs.orderlinks.",
    .Parent = "ORDERS",
    .Child = "OR_LINES",
    .Relation = "services",
    .One = "Order service",
    .Many = "Order services",
    .Tables = "order_services",
    .ChildTable = "qs_ty_or_lines",
    .Position = "qs_line_position",
    .Policy = "qs.order-services.explicit-links.v1",
    .Snapshot = "relation='services' AND (parent_table='ORDERS' OR child_table='OR_LINES')",
    .Problems = ""};

// A technician row also linked to a contract is ambiguous: contracts
// attach their rows themselves.
inline constexpr membershipWords kOrderTechnicianMemberships{
    .Statements = "qs.techlinks.",
    .Parent = "ORDERS",
    .Child = "TE_LINES",
    .Relation = "technicians",
    .One = "Order technician",
    .Many = "Order technicians",
    .Tables = "order_technicians",
    .ChildTable = "qs_ty_te_lines",
    .Position = "qs_tech_position",
    .Policy = "qs.order-technicians.explicit-links.v1",
    .Snapshot = "(relation='technicians' AND parent_table='ORDERS') OR (child_table='TE_LINES' "
                "AND parent_table IS NOT 'CONTRACT')",
    .Problems = "(SELECT count(*) FROM {0} s WHERE EXISTS(SELECT 1 FROM record_links l WHERE "
                "l.relation='technicians' AND l.parent_table='CONTRACT' AND "
                "l.child_table='TE_LINES' AND l.child_id=s.child_id))"};

// Runs `earlier` (when given), then attaches every snapshot row in
// batches of at most 128 by ascending child id through the step's seven
// statements.
tessaly::Status attachMemberships(
    const tessaly::Context& ctx, tessaly::store::Writer& writer, const membershipWords& words,
    const std::function<tessaly::Status(const tessaly::Context&, tessaly::store::Writer&)>&
        earlier);

// `group` with the snapshot, provenance and reconciliation tables of
// `words` appended to its SQL, the seven statements to its statements and
// the membership step after the group's own step.
conversion::ConversionGroup attachMembershipStep(conversion::ConversionGroup group,
                                                 const membershipWords& words);

// The conversion of an order's child rows of `table` into `storage`, with
// the owner column qs_order_id and the position column `position` that
// place each row in its order, and the "by_order" key over both.
tessaly::Result<conversion::TableConversion> orderChildConversion(const schema::Table& table,
                                                                  std::string_view storage,
                                                                  std::string_view position,
                                                                  std::int64_t version);

// The ORDERS and OR_LINES group with its "qs.orderlinks." membership step.
conversion::ConversionGroup attachOrderServiceMemberships(conversion::ConversionGroup group);

// The ORDERS and TE_LINES group with its "qs.techlinks." membership step.
conversion::ConversionGroup attachOrderTechnicianMemberships(conversion::ConversionGroup group);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_ORDER_SERVICE_MEMBERSHIPS_H_
