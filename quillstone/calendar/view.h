// The calendar window's display settings: how many days the board shows,
// at which hour its time grid begins and how many hours it covers.
//
// A plain value with pure functions; any thread may use it.
#ifndef QUILLSTONE_CALENDAR_VIEW_H_
#define QUILLSTONE_CALENDAR_VIEW_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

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

}  // namespace quillstone::calendar

#endif  // QUILLSTONE_CALENDAR_VIEW_H_
