// The conversion of jobs and their service lines into an SQL store: ORDERS
// and OR_LINES as the tables qs_ty_orders and qs_ty_or_lines, each service
// line given an explicit owner column and position that the membership
// step fills from the earlier store's record links.
//
// Declared once while the definition is assembled; the legacy DBF
// workspace drops its migration and its link statements.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_ORDER_SERVICES_CONVERSION_H_
#define QUILLSTONE_TESSALYQS_ORDERS_ORDER_SERVICES_CONVERSION_H_

#include <cstdint>

#include "quillstone/conversion/group.h"
#include "quillstone/schema/catalog.h"
#include "tessaly/base/error.h"

namespace quillstone::tessalyqs {

// The group "QS Orders and services canonical copy v1" at `version`: both
// tables copied keeping null texts, OR_LINES with qs_order_id,
// qs_line_position and the key by_order, the relation order_services and
// the membership step with its "qs.orderlinks." statements. "ORDERS
// structure is missing" or "OR_LINES structure is missing" for a table
// the run-time catalogue lacks.
tessaly::Result<conversion::ConversionGroup> OrderServicesConversion(std::int64_t version);

// The same over a given catalogue.
tessaly::Result<conversion::ConversionGroup> orderServicesConversionFrom(
    const schema::Catalog& catalog, std::int64_t version);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_ORDER_SERVICES_CONVERSION_H_
