// The calendar board's read model: for a range of days, every calendar
// (route) with its weekly crew hours and symbol, the booked orders of those
// days and the day notes of the calendars file, read through one store
// reader in six statement runs.
//
// Plain values; the functions keep no state and any thread may call them.
#ifndef QUILLSTONE_CALENDAR_BOARD_H_
#define QUILLSTONE_CALENDAR_BOARD_H_

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/calendar/config.h"
#include "quillstone/store/record.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/base/time.h"
#include "tessaly/store/store.h"

namespace quillstone::calendar {

// One booked order. Every member is written, "legacy_fallback",
// "parent_saved", "parent_draft" only when true and "issue" only when
// not empty.
struct CalendarEvent {
  // The slot label is none of the configuration's.
  bool LegacyFallback = false;
  // The stored booking of the order being edited.
  bool ParentSaved = false;
  // The unsaved booking of the order being edited.
  bool ParentDraft = false;
  std::int64_t ID = 0;
  std::int64_t Version = 0;
  std::string Number{};  // WORK_ORDER
  std::string Date{};    // WORK_DATE
  std::string Route{};   // SCHEDULER
  std::string Kind{};    // TYPE
  // COMPANY, or the person's name without one.
  std::string Name{};
  std::string Street{};
  std::string Slot{};  // WORK_TIME, the slot label
  // HH:MM when the time is known.
  std::string Start{};
  std::int64_t StartMinute = 0;
  std::int64_t Minutes = 0;
  std::string Estimate{};  // TIME_TOTAL as stored
  bool Posted = false;
  bool Voided = false;
  // StartMinute can be trusted; only timed events go on the time grid.
  bool Timed = false;
  // Why the time is not trusted.
  std::string Issue{};
  // "slot" or "exact".
  std::string Mode{};

  friend bool operator==(const CalendarEvent&, const CalendarEvent&) = default;

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<CalendarEvent> ReadJSON(const nlohmann::json& tree);
};

// The crew hours of one weekday. "issue" is left out when empty.
struct DayHours {
  std::string Start{};  // HH:MM when known and open
  std::string End{};    // HH:MM ("24:00" allowed) when known and open
  bool Closed = false;
  bool Known = false;
  // Why hours that are defined cannot be used.
  std::string Issue{};

  friend bool operator==(const DayHours&, const DayHours&) = default;

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<DayHours> ReadJSON(const nlohmann::json& tree);
};

// One calendar on the board. "symbol" is left out when empty.
struct CalendarRoute {
  std::string Name{};
  std::string Symbol{};
  // The route's record version; 0 for a calendar without a route.
  std::int64_t Version = 0;
  // Monday first, Sunday last.
  std::vector<DayHours> Hours{};

  friend bool operator==(const CalendarRoute&, const CalendarRoute&) = default;

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<CalendarRoute> ReadJSON(const nlohmann::json& tree);
};

// A day note of the calendars file.
struct CalendarNote {
  std::string Date{};
  std::string Route{};
  std::string Text{};

  friend bool operator==(const CalendarNote&, const CalendarNote&) = default;

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<CalendarNote> ReadJSON(const nlohmann::json& tree);
};

// "routes", "events" and "notes" are always arrays, [] when empty.
struct CalendarBoard {
  calendar::Config Config{};
  std::string Today{};
  std::string From{};
  std::int64_t Days = 0;
  std::vector<CalendarRoute> Routes{};
  std::vector<CalendarEvent> Events{};
  std::vector<CalendarNote> Notes{};

  friend bool operator==(const CalendarBoard&, const CalendarBoard&) = default;

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<CalendarBoard> ReadJSON(const nlohmann::json& tree);
};

// The whole minutes of a duration text (H:M or H:M:S), rounded up; 30 for
// a text that does not read or lasts under 30 minutes.
std::int64_t BookingEstimateMinutes(std::string_view duration);

// The event of an order as stored.
CalendarEvent calendarEvent(const store::Values& order, std::int64_t id, std::int64_t version,
                            const Config& config);

// The event of an order as the board starting at `from` shows it, with a
// stored booking length (0: none) in place of its estimate; none when the
// board does not show it (no time and no calendar, or dated before the
// range and not running into it).
std::optional<CalendarEvent> CalendarBoardEvent(const store::Record& order, const Config& config,
                                                std::chrono::sys_days from,
                                                std::int64_t booked_minutes);

// The seven days of a route's 14 hour values in tenths of an hour (start,
// end, Monday first).
std::vector<DayHours> CalendarHours(std::span<const std::int64_t, 14> tenths);

// The board's nine statements.
std::vector<tessaly::store::Statement> calendarBoardStatements();

// The board of `days` (1 to 128) days from `from`, with today the
// session's working date or the calendar's date of `now`. A first day
// that is no date, another count of days or a range past the year 9999
// give store::ErrInvalid; the configuration's and the statements' errors
// are answered as they are.
tessaly::Result<CalendarBoard> ReadCalendarBoard(const tessaly::Context& ctx,
                                                 tessaly::store::Reader& reader,
                                                 std::string_view from, std::int64_t days,
                                                 tessaly::Instant now);

// The board that booking a job on the crew `crew` (trimmed, in any case)
// needs: its crews as ReadCalendarBoard reads them, except that when the
// routes table has a crew of that name the other calendar names in use,
// whose reading walks every job, are left out, since a booking finds its
// crew among the board's crews before any other name. Of the jobs, only
// with `jobs` and only the crew's dated within the board's days: a
// booking's board starts early enough for the longest job to reach its
// day, and only the crew's jobs can overlap it. No day notes.
tessaly::Result<CalendarBoard> ReadBookingBoard(const tessaly::Context& ctx,
                                                tessaly::store::Reader& reader,
                                                std::string_view from, std::int64_t days,
                                                tessaly::Instant now, std::string_view crew,
                                                bool jobs);

}  // namespace quillstone::calendar

#endif  // QUILLSTONE_CALENDAR_BOARD_H_
