// The calendar function window of the Orders and Contract files: the
// browser module it serves, the requests that module sends and the one
// load operation that answers each of them: the board with the display
// view, the order's candidate in a picker, and the dispatch of moves and
// board actions.
//
// The window keeps nothing between requests; every function is safe from
// any request task.
#ifndef QUILLSTONE_TESSALYQS_CALENDAR_WINDOW_H_
#define QUILLSTONE_TESSALYQS_CALENDAR_WINDOW_H_

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/calendar/board.h"
#include "quillstone/calendar/booking.h"
#include "quillstone/calendar/view.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/base/time.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/draft.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

// One calendar definition, a SCHEDULE row. "id" and "version" are numbers
// written as JSON strings both ways.
struct calendarRow {
  std::string Name{};
  std::string Date{};
  std::int64_t ID = 0;
  std::int64_t Version = 0;

  friend bool operator==(const calendarRow&, const calendarRow&) = default;

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<calendarRow> ReadJSON(const nlohmann::json& tree);
};

// The part of a request that says which days and hours to show.
struct CalendarRange {
  // YYYY-MM-DD; empty lets the server choose.
  std::string From{};
  std::optional<std::int64_t> Days{};
  std::optional<std::int64_t> Start{};
  std::optional<std::int64_t> Hours{};
};

// A move of an appointment from the board.
struct calendarMove {
  // Classic mode: keep the job's stored duration.
  bool KeepDuration = false;
  std::int64_t ID = 0;
  std::int64_t Version = 0;
  calendar::Candidate Candidate{};
  // The fingerprint of the review the user saw; empty for the first one.
  std::string Review{};
  // The target route exists only in this window.
  bool Temporary = false;
};

// A window request, its keys matched without regard to case.
struct calendarRequest {
  std::optional<calendarMove> Move{};
  CalendarRange Range{};
  std::optional<calendar::View> View{};
  std::string Action{};
  std::string Name{};
  std::optional<calendarRow> Delete{};
  bool Confirmed = false;
};

// The request in `query`; anything that does not read as one is refused
// as the engine's invalid input, which the web API answers as the
// client's mistake (422) with its message.
tessaly::Result<calendarRequest> readCalendarRequest(std::string_view query);

// The reply that opens or refreshes the window.
struct CalendarWindow {
  bool CanMove = false;
  // The draft's trimmed WORK_ORDER, in a picker only.
  std::string Number{};
  // The stored Order that is open; 0 for none.
  std::int64_t CurrentID = 0;
  // Classic mode only.
  std::vector<calendarRow> Definitions{};
  bool CanRemove = false;
  bool CanAddRoute = false;
  calendar::CalendarBoard Board{};
  calendar::View View{};
  // "slots" or "timeline".
  std::string Mode{};
  // The record's SCHEDULER as stored.
  std::string Route{};
  // The draft's booking candidate, in a picker only.
  std::optional<calendar::Candidate> Candidate{};

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
};

// The browser module: the board's style sheet as the constant boardCSS,
// the board script, the element helpers, the phone agenda and the window
// dialog with its default export.
std::string CalendarModule();

// The saved display view when there is one (its decoding and range errors
// are answered), else the imported legacy view, else the released
// defaults.
tessaly::Result<calendar::View> calendarView(const tessaly::Context& ctx,
                                             tessaly::store::Reader& reader);

// The window for `parent` (a stored record or null) and `draft` (the draft
// in entry or null) at `now`: the board from the range's first date or the
// record's, the view in force and, with a draft, its candidate.
tessaly::Result<CalendarWindow> OpenCalendarWindow(
    const tessaly::Context& ctx, tessaly::store::Reader& reader,
    const tessaly::record::Record* parent, const tessaly::record::Draft* draft,
    tessaly::Instant now, const tessaly::app::Session& session, const CalendarRange& range);

// The load operation of both calendar windows: a move, an action, or the
// window read in one read-only snapshot with the flags of the user's
// rights. `draft` is the held draft's copy or null; `editing` says field
// entry runs on it.
tessaly::Result<std::string> loadCalendar(const tessaly::Context& ctx,
                                          const tessaly::app::Session& session,
                                          const tessaly::record::Draft* draft, bool editing,
                                          std::string_view query,
                                          const tessaly::Clock& clock = tessaly::SystemClock());

// The draft action that brings the calendar's pick back to the field: the
// argument "pick" read as a candidate (refused as the engine's invalid
// input when it does not read) on a temporary route only when "temporary" is exactly "true",
// reviewed as the order's booking; an accepted pick at SCHEDULER,
// WORK_DAY or WORK_DATE continues at BEST_TIME.
tessaly::Result<tessaly::entry::Result> runCalendarPick(
    const tessaly::Context& ctx, const tessaly::app::Session& session,
    tessaly::store::Reader& reader, tessaly::record::Draft& draft, const tessaly::entry::Eval& eval,
    const std::map<std::string, std::string>& args,
    const tessaly::Clock& clock = tessaly::SystemClock());

// Whether the user may do `action` on `entity`; a failing check counts as
// a refusal.
bool calendarAllowed(const tessaly::Context& ctx, const tessaly::app::Session& session,
                     std::string_view action, std::string_view entity);

// The engine's not-allowed error unless the user may do `action` on
// `entity`; the check's own error is returned as it is.
tessaly::Status requireCalendarRight(const tessaly::Context& ctx,
                                     const tessaly::app::Session& session, std::string_view action,
                                     std::string_view entity);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_CALENDAR_WINDOW_H_
