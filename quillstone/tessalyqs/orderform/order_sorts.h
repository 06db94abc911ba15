// The sort orders of the Orders file: the seventeen orders of the legacy
// ORDERS index in their tag order, the three derived columns some of them
// sort on (the time-group position, the due date of posted jobs and the job
// time), and, for SQL storage, the time-slot table with the triggers and
// statements that keep those columns current.
//
// Built once while the application definition is assembled, after the
// job search keys exist; the migration steps keep no state between runs.
#ifndef QUILLSTONE_TESSALYQS_ORDERFORM_ORDER_SORTS_H_
#define QUILLSTONE_TESSALYQS_ORDERFORM_ORDER_SORTS_H_

#include <string_view>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/definition.h"
#include "tessaly/dict/dict.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kSortSlotStatement = "qs.sort.slot";
inline constexpr std::string_view kSortPopulateStatement = "qs.sort.populate";

// Reorders the keys of `orders` into the legacy tag order (its other keys
// behind, in their former order), appends the derived fields qs_slot,
// qs_due and qs_job_time, and appends to `definition` the statements
// "qs.sort.slot" and "qs.sort.populate" and the migrations 26 and 27.
// Fails with "missing search key <name>" when a job search key the order
// list takes over is absent, and with the errors of binding the keys.
tessaly::Status declareOrderSorts(tessaly::Definition& definition, tessaly::dict::Entity& orders);

// The step of migration 26: fills the slot table from the calendar
// configuration of orders and recomputes every order's derived columns.
tessaly::Status fillOrderSortSlots(const tessaly::Context& ctx, tessaly::store::Writer& writer);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERFORM_ORDER_SORTS_H_
