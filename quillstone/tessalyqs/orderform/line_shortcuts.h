// The shortcuts of the order form's service lines and the rules behind
// them: the blank line an insert (or an empty window) starts from; whether
// the job being entered may still be cancelled or rescheduled is
// canCancelJob of orders/job_cancel.h.
#ifndef QUILLSTONE_TESSALYQS_ORDERFORM_LINE_SHORTCUTS_H_
#define QUILLSTONE_TESSALYQS_ORDERFORM_LINE_SHORTCUTS_H_

#include <string_view>

#include "quillstone/store/clock.h"
#include "quillstone/tessalyqs/orders/job_cancel.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/time.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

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
