// The shortcuts of the order form's service lines and the rules behind
// them: the blank line an insert (or an empty window) starts from; whether
// the job being entered may still be cancelled or rescheduled is
// canCancelJob of orders/job_cancel.h.
#ifndef QUILLSTONE_TESSALYQS_ORDERFORM_LINE_SHORTCUTS_H_
#define QUILLSTONE_TESSALYQS_ORDERFORM_LINE_SHORTCUTS_H_

#include <string_view>

#include "quillstone/store/clock.h"
#include "quillstone/tessalyqs/orders/job_cancel.h"
#include "tessaly/base/error.h"
#include "tessaly/record/draft.h"

namespace quillstone::tessalyqs {

class ServiceDetailWindow;

// A new line of the window's table with the table's defaults at `now`, its
// pricing basis inferred from them and its service details seeded; the
// errors of typing a default and of the basis.
tessaly::Result<tessaly::record::Line> blankServiceLine(const ServiceDetailWindow& window,
                                                       const store::ZonedTime& now);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERFORM_LINE_SHORTCUTS_H_
