// The over/short of the order form's quick receipt and the debit of a
// technician for it: on arrival at QS_RECE_OVER_SHORT the difference is
// worked out again and, moving forward, the user is asked whether to write
// it into a technician row as an "O/S" line whose LABOR is the difference
// negated, and for whom. The review state (answers, the pending question,
// the row holding the debit) lives in the draft's working memory under
// "qs.order.receipt.difference".
//
// Works on the draft handed in; keeps nothing between calls.
#ifndef QUILLSTONE_TESSALYQS_ORDERFORM_RECEIPT_DIFFERENCE_H_
#define QUILLSTONE_TESSALYQS_ORDERFORM_RECEIPT_DIFFERENCE_H_

#include <functional>
#include <string_view>

#include "quillstone/entry/entry.h"
#include "quillstone/tessalyqs/posting/quick_receipt.h"
#include "tessaly/app/application.h"
#include "tessaly/base/error.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/draft.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kReceiptDifferenceMemory = "qs.order.receipt.difference";
inline constexpr std::string_view kReceiptDifferenceDecision = "qs.order.receipt.difference.";
inline constexpr std::string_view kReceiptDebitDialog = "qs_receipt_debit";

// The technician window's projection of the draft's technician rows into
// its GETs, from its current first visible row.
using technicianProjection =
    std::function<tessaly::Result<tessaly::record::ValueMap>(const tessaly::record::Draft&)>;

// Whether a name, trimmed and upper-cased, is a technician of Personnel.
using technicianKnown = std::function<tessaly::Result<bool>(std::string_view)>;

// The PREPARE of QS_RECE_OVER_SHORT on a form with a technician window:
// takes a carried answer, evaluates the debit rule, applies its rows and
// the over/short to the draft, projects the rows through `project` (when
// given) and gives the rule's question as a decision. A name entered for
// the debit that `known` (when given) does not know is refused with a
// message, and the debit is asked again on the next visit. Any other
// message result leaves the draft and the stored state as they were.
tessaly::Result<tessaly::entry::Result> prepareReceiptDifference(
    const OrderReceiptFields& receipt, tessaly::record::Draft& draft,
    const tessaly::entry::Eval& eval, const technicianProjection& project,
    const technicianKnown& known = {});

// The result that asks the technician's name for the pending debit.
tessaly::entry::Result receiptDebitName(const entry::Question& pending);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERFORM_RECEIPT_DIFFERENCE_H_
