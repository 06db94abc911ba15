// The over/short of the order form's quick receipt: the receipt's amount
// less its tender (check, card, cash and other), and the question whether
// to charge that difference to a technician of the job as a debit line
// among the job's technician rows (TIME "O/S", LABOR the negated
// difference).
//
// The rule reads the receipt as "R." + REGISTER field, the technician rows
// as "T001." + field to "T009." + field, "_TECH_ROWS" (the rows the form
// shows) and "_OVER_SHORT_ROW" (the row key of the debit line this receipt
// added, which the caller keeps and passes back on every call). Pure; any
// thread may call it.
#ifndef QUILLSTONE_EDITOR_RECEIPT_DIFFERENCE_H_
#define QUILLSTONE_EDITOR_RECEIPT_DIFFERENCE_H_

#include "quillstone/entry/entry.h"
#include "tessaly/base/error.h"

namespace quillstone::editor {

// Whether entry only crosses the GET on its way to another field.
bool receiptPassingTarget(const entry::Evaluation& eval);

// The decision at the over/short GET: R.OVER_SHORT patched, and unless
// `payment_only` or moving back, the debit question and the debit line's
// patches. Unreadable amounts and sums out of range are errors.
tessaly::Result<entry::Decision> EvaluateReceiptDifference(const entry::Evaluation& eval,
                                                           bool payment_only);

}  // namespace quillstone::editor

#endif  // QUILLSTONE_EDITOR_RECEIPT_DIFFERENCE_H_
