// What the Orders form shows of a stored order as soon as it is loaded:
// the first window of its service lines and of its technician rows, its
// status, the details summary, the quick-receipt block and the line
// counters, as values of the form's own fields.
//
// Reads the order's lines and rows through the reader it is given and
// writes nothing; no state of its own.
#ifndef QUILLSTONE_TESSALYQS_ORDERFORM_SERVICES_DISPLAY_H_
#define QUILLSTONE_TESSALYQS_ORDERFORM_SERVICES_DISPLAY_H_

#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

class OrderServiceFields;

// The display values of the stored ORDERS record `order` on `form`. A
// record without its one identity, or of another entity, is "Order
// display requires its stored identity"; more than 99 service lines,
// "Order display exceeds 99 service lines".
tessaly::Result<tessaly::record::ValueMap> orderServicesDisplay(
    const tessaly::Context& ctx, const tessaly::app::Session& session,
    tessaly::store::Reader& reader, const tessaly::record::Record& order,
    const OrderServiceFields& form);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERFORM_SERVICES_DISPLAY_H_
