// The time zone of a calendar, loaded by name from the zone database the
// program carries (on Linux the system's tzdata through the date/tz
// library; a port may plug in a database of its own here).
//
// A loaded zone is immutable; any thread may use it.
#ifndef QUILLSTONE_CALENDAR_ZONE_H_
#define QUILLSTONE_CALENDAR_ZONE_H_

#include <string_view>

#include "quillstone/store/clock.h"
#include "tessaly/base/error.h"
#include "tessaly/base/time.h"

namespace date {
class time_zone;
}

namespace quillstone::calendar {

inline constexpr tessaly::ErrorKind ErrZone{"choose a valid IANA timezone, or Local"};

class Zone {
 public:
  // UTC.
  Zone() = default;

  // The point in time as read in this zone.
  store::ZonedTime At(tessaly::Instant instant) const;

 private:
  friend tessaly::Result<Zone> LoadZone(std::string_view name);
  explicit Zone(const date::time_zone* zone) : zone_(zone) {}

  const date::time_zone* zone_ = nullptr;  // null: UTC
};

// The zone of that name: empty text and "UTC" are UTC, "Local" the
// machine's zone (UTC when the machine names none), any other an IANA name
// the database knows; ErrZone otherwise.
tessaly::Result<Zone> LoadZone(std::string_view name);

}  // namespace quillstone::calendar

#endif  // QUILLSTONE_CALENDAR_ZONE_H_
