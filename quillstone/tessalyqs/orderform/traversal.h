// The cursor's way through the service lines of the Orders and Contract
// forms beyond the five rows the window shows: scrolling down from the last
// row and up from the first, a blank line after the last within the user's
// line limit, the removal of a line whose description was emptied, and the
// one line every draft keeps.
//
// Every step runs inside a hook of the form root on the request's draft and
// keeps nothing between two GETs. A step gives whether it decided the GET
// (the caller then returns its result and does nothing further); an error
// always decides it.
#ifndef QUILLSTONE_TESSALYQS_ORDERFORM_TRAVERSAL_H_
#define QUILLSTONE_TESSALYQS_ORDERFORM_TRAVERSAL_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/time.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

class ServiceDetailWindow;

// The service window of a form and the clock its new lines are dated by.
struct serviceLineForm {
  std::shared_ptr<const ServiceDetailWindow> Window{};
  const tessaly::Clock* Clock = &tessaly::SystemClock();
};

// What a traversal step decided.
struct serviceStep {
  bool Handled = false;
  tessaly::entry::Result Result{};
};

inline constexpr std::string_view kServiceDoneDecision = "qs.order.service.done";

// Whether the line holds nothing worth keeping.
bool serviceRowBlank(const tessaly::record::Line& line);

// Gives a draft without a live service line one blank line (newServiceLine).
tessaly::Status ensureServiceLine(const tessaly::Context& ctx, const tessaly::app::Session& session,
                                  tessaly::store::Reader& reader, const serviceLineForm& form,
                                  tessaly::record::Draft& draft);

// The most service lines the signed-in user's profile allows.
tessaly::Result<std::int64_t> serviceCapacity(const tessaly::Context& ctx,
                                              const tessaly::app::Session& session,
                                              tessaly::store::Reader& reader);

// Stores `lines` as the draft's service lines, scrolls the window so that
// the live line `target` (from 0) shows, and focuses its AREA GET.
tessaly::Result<tessaly::entry::Result> projectServiceTarget(const ServiceDetailWindow& window,
                                                            tessaly::record::Draft& draft,
                                                            std::vector<tessaly::record::Line> lines,
                                                            std::int64_t target);

// Enter on a PRICE GET: to a blank line after the last, or one row down
// from the window's last row.
tessaly::Result<serviceStep> advanceService(const tessaly::Context& ctx,
                                            const tessaly::app::Session& session,
                                            tessaly::store::Reader& reader,
                                            const serviceLineForm& form,
                                            tessaly::record::Draft& draft,
                                            const tessaly::entry::Eval& eval);

// Up from AREA1 while lines are scrolled above it: one row up, to PRICE1.
tessaly::Result<serviceStep> retreatService(const ServiceDetailWindow& window,
                                            tessaly::record::Draft& draft,
                                            const tessaly::entry::Eval& eval);

// Leaving an emptied description of a line after the first forward:
// removes the line, asking first when the user pressed Enter.
tessaly::Result<serviceStep> finishServiceDetails(const tessaly::Context& ctx,
                                                  const tessaly::app::Session& session,
                                                  tessaly::store::Reader& reader,
                                                  const ServiceDetailWindow& window,
                                                  tessaly::record::Draft& draft,
                                                  const tessaly::entry::Eval& eval);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERFORM_TRAVERSAL_H_
