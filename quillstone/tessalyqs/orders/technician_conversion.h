// The technician rows of an order (TE_LINES) as a composition of the
// order in SQL storage: each row names its order (qs_order_id) and its
// place among the order's rows (qs_tech_position), filled from the earlier
// store's record links by the membership step; with the relation
// "order_technicians", the availability index and the statement that
// finds a technician's other jobs on one date and slot.
//
// Declared once while the definition is assembled. The legacy DBF
// workspace keeps the entity, its key, the relation and
// "qs.technician.context" and "qs.technician.bookings" (answered there by
// its chains and natives) and
// drops the migration and the "qs.techlinks." statements.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_TECHNICIAN_CONVERSION_H_
#define QUILLSTONE_TESSALYQS_ORDERS_TECHNICIAN_CONVERSION_H_

#include <cstdint>
#include <string_view>

#include "quillstone/conversion/group.h"
#include "quillstone/schema/catalog.h"
#include "tessaly/base/error.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kOrderTechnicianGroup = "QS Order technician composition v1";
inline constexpr std::string_view kTechnicianContextStatement = "qs.technician.context";
inline constexpr std::string_view kTechnicianBookingsStatement = "qs.technician.bookings";

// Technician name (trimmed), date, slot and order id: row id, row version,
// job id, job version, the job's WORK_ORDER and the row's TIME of the live
// rows of other live, unvoided jobs naming that technician without regard
// to case on that date and slot, by job then row.
tessaly::store::Statement TechnicianContextStatement();

// Technician name (trimmed), first date, last date and order id: the same
// columns of the rows on the days from the first to the last, each with
// the row's T_DATE and T_TIME (empty when absent) after them, by job then
// row: one read for the bookings of many days.
tessaly::store::Statement TechnicianBookingsStatement();

// The group at `version`: TE_LINES on qs_ty_te_lines with qs_order_id,
// qs_tech_position and the key "by_order", the relation, the index, the
// statement and the "qs.techlinks." membership step. "TE_LINES structure
// missing" when the run-time catalogue lacks the table.
tessaly::Result<conversion::ConversionGroup> OrderTechniciansConversion(std::int64_t version);

// The same over a given catalogue.
tessaly::Result<conversion::ConversionGroup> orderTechniciansConversionFrom(
    const schema::Catalog& catalog, std::int64_t version);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_TECHNICIAN_CONVERSION_H_
