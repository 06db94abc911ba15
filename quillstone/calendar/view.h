// The calendar window's display settings: how many days the board shows,
// at which hour its time grid begins and how many hours it covers.
//
// A plain value with pure functions; any thread may use it.
#ifndef QUILLSTONE_CALENDAR_VIEW_H_
#define QUILLSTONE_CALENDAR_VIEW_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "tessaly/base/error.h"
#include "tessaly/base/json.h"

namespace quillstone::calendar {

// JSON members "days", "start", "hours", "version", "source" and "issue"
// (left out when empty).
struct View {
  // Days the board shows, 1 to 30.
  std::int64_t Days = 0;
  // First hour of the time grid, 0 to 24.
  std::int64_t Start = 0;
  // Hours the grid covers, 0 to 24; 0 shows no grid. Start and Hours are
  // each checked on their own: their sum may pass 24.
  std::int64_t Hours = 0;
  // The version of a stored view, 0 or more; 0 for built-in and imported
  // views.
  std::int64_t Version = 0;
  // Where the view came from, as a short sentence.
  std::string Source{};
  // A problem the user must review.
  std::string Issue{};

  friend bool operator==(const View&, const View&) = default;

  // The first range the view breaks, in the order days, start, hours,
  // version: "Days has to be between 1 and 30", "Start has to be between 0
  // and 24", "Hours has to be between 0 and 24", "invalid calendar display
  // version".
  tessaly::Status Check() const;

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<View> ReadJSON(const nlohmann::json& tree);
};

// A view together with what refuses it.
struct ViewOutcome {
  View view{};
  tessaly::Status status{};
};

// 7 days, a grid from 7 o'clock over 12 hours, "Released calendar
// defaults".
View DefaultView();

// The view of the DEFAULTS section of a legacy SCHEDULE.INI text (keys
// DAYS, START and HOURS, any case; other sections and keys ignored), from
// "Imported Schedule.ini". Beside an error the view holds what was read so
// far: a text above 32768 bytes, a section line without "=", a repeated
// key, a value that is no whole number, or the view's Check.
ViewOutcome DecodeLegacyView(std::string_view bytes);

// DecodeLegacyView's view; on an error the default view from "Imported
// Schedule.ini requires review" with the reason as its issue.
View ImportedCalendarView(std::string_view bytes);

// The view to store when a user asks for `requested` over `current`: the
// requested layout one version up when it was made from the current
// version, the current view when it repeats the change that made it;
// else the current view with ErrConflict, or with ErrInvalid and the
// request's Check message when the request breaks a range.
ViewOutcome NextCalendarView(const View& current, const View& requested);

}  // namespace quillstone::calendar

#endif  // QUILLSTONE_CALENDAR_VIEW_H_
