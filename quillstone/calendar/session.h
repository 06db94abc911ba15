// The working date of a request's session and the dates a new order takes
// from it, and the reading of a point in time in a stored calendar's zone.
//
// Pure functions over immutable values; any thread may call them.
#ifndef QUILLSTONE_CALENDAR_SESSION_H_
#define QUILLSTONE_CALENDAR_SESSION_H_

#include <string>
#include <string_view>

#include "quillstone/store/clock.h"
#include "quillstone/store/record.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/time.h"

namespace quillstone::calendar {

// `ctx` carrying the session's working date: empty, or a real date written
// exactly YYYY-MM-DD; another text gives store::ErrInvalid.
tessaly::Result<tessaly::Context> WithSessionDate(const tessaly::Context& ctx,
                                                  std::string_view date);

// The working date `ctx` carries, even an empty one; without one the date
// of `now` in its own zone.
std::string SessionDate(const tessaly::Context& ctx, const store::ZonedTime& now);

// ORDER_DATE becomes `date` as given; WORK_DATE the day after it and
// WORK_DAY that day's weekday ("MON" ... "SUN"), both empty when `date` is
// no YYYY-MM-DD date.
void ApplyOrderSessionDate(store::Values& order, std::string_view date);

// `instant` in the zone of a stored configuration's JSON: only its member
// "timezone" is read; none or empty is UTC, "Local" the machine's zone.
// Text that is no JSON gives its error, a zone that does not load ErrZone.
tessaly::Result<store::ZonedTime> CalendarLocalTime(tessaly::Instant instant,
                                                    std::string_view config_json);

}  // namespace quillstone::calendar

#endif  // QUILLSTONE_CALENDAR_SESSION_H_
