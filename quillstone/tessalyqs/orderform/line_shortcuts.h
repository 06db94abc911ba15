// The shortcuts of the order form's service lines and the rules behind
// them: the blank line an insert (or an empty window) starts from, and
// whether the job being entered may still be cancelled or rescheduled.
#ifndef QUILLSTONE_TESSALYQS_ORDERFORM_LINE_SHORTCUTS_H_
#define QUILLSTONE_TESSALYQS_ORDERFORM_LINE_SHORTCUTS_H_

#include <string_view>

#include "quillstone/store/clock.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/time.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"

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

class ServiceDetailWindow;

// A new line of the window's table with the table's defaults at `now`, its
// pricing basis inferred from them and its service details seeded; the
// errors of typing a default and of the basis.
tessaly::Result<tessaly::record::Line> blankServiceLine(const ServiceDetailWindow& window,
                                                        const store::ZonedTime& now);

// The blank line a form adds: dated at the clock's current instant read in
// the zone new records are stamped in (the session's, else the
// workspace's; stampedAt), as receipts and invoices are. The zone's errors
// and those of blankServiceLine.
tessaly::Result<tessaly::record::Line> newServiceLine(const tessaly::Context& ctx,
                                                      tessaly::store::Reader& reader,
                                                      const tessaly::app::Session& session,
                                                      const ServiceDetailWindow& window,
                                                      const tessaly::Clock& clock);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERFORM_LINE_SHORTCUTS_H_
