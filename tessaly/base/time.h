// Instants and their RFC 3339 text.
//
// An Instant is a point in time in UTC at microsecond precision. Logic never
// reads the system clock itself: it is given a Clock.
#ifndef TESSALY_BASE_TIME_H_
#define TESSALY_BASE_TIME_H_

#include <chrono>
#include <string>
#include <string_view>

#include "tessaly/base/error.h"

namespace tessaly {

using Instant = std::chrono::sys_time<std::chrono::microseconds>;

// RFC 3339 text of an instant in UTC with as many fraction digits as it
// needs (none for whole seconds, trailing zeros dropped) and the zone "Z":
// 2024-03-05T14:07:09.00012Z.
std::string FormatRFC3339(Instant instant);

// The same text with exactly six fraction digits: 2024-03-05T14:07:09.000120Z.
std::string FormatRFC3339Micro(Instant instant);

// Reads an RFC 3339 date-time: "T" between date and time, an optional
// fraction (digits beyond the ninth are ignored, digits below a microsecond
// are dropped towards the earlier instant) and a zone "Z" or a signed
// hours:minutes offset. Plain error "cannot parse %q as an RFC 3339 time".
Result<Instant> ParseRFC3339(std::string_view text);

// The civil (proleptic Gregorian) date and time of day of an instant in UTC.
struct CivilTime {
  int year;
  int month;
  int day;
  int hour;
  int minute;
  int second;
  int microsecond;
};
CivilTime ToCivil(Instant instant);

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant Now() const = 0;
};

// The system's real-time clock.
const Clock& SystemClock();

}  // namespace tessaly

#endif  // TESSALY_BASE_TIME_H_
