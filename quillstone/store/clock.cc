/*
 * Reads the machine's clock together with its zone offset, and turns a zoned time into text by
 * adding the offset to the instant before taking the date or the time of day.
 */
#include "quillstone/store/clock.h"

#include <fmt/format.h>

#include <ctime>

#include "quillstone/store/errors.h"

namespace quillstone::store {
namespace {

class machineClock final : public LocalClock {
 public:
  ZonedTime Now() const override {
    const tessaly::Instant now = tessaly::SystemClock().Now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    // A time that cannot be converted keeps offset 0 and so reads as UTC.
    if (localtime_r(&seconds, &local) == nullptr) return {.At = now};
    return {.At = now, .Offset = std::chrono::seconds(local.tm_gmtoff)};
  }
};

}  // namespace

const LocalClock& MachineLocalClock() {
  static const machineClock clock;
  return clock;
}

std::string ClockText(const ZonedTime& time) {
  const auto wall = time.At + time.Offset;
  // floor rounds down before 1970 too, so the time of day is not negative.
  const std::chrono::hh_mm_ss of_day(wall - std::chrono::floor<std::chrono::days>(wall));
  return fmt::format("{:02}:{:02}", of_day.hours().count(), of_day.minutes().count());
}

std::string ClockDate(const ZonedTime& time) {
  const std::chrono::year_month_day date(
      std::chrono::floor<std::chrono::days>(time.At + time.Offset));
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

std::string businessClockText(const std::optional<ZonedTime>& clock, const LocalClock& local) {
  return ClockText(clock ? *clock : local.Now());
}

Status checkBusinessClock(std::string_view business_date, const std::optional<ZonedTime>& clock) {
  if (!clock) return {};
  // The zero time is tested apart, since it formats as 0001-01-01 and would pass for that business
  // date.
  if (clock->At == kZeroTime || ClockDate(*clock) != business_date) {
    return std::unexpected(Error(ErrInvalid));
  }
  return {};
}

}  // namespace quillstone::store
