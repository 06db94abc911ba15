#include "quillstone/store/clock.h"

#include <fmt/format.h>

#include <ctime>

namespace quillstone::store {
namespace {

class machineClock final : public LocalClock {
 public:
  ZonedTime Now() const override {
    const tessaly::Instant now = tessaly::SystemClock().Now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return {.At = now};
    return {.At = now, .Offset = std::chrono::seconds(local.tm_gmtoff)};
  }
};

}  // namespace

const LocalClock& MachineLocalClock() {
  static const machineClock clock;
  return clock;
}

std::string businessClockText(const std::optional<ZonedTime>& clock, const LocalClock& local) {
  const ZonedTime time = clock ? *clock : local.Now();
  const auto wall = time.At + time.Offset;
  const std::chrono::hh_mm_ss of_day(wall - std::chrono::floor<std::chrono::days>(wall));
  return fmt::format("{:02}:{:02}", of_day.hours().count(), of_day.minutes().count());
}

}  // namespace quillstone::store
