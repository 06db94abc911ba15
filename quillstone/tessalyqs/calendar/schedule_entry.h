// The field-entry side of booking an order: the Valid step of its schedule
// fields (WORK_DAY, WORK_DATE, BEST_TIME, SCHEDULER), the opening of the
// calendar picker, and the booking review, which turns the draft's
// schedule or a pick from the calendar window into a candidate, previews
// it, asks about its warnings and stages the reviewed booking on the draft.
//
// Everything runs inside the caller's field-entry step; a refused or
// unanswered review leaves the draft as it was. Safe on distinct drafts
// from any thread.
#ifndef QUILLSTONE_TESSALYQS_CALENDAR_SCHEDULE_ENTRY_H_
#define QUILLSTONE_TESSALYQS_CALENDAR_SCHEDULE_ENTRY_H_

#include <optional>
#include <string_view>

#include "quillstone/calendar/booking.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/time.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

// The function window that picks a booking on the calendar, also the draft
// action that brings the pick back.
inline constexpr std::string_view kCalendarPickWindow = "qs.calendar.pick";
// The question about the warnings of a previewed booking.
inline constexpr std::string_view kBookingConflictsDecision = "qs.booking.conflicts";

// The Valid step of WORK_DAY, WORK_DATE, BEST_TIME and SCHEDULER of an
// ORDERS or CONTRACT draft. A backward move undoes the field's edit; a
// changed weekday moves WORK_DATE to its next date after the business
// date; a changed date sets its weekday, and a past one is refused for a
// profile that forbids past dates; BEST_TIME is reviewed on every pass;
// SCHEDULER must name a calendar. The picker opens where the job may still
// be rescheduled and the step is not a shortcut's. `clock` dates the
// review of BEST_TIME.
tessaly::Result<tessaly::entry::Result> validateOrderSchedule(
    const tessaly::Context& ctx, const tessaly::app::Session& session,
    tessaly::store::Reader& reader, tessaly::record::Draft& draft,
    const tessaly::entry::Eval& eval, const tessaly::Clock& clock = tessaly::SystemClock());

// Reviews the draft's booking, or `pick` from the calendar window (on a
// route made for this review when `temporary`): previews it, asks
// "qs.booking.conflicts" about warnings not yet accepted for this preview,
// and stages it. Refusals of the preview and a pick against an older
// configuration show at the field. The review is dated by `clock`.
tessaly::Result<tessaly::entry::Result> reviewBooking(
    const tessaly::Context& ctx, const tessaly::app::Session& session,
    tessaly::store::Reader& reader, tessaly::record::Draft& draft,
    const tessaly::entry::Eval& eval, std::optional<calendar::Candidate> pick, bool temporary,
    const tessaly::Clock& clock = tessaly::SystemClock());

// Settles the length of a picked booking: a classic profile books slots
// that keep following the order's estimate (`time_total`); any other
// books exact times whose minutes become the estimate. A cleared pick or a
// mode the profile does not book is an invalid record.
tessaly::Status confirmDuration(calendar::Candidate& candidate, bool classic,
                                std::string_view time_total);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_CALENDAR_SCHEDULE_ENTRY_H_
