// Rescheduling a job from the calendar window, in two requests: the first
// reviews the proposed booking read-only and answers its preview; the
// second, carrying the preview's fingerprint, reviews again in one
// transaction and, when nothing changed, writes the order's booking, its
// live lines' dates, its estimate, its reservation and the "booking" audit
// together. The order's own entry is not involved: an order held by an
// edit elsewhere refuses the move.
//
// Stateless; any request task may call them.
#ifndef QUILLSTONE_TESSALYQS_CALENDAR_MOVES_H_
#define QUILLSTONE_TESSALYQS_CALENDAR_MOVES_H_

#include <cstdint>
#include <string>

#include "quillstone/calendar/booking.h"
#include "quillstone/store/record.h"
#include "quillstone/tessalyqs/calendar/window.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/time.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

// The move's answer: the booking preview, or {"problem": ...} when the job
// or its availability changed or the proposal is an invalid record. It
// needs the right "edit" on ORDERS. `draft` is the order open in entry in
// the same window, or null.
tessaly::Result<std::string> moveAppointment(const tessaly::Context& ctx,
                                             const tessaly::record::Draft* draft,
                                             const tessaly::app::Session& session,
                                             const calendarMove& move,
                                             const tessaly::Clock& clock = tessaly::SystemClock());

// The open draft's unsaved booking as the moved job's review sees it: its
// record identity and, unless its preview is refused or cleared, its event
// (identity -2, marked as the parent draft). A stored order changed or
// deleted meanwhile is the conflict error.
tessaly::Result<calendar::CalendarDraft> calendarParent(const tessaly::Context& ctx,
                                                        tessaly::store::Reader& reader,
                                                        const tessaly::record::Draft& draft,
                                                        const tessaly::app::Session& session,
                                                        tessaly::Instant now);

// Writes the reviewed `candidate` into the order `order` whose values
// before the move are `before`: reserves the order, updates its booking
// fields (and TIME_TOTAL when the estimate is updated) at the move's
// version, the dates of its live service and technician lines when the
// booking changed, its reservation and the "booking" audit.
tessaly::Status saveAppointment(const tessaly::Context& ctx, tessaly::store::Writer& writer,
                                std::int64_t order, const store::Values& before,
                                const tessaly::app::Session& session, const calendarMove& move,
                                const calendar::Candidate& candidate);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_CALENDAR_MOVES_H_
