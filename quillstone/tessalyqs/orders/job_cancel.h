// Whether the job being entered on the order form may still be cancelled
// or rescheduled, and the working keys that fix it as it is. The calendar's
// schedule entry asks the same rule as the order form's line shortcuts.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_JOB_CANCEL_H_
#define QUILLSTONE_TESSALYQS_ORDERS_JOB_CANCEL_H_

#include <string_view>

#include "tessaly/record/draft.h"

namespace quillstone::tessalyqs {

// The working keys of a payment being opened and of a reviewed invoice
// replacement; either in progress fixes the job as it is.
inline constexpr std::string_view kPaymentOpeningMemory = "qs.payment.opening";
inline constexpr std::string_view kInvoiceReplacementReviewedMemory =
    "qs.invoice.replacement.reviewed";

// An ORDERS draft whose stored record, if any, is not posted, with neither
// a payment opening nor a reviewed invoice replacement in its working
// memory. Never a Contract.
bool canCancelJob(const tessaly::record::Draft& draft);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_JOB_CANCEL_H_
