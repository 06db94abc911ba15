// The clock and date texts of the calendar: minutes of the day written
// HH:MM on a 24-hour clock ("24:00" only as an end), dates written
// YYYY-MM-DD, and the English three-letter weekdays of orders' WORK_DAY.
//
// Pure functions; any thread may call them.
#ifndef QUILLSTONE_CALENDAR_TEXTS_H_
#define QUILLSTONE_CALENDAR_TEXTS_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tessaly/base/error.h"

namespace quillstone::calendar {

// The minute of the day of an "H:MM" or "HH:MM" text, trimmed of white
// space: "use a 24-hour HH:MM time" for another shape, "use a valid 24-hour
// HH:MM time" for digits out of range (so "24:00" is refused).
tessaly::Result<std::int64_t> Clock(std::string_view text);

// 1440 for exactly "24:00", else what Clock gives.
tessaly::Result<std::int64_t> EndClock(std::string_view text);

// "%02d:%02d" of the hours and minutes of `minute` (1440 gives "24:00").
std::string FormatClock(std::int64_t minute);

// The day of exactly YYYY-MM-DD naming a real day of a year above 0, as
// midnight UTC; "use a valid YYYY-MM-DD date" otherwise.
tessaly::Result<std::chrono::sys_days> Date(std::string_view text);

// YYYY-MM-DD of a day.
std::string FormatDate(std::chrono::sys_days day);

// "MON" ... "SUN" of a day, and of a date text (empty when it is no date).
std::string WeekdayOf(std::chrono::sys_days day);
std::string Weekday(std::string_view date);

// The first date 1 to 7 days after `today` whose weekday is `weekday`
// (trimmed, any case): the weekday of today itself gives a week later.
// Today's Date error as it is; another weekday text "use MON, TUE, WED,
// THU, FRI, SAT or SUN".
tessaly::Result<std::string> NextWeekday(std::string_view today, std::string_view weekday);

// `text` without leading and trailing white space.
std::string_view TrimSpace(std::string_view text);

// The number of a whole decimal text with an optional sign; none for
// anything else.
std::optional<std::int64_t> WholeNumber(std::string_view text);

}  // namespace quillstone::calendar

#endif  // QUILLSTONE_CALENDAR_TEXTS_H_
