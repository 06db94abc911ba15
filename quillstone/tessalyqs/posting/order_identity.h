// The identity of a saved work order: its final number (WORK_ORDER) and
// ESTIMATE flag, checked against the staged save-as choices, and, after a
// stored order's number or type changed, the move of its service lines,
// technician rows and notes (deleted rows too) to the new number, with the
// audit entries that record the conversion.
//
// Runs inside the caller's unit of work; a number is taken from its counter
// in the same transaction as the order's write.
#ifndef QUILLSTONE_TESSALYQS_POSTING_ORDER_IDENTITY_H_
#define QUILLSTONE_TESSALYQS_POSTING_ORDER_IDENTITY_H_

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/draft.h"
#include "tessaly/work/unit.h"

namespace quillstone::tessalyqs {

// Checks the staged choices again against the save-as context read now
// and sets WORK_ORDER (kept, or allocated in the series of the new TYPE)
// and ESTIMATE. A changed context or total is the conflict error; a posted
// or voided order whose number or type would change is "invalid record".
tessaly::Status prepareOrderIdentity(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                                     tessaly::record::Draft& draft);

// Moves the children of the stored order `draft` was opened from, written
// as `id`, to the draft's WORK_ORDER: "convert_order" is audited when the
// number or type changed, and "retarget_" with the child's entity for each
// child entity that had rows to change.
tessaly::Status retargetOrderChildren(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                                      const tessaly::record::Draft& draft,
                                      const tessaly::record::ID& id);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_POSTING_ORDER_IDENTITY_H_
