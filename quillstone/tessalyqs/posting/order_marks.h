// Delete and restore of an unposted work order: whether the framework's
// delete or restore may run at all (posted and voided invoices have their
// own commands, a job holding a prepayment keeps it, a freed legacy slot
// cannot come back), and the policies that give back or take again the
// stock the order holds and audit the action, inside the command's unit.
//
// Keeps nothing; any thread may call these with its own reader or unit.
#ifndef QUILLSTONE_TESSALYQS_POSTING_ORDER_MARKS_H_
#define QUILLSTONE_TESSALYQS_POSTING_ORDER_MARKS_H_

#include <string_view>

#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"
#include "tessaly/work/unit.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kPostedMarkRefusal =
    "Use the invoice commands in the Edit menu for a posted document.";
inline constexpr std::string_view kPrepaymentRefusal =
    "This job holds a prepayment. Apply or refund the receipt before deleting the job.";

// Cancels a posted or voided order, else asks the recall guard of
// "qs_ty_orders".
tessaly::Result<tessaly::app::Verdict> orderMarkGuard(const tessaly::Context& ctx,
                                                      tessaly::store::Reader& reader,
                                                      const tessaly::record::Record& record);

// Continues for a record that is not deleted; cancels a deleted one whose
// legacy slot `table` + ".free" reports freed.
tessaly::Result<tessaly::app::Verdict> recallGuard(const tessaly::Context& ctx,
                                                   tessaly::store::Reader& reader,
                                                   const tessaly::record::Record& record,
                                                   std::string_view table);

// The mark guard for `action` ("delete" or "restore"); a delete of an
// order whose BALANCE is below zero is cancelled, since the receipt
// applied to it would be left pointing at a deleted job.
tessaly::Result<tessaly::app::Verdict> orderMarkVerdict(const tessaly::Context& ctx,
                                                        tessaly::store::Reader& reader,
                                                        const tessaly::record::Record& record,
                                                        std::string_view action);

// The delete ("delete", "release") and restore ("restore", "freeze")
// policies: the guard again through the unit's writer (a refusal is the
// engine's guard refusal), the stock movement, then the audit entry.
tessaly::Status markOrder(bool inventory, const tessaly::Context& ctx, tessaly::work::Unit& unit,
                          const tessaly::record::Record& record, std::string_view action,
                          std::string_view movement);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_POSTING_ORDER_MARKS_H_
