// Calendar names and symbols: the canonical form of the route (crew) name
// that an order is booked on, and the one-character symbol that the
// workspace's "Calendar" counter gives a new calendar.
//
// Pure functions; any thread may call them.
#ifndef QUILLSTONE_CALENDAR_NAMES_H_
#define QUILLSTONE_CALENDAR_NAMES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "quillstone/store/store.h"
#include "tessaly/base/error.h"

namespace quillstone::calendar {

// Schedule notes under this name belong to every calendar; it is never a
// calendar itself.
inline constexpr std::string_view kGlobalCalendar = "GLOBAL!";

// `name` trimmed of white space, upper-cased and made the canonical value of
// the SCHEDULER field of ROUTES. A value that field refuses is the
// invalid-record error with ": route: " and the refusal ("maximum 8
// characters"); an empty name or "GLOBAL!" is the invalid-record error with
// ": enter a nonempty route name other than global!".
tessaly::Result<std::string> CalendarRouteName(const store::Store& store, std::string_view name);

struct CalendarSymbol {
  // The UTF-8 text of the one character.
  std::string Symbol{};
  // The counter's value after drawing it.
  std::int64_t Value = 0;
};

// The next automatic symbol of a counter at `value` between `minimum` and
// `maximum`: the counter moves on by one, or back to its minimum from its
// maximum, and the low 8 bits of the new value are read
// as a Windows-1252 character. Invalid-record errors: a hex counter, a
// value or bounds outside 0 to 99999 or a maximum below the minimum
// (": Calendar counter cannot supply a character; ..."), and a character
// that is no printable one, such as a control, the no-break space or a
// byte the code page leaves undefined (": automatic calendar symbol is not
// printable; ..." with the counter's range).
tessaly::Result<CalendarSymbol> NextCalendarSymbol(std::int64_t value, std::int64_t minimum,
                                                   std::int64_t maximum, bool hex);

}  // namespace quillstone::calendar

#endif  // QUILLSTONE_CALENDAR_NAMES_H_
