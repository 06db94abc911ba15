// The business clock of a unit of work: the time of day that postings stamp
// into the documents they write (a receipt's LAST_TIME), read in the zone
// the clock was given in, or from the machine's wall clock when the unit of
// work has none.
//
// Pure functions and an immutable clock; any thread may call them.
#ifndef QUILLSTONE_STORE_CLOCK_H_
#define QUILLSTONE_STORE_CLOCK_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "tessaly/base/error.h"
#include "tessaly/base/time.h"

namespace quillstone::store {

// A point in time as read in a zone: the instant and the zone's offset east
// of UTC at that instant.
struct ZonedTime {
  tessaly::Instant At{};
  std::chrono::seconds Offset{0};

  friend bool operator==(const ZonedTime&, const ZonedTime&) = default;
};

// The current time in the machine's own zone.
class LocalClock {
 public:
  virtual ~LocalClock() = default;
  virtual ZonedTime Now() const = 0;
};

// The system's real-time clock read in the machine's zone.
const LocalClock& MachineLocalClock();

// The time of day of `time` in its zone as HH:MM (24-hour), and its date
// there as YYYY-MM-DD.
std::string ClockText(const ZonedTime& time);
std::string ClockDate(const ZonedTime& time);

// The clock's time of day as HH:MM (24-hour) in its own zone; without a
// clock, that of `local`'s current time.
std::string businessClockText(const std::optional<ZonedTime>& clock,
                              const LocalClock& local = MachineLocalClock());

// 0001-01-01T00:00:00Z, the value of a business clock that was never set.
inline constexpr tessaly::Instant kZeroTime{
    std::chrono::sys_days(std::chrono::year(1) / std::chrono::January / 1)};

// ErrInvalid for a clock that was never set or whose date in its own zone
// is not `business_date` (YYYY-MM-DD); no clock passes.
tessaly::Status checkBusinessClock(std::string_view business_date,
                                   const std::optional<ZonedTime>& clock);

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_CLOCK_H_
