/*
 * Checks the working date carried by a context, the dates put into a new order, and the zone
 * lookup from configuration JSON. Fixed instants built by on() stand in for the clock, so the
 * results do not depend on when the tests run.
 */
#include "quillstone/calendar/session.h"

#include <gtest/gtest.h>

#include "quillstone/calendar/zone.h"
#include "quillstone/store/errors.h"

namespace quillstone::calendar {
namespace {

using namespace std::chrono_literals;

// Builds a UTC instant from a calendar day and the time passed since its midnight.
tessaly::Instant on(int year, unsigned month, unsigned day, std::chrono::minutes of_day) {
  return tessaly::Instant(std::chrono::sys_days(std::chrono::year(year) / month / day) + of_day);
}

TEST(SessionDateTest, CarriedOrTakenFromTheTime) {
  const tessaly::Context background = tessaly::Context::Background();
  // 23:30 on 2024-03-10 two hours west of UTC is 01:30 on the 11th in UTC.
  const store::ZonedTime late{.At = on(2024, 3, 11, 90min), .Offset = -2h};
  EXPECT_EQ(SessionDate(background, late), "2024-03-10");

  struct Case {
    std::string date;
    bool accepted;
  } cases[] = {
      {"2024-02-29", true},  {"", true},
      {"2023-02-29", false}, {"2024-2-29", false},
      {"29.02.2024", false}, {"2024-02-29 ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    tessaly::Result<tessaly::Context> ctx = WithSessionDate(background, c.date);
    // An assertion rather than an expectation: it ends the test on a mismatch, before the branches
    // below rely on the outcome.
    ASSERT_EQ(ctx.has_value(), c.accepted);
    if (ctx) {
      // For the empty date this shows that a carried empty text wins over the 2024-03-10 that the
      // time would give.
      EXPECT_EQ(SessionDate(*ctx, late), c.date);
    } else {
      EXPECT_TRUE(ctx.error().Is(store::ErrInvalid));
    }
  }
}

TEST(SessionDateTest, NewOrderDates) {
  struct Case {
    std::string date;
    std::string work_date;
    std::string work_day;
  } cases[] = {
      {"2024-12-31", "2025-01-01", "WED"},
      {"2024-02-28", "2024-02-29", "THU"},
      {"", "", ""},
      {"31.12.2024", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    // The old WORK_DATE must be replaced even when the new date is refused, and the unrelated
    // COMPANY must survive.
    store::Values order{{"WORK_DATE", "2020-01-01"}, {"COMPANY", "ACME"}};
    ApplyOrderSessionDate(order, c.date);
    // Comparing the whole record also catches a field that should not have been added.
    EXPECT_EQ(order, (store::Values{{"ORDER_DATE", c.date},
                                    {"WORK_DATE", c.work_date},
                                    {"WORK_DAY", c.work_day},
                                    {"COMPANY", "ACME"}}));
  }
}

TEST(SessionDateTest, CalendarLocalTime) {
  // In July Paris keeps summer time, hence the two hours expected below; a winter day would give
  // one. That case also spells the member "TimeZone", so the name has to be matched without regard
  // to case.
  const tessaly::Instant noon = on(2024, 7, 1, 12h);
  struct Case {
    std::string json;
    std::chrono::seconds offset;
    bool fails;
  } cases[] = {
      {R"({"slots":[],"TimeZone":"Europe/Paris"})", 2h, false},
      {R"({"version":3})", 0s, false},
      {R"({"timezone":""})", 0s, false},
      {R"({"timezone":"Mars/Olympus"})", 0s, true},
      {"not json", 0s, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    tessaly::Result<store::ZonedTime> got = CalendarLocalTime(noon, c.json);
    ASSERT_EQ(!got.has_value(), c.fails);
    if (got) {
      // The instant itself must come back unchanged; the zone shows in the offset alone.
      EXPECT_EQ(*got, (store::ZonedTime{.At = noon, .Offset = c.offset}));
    }
  }
  // The table records just that a call fails; this pins the kind of error for an unknown zone.
  EXPECT_TRUE(CalendarLocalTime(noon, R"({"timezone":"Nowhere"})").error().Is(ErrZone));
}

}  // namespace
}  // namespace quillstone::calendar
