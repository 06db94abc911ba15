/*
 * Checks the clock texts and the business-date rule on instants counted from midnight UTC of one
 * fixed day, so no result depends on the machine's clock or zone.
 */
#include "quillstone/store/clock.h"

#include <gtest/gtest.h>

#include "quillstone/store/errors.h"

namespace quillstone::store {
namespace {

using namespace std::chrono_literals;

// 24 hours or more land on a following day: at(25h) is 01:00 UTC of the next one.
tessaly::Instant at(std::chrono::seconds of_day) {
  return tessaly::Instant(std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + of_day);
}

class fixedLocalClock final : public LocalClock {
 public:
  ZonedTime Now() const override { return {.At = at(23h + 50min), .Offset = 2h}; }
};

TEST(BusinessClockTextTest, TimeOfDayInTheClocksZone) {
  // Seconds are cut, not rounded, and an offset may carry the time over midnight: 22:45 plus 5:30
  // reads 04:15.
  const struct {
    std::optional<ZonedTime> clock;
    std::string want;
  } cases[] = {
      {ZonedTime{.At = at(7h + 5min)}, "07:05"},
      {ZonedTime{.At = at(19h + 40min + 59s)}, "19:40"},
      {ZonedTime{.At = at(1h + 30min), .Offset = -2h}, "23:30"},
      {ZonedTime{.At = at(22h + 45min), .Offset = 5h + 30min}, "04:15"},
      {std::nullopt, "01:50"},  // the machine's local time
  };
  const fixedLocalClock local;
  for (const auto& c : cases) EXPECT_EQ(businessClockText(c.clock, local), c.want) << c.want;
}

TEST(CheckBusinessClockTest, TheClockMustBeSetAndOnTheBusinessDate) {
  // The clock's own zone decides the date: 01:00 UTC of the next day at two hours west is still
  // 23:00 on the business date.
  const struct {
    const char* name;
    std::optional<ZonedTime> clock;
    bool passes;
  } cases[] = {
      {"no clock", std::nullopt, true},
      {"23:59 that day", ZonedTime{.At = at(23h + 59min)}, true},
      {"00:00 the next day", ZonedTime{.At = at(24h)}, false},
      {"the next day in UTC, that day in the clock's zone", ZonedTime{.At = at(25h), .Offset = -2h},
       true},
      {"that day in UTC, the next in the clock's zone", ZonedTime{.At = at(23h), .Offset = 2h},
       false},
      {"the zero time", ZonedTime{.At = kZeroTime}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Status checked = checkBusinessClock("2024-05-01", c.clock);
    EXPECT_EQ(checked.has_value(), c.passes);
    if (!checked) {
      EXPECT_TRUE(checked.error().Is(ErrInvalid));
    }
  }
}

}  // namespace
}  // namespace quillstone::store
