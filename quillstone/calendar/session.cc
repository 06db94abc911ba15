/*
 * Carries a working date inside a request context and derives an order's dates from it, and
 * separately turns an instant into local time for a stored calendar. WithSessionDate validates the
 * text once, so SessionDate can hand it back unchecked. ApplyOrderSessionDate takes a bare text
 * and therefore parses it again.
 */
#include "quillstone/calendar/session.h"

#include <chrono>

#include "quillstone/calendar/texts.h"
#include "quillstone/calendar/zone.h"
#include "quillstone/store/errors.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::calendar {
namespace {

// The context value of the working date; no other module names the type.
struct sessionDate {
  std::string Date{};
};

// Picks the zone out of a whole configuration, so the other members are neither read nor checked
// here.
struct zoneSetting {
  std::string Timezone{};

  static tessaly::Result<zoneSetting> ReadJSON(const nlohmann::json& tree) {
    zoneSetting out;
    TY_ASSIGN_OR_RETURN(const bool present, tessaly::json::ReadObject(tree, "config"));
    if (!present) return out;
    TY_TRY(tessaly::json::ReadMember(tree, "timezone", out.Timezone));
    return out;
  }
};

}  // namespace

tessaly::Result<tessaly::Context> WithSessionDate(const tessaly::Context& ctx,
                                                  std::string_view date) {
  // The empty text needs its own test because Date refuses it, yet it is a permitted working date.
  if (!date.empty() && !Date(date)) return std::unexpected(tessaly::Error(store::ErrInvalid));
  return tessaly::WithValue(ctx, sessionDate{std::string(date)});
}

std::string SessionDate(const tessaly::Context& ctx, const store::ZonedTime& now) {
  // The pointer tells whether a date is carried at all; testing for an empty text instead would
  // replace a deliberately empty date with the clock's.
  if (const sessionDate* carried = ctx.Value<sessionDate>()) return carried->Date;
  return store::ClockDate(now);
}

void ApplyOrderSessionDate(store::Values& order, std::string_view date) {
  order["ORDER_DATE"] = std::string(date);
  tessaly::Result<std::chrono::sys_days> day = Date(date);
  if (!day) {
    // Written as empty rather than skipped, so that values already in the order do not outlive the
    // change of date.
    order["WORK_DATE"] = std::string();
    order["WORK_DAY"] = std::string();
    return;
  }
  // Counting in days carries over months and years: 2024-12-31 gives 2025-01-01 and WED.
  const std::chrono::sys_days next = *day + std::chrono::days(1);
  order["WORK_DATE"] = FormatDate(next);
  order["WORK_DAY"] = WeekdayOf(next);
}

tessaly::Result<store::ZonedTime> CalendarLocalTime(tessaly::Instant instant,
                                                    std::string_view config_json) {
  TY_ASSIGN_OR_RETURN(const zoneSetting setting, tessaly::json::FromText<zoneSetting>(config_json));
  TY_ASSIGN_OR_RETURN(const Zone zone, LoadZone(setting.Timezone));
  return zone.At(instant);
}

}  // namespace quillstone::calendar
