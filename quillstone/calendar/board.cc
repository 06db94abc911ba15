/*
 * Builds the calendar board from database rows and carries its types to and from JSON. Both public
 * readers go through readBoard, which checks the range, loads the configuration, then collects
 * crews, symbols, jobs and notes in that order, since symbols attach only to crews already listed.
 * Each job row becomes an order record that CalendarBoardEvent passes to calendarEvent and then
 * keeps or drops. The rows are read by position, so the SELECT lists, the declared result columns,
 * kEventFields and the column offsets in readBoard must change together. Of the nine statements
 * defined here, readBoard runs at most six.
 */
#include "quillstone/calendar/board.h"

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <utility>

#include "quillstone/calendar/order_config.h"
#include "quillstone/calendar/session.h"
#include "quillstone/calendar/texts.h"
#include "quillstone/orders/money.h"
#include "quillstone/store/errors.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"
#include "xbase/names.h"

namespace quillstone::calendar {
namespace {

namespace json = tessaly::json;
namespace value = tessaly::value;
using tessaly::Result;
using tessaly::Status;

// Inclusive limit on the day count; readBoard refuses 129.
constexpr std::int64_t kMostDays = 128;
// The longest booking that is stored, 60480 minutes, reaches this many days
// back into a board.
constexpr std::int64_t kLookbackDays = 42;
// Minutes in a day, and the latest end CalendarHours accepts, so a crew may work until 24:00.
constexpr std::int64_t kDay = 1440;
constexpr std::string_view kGlobal = "global!";

// The order fields of a board event row, after its id, version and booked
// minutes.
constexpr std::array<std::string_view, 13> kEventFields = {
    "WORK_DATE", "SCHEDULER", "WORK_TIME", "BEST_TIME",  "WORK_ORDER", "TYPE",  "COMPANY",
    "F_NAME",    "L_NAME",    "STREET",    "TIME_TOTAL", "POSTED",     "VOIDED"};

// A column that is missing, null or not an integer reads as 0. Callers rely on 0 meaning "none":
// no booked minutes, no crew hours.
std::int64_t integerOf(const std::vector<value::Value>& row, std::size_t column) {
  if (column >= row.size() || row[column].IsNull() || row[column].Kind() != value::Integer) {
    return 0;
  }
  return *row[column].Integer();
}

// A calendar name the board lists: trimmed, not empty and not "global!".
std::optional<std::string> boardName(std::string_view name) {
  // The trimmed text is what gets listed, so a name stored with spaces around it and the same name
  // without them become one calendar.
  std::string trimmed(TrimSpace(name));
  if (trimmed.empty() || xbase::EqualIgnoringCase(trimmed, kGlobal)) return std::nullopt;
  return trimmed;
}

// Seven default days, with Known and Closed both false: a calendar without usable hours still has
// one entry for each weekday, and none of them claims to be a day off.
std::vector<DayHours> unknownHours() { return std::vector<DayHours>(7); }

}  // namespace

// Rounds up by adding 59 seconds before the division: 5400 seconds give 90 minutes, 5401 give 91.
// The 1800 second floor is tested first, so the answer is never below 30.
std::int64_t BookingEstimateMinutes(std::string_view duration) {
  Result<std::int64_t> seconds = orders::Seconds(duration);
  if (!seconds || *seconds < 1800) return 30;
  return (*seconds + 59) / 60;
}

// Works from the stored fields alone: no range check and no booked length. CalendarBoardEvent adds
// both, so a caller coming here directly gets Minutes from the estimate even for an order with a
// reservation.
CalendarEvent calendarEvent(const store::Values& order, std::int64_t id, std::int64_t version,
                            const Config& config) {
  CalendarEvent event{.ID = id, .Version = version, .Mode = "slot"};
  event.Date = store::Text(order, "WORK_DATE");
  event.Route = store::Text(order, "SCHEDULER");
  event.Slot = store::Text(order, "WORK_TIME");
  event.Number = store::Text(order, "WORK_ORDER");
  event.Kind = store::Text(order, "TYPE");
  event.Name = store::Text(order, "COMPANY");
  event.Street = store::Text(order, "STREET");
  event.Estimate = store::Text(order, "TIME_TOTAL");
  event.Posted = store::Text(order, "POSTED") == "true";
  event.Voided = store::Text(order, "VOIDED") == "true";
  // Only an empty COMPANY falls back to the person. The outer trim removes the joining space when
  // one of the two names is missing, and leaves an empty name when both are.
  if (event.Name.empty()) {
    event.Name =
        std::string(TrimSpace(store::Text(order, "F_NAME") + " " + store::Text(order, "L_NAME")));
  }
  event.Minutes = BookingEstimateMinutes(event.Estimate);
  // Independent of Timed: a label the configuration does not list may still get a start from
  // LegacyEventStart, and the event is then both a fallback and timed.
  event.LegacyFallback = config.SlotIndex(event.Slot) == -1;
  const std::string best = store::Text(order, "BEST_TIME");
  std::optional<std::int64_t> start = config.LegacyEventStart(event.Slot, best);
  event.Timed = start.has_value();
  event.StartMinute = start.value_or(0);
  // A configuration with an open issue overrules any start found above. StartMinute keeps its
  // value while Start stays empty, so readers must check Timed before using the minute.
  if (!config.Issue.empty()) {
    event.Timed = false;
    event.Issue = "Time-slot settings require confirmation";
  }
  if (event.Timed) {
    event.Start = FormatClock(event.StartMinute);
  } else if (event.Issue.empty()) {
    // Set only when the configuration gave no issue of its own, so the more specific text is kept.
    event.Issue = "Booking time needs review";
  }
  // Depends only on BEST_TIME holding something other than blanks; an event can be "exact" and
  // still not be timed.
  if (!TrimSpace(best).empty()) event.Mode = "exact";
  return event;
}

// Decides in steps: an order with neither time nor calendar is dropped, one dated on or after
// `from` is kept, and an earlier one must prove that it runs into the board. There is no check
// against the board's last day; the date range of the statements sets that limit.
std::optional<CalendarEvent> CalendarBoardEvent(const store::Record& order, const Config& config,
                                                std::chrono::sys_days from,
                                                std::int64_t booked_minutes) {
  if (store::Text(order.Values, "WORK_TIME").empty() &&
      store::Text(order.Values, "BEST_TIME").empty() &&
      TrimSpace(store::Text(order.Values, "SCHEDULER")).empty()) {
    return std::nullopt;
  }
  CalendarEvent event = calendarEvent(order.Values, order.ID, order.Version, config);
  // Must come before the overlap test below, which uses Minutes: a job with a short estimate but a
  // long reservation may reach the board only by its booked length.
  if (booked_minutes > 0) event.Minutes = booked_minutes;
  // Dates are compared as text, as the statements do in SQL. This follows calendar order only
  // while years have four digits, which readBoard ensures for its range.
  if (event.Date >= FormatDate(from)) return event;
  // Without a trusted start there is no end to compute, so an untimed job shows only on boards
  // that include its own date.
  if (!event.Timed) return std::nullopt;
  // An empty WORK_DATE sorts before every date and arrives here; a date that does not parse gives
  // no event.
  Result<std::chrono::sys_days> day = Date(event.Date);
  if (!day) return std::nullopt;
  // Both sides are minutes since the epoch, so bookings over several days need no special case. A
  // job of the day before at 23:00 (minute 1380) lasting 60 minutes ends exactly at the board's
  // first midnight and is dropped; with 90 minutes it ends at 00:30 and is shown.
  const std::chrono::minutes end =
      std::chrono::duration_cast<std::chrono::minutes>(day->time_since_epoch()) +
      std::chrono::minutes(event.StartMinute + event.Minutes);
  if (end <= std::chrono::duration_cast<std::chrono::minutes>(from.time_since_epoch())) {
    return std::nullopt;
  }
  return event;
}

// Zero has two meanings here. Fourteen zeros mean that no hours were entered, so all days are
// unknown; once any value is set, a day with two zeros is a closed day.
std::vector<DayHours> CalendarHours(std::span<const std::int64_t, 14> tenths) {
  bool defined = false;
  for (std::int64_t t : tenths) defined = defined || t != 0;
  if (!defined) return unknownHours();
  std::vector<DayHours> days(7);
  for (std::size_t d = 0; d < days.size(); ++d) {
    // A tenth of an hour is 6 minutes: 85 becomes 510, shown as 08:30, and 240 becomes 1440, the
    // end of the day.
    const std::int64_t start = tenths[2 * d] * 6;
    const std::int64_t end = tenths[2 * d + 1] * 6;
    DayHours& day = days[d];
    day.Known = true;
    // Only the pair of zeros closes a day. A zero start with a later end is a crew working from
    // midnight: 0 and 60 give 00:00 to 06:00.
    if (start == 0 && end == 0) {
      day.Closed = true;
    } else if (0 <= start && start < end && end <= kDay) {
      day.Start = FormatClock(start);
      day.End = FormatClock(end);
    } else {
      // Reached by a start at or after the end, a negative start or an end past 24:00. For example
      // 170 and 80 give 1020 and 480, which is no range, so the day turns unknown again and
      // carries the reason.
      day.Known = false;
      day.Issue = "Crew hours cannot be interpreted; review Crews / routes.";
    }
  }
  return days;
}

// Each statement is registered under the name readBoard passes to forEachRow, with SQL for the
// "sqlite" dialect only.
std::vector<tessaly::store::Statement> calendarBoardStatements() {
  using tessaly::store::ResultColumn;
  const ResultColumn text{value::Text};
  const ResultColumn integer{value::Integer};
  const ResultColumn flag{value::Bool};
  // Sixteen columns: the name, the version and the 14 hour values, which readBoard reads from
  // column 2 on.
  std::vector<ResultColumn> routes = {text, integer};
  routes.resize(16, integer);
  // Three integers (id, version, booked minutes), eleven texts up to TIME_TOTAL and two flags make
  // sixteen columns: the three leading ones plus the 13 of kEventFields, in the same order.
  std::vector<ResultColumn> events = {integer, integer, integer};
  events.resize(14, text);
  events.push_back(flag);
  events.push_back(flag);
  auto sqlite = [](std::string sql) {
    return std::map<std::string, std::string>{{"sqlite", std::move(sql)}};
  };
  // The board jobs of a date range.
  const std::string jobs =
      "SELECT o.id, o.version, coalesce(r.minutes, 0), o.WORK_DATE, o.SCHEDULER, "
      "o.WORK_TIME, o.BEST_TIME, o.WORK_ORDER, o.TYPE, o.COMPANY, o.F_NAME, "
      "o.L_NAME, o.STREET, o.TIME_TOTAL, o.POSTED, o.VOIDED FROM ORDERS o "
      "LEFT JOIN qs_reservations r ON r.order_id = o.id "
      "WHERE o.deleted_at IS NULL AND coalesce(trim(o.TYPE), 'J') IN "
      "('', 'J', 'E', 'R') AND o.WORK_DATE >= ?1 AND o.WORK_DATE < ?2 "
      "ORDER BY o.WORK_DATE, o.SCHEDULER, o.WORK_TIME, o.id";
  // The job statements take the first date inclusive and the second exclusive, and count a null
  // TYPE as 'J'. qs.board.view answers one row when a saved view or a SCHEDULE.INI exists and none
  // otherwise; either column may be null, and the file comes as hex of at most its first 32769
  // bytes, from the latest import.
  return {
      {.Name = "qs.board.saveView",
       .Writes = true,
       .SQL = sqlite("INSERT INTO qs_settings (key, value) VALUES ('calendar_view', ?1) "
                     "ON CONFLICT (key) DO UPDATE SET value = excluded.value")},
      {.Name = "qs.board.view",
       .SQL = sqlite("SELECT (SELECT value FROM qs_settings WHERE key = 'calendar_view'), "
                     "(SELECT lower(hex(substr(bytes, 1, 32769))) FROM qs_legacy_files "
                     "WHERE name = 'SCHEDULE.INI' ORDER BY imported_at DESC, id DESC LIMIT 1) "
                     "WHERE EXISTS (SELECT 1 FROM qs_settings WHERE key = 'calendar_view') "
                     "OR EXISTS (SELECT 1 FROM qs_legacy_files WHERE name = 'SCHEDULE.INI')"),
       .Results = {text, text}},
      {.Name = "qs.board.profile",
       .SQL = sqlite("SELECT id, version, CASE WHEN TEST_DATE THEN 1 ELSE 0 END FROM SYSTEM "
                     "WHERE deleted_at IS NULL AND upper(trim(USER_NAME)) = upper(trim(?1)) "
                     "ORDER BY id"),
       .Results = {integer, integer, integer}},
      {.Name = "qs.board.routes",
       .SQL =
           sqlite("SELECT SCHEDULER, version, "
                  "CAST(round(MON_START * 10) AS INTEGER), CAST(round(MON_END * 10) AS INTEGER), "
                  "CAST(round(TUE_START * 10) AS INTEGER), CAST(round(TUE_END * 10) AS INTEGER), "
                  "CAST(round(WED_START * 10) AS INTEGER), CAST(round(WED_END * 10) AS INTEGER), "
                  "CAST(round(THU_START * 10) AS INTEGER), CAST(round(THU_END * 10) AS INTEGER), "
                  "CAST(round(FRI_START * 10) AS INTEGER), CAST(round(FRI_END * 10) AS INTEGER), "
                  "CAST(round(SAT_START * 10) AS INTEGER), CAST(round(SAT_END * 10) AS INTEGER), "
                  "CAST(round(SUN_START * 10) AS INTEGER), CAST(round(SUN_END * 10) AS INTEGER) "
                  "FROM ROUTES WHERE deleted_at IS NULL ORDER BY SCHEDULER, id"),
       .Results = routes},
      {.Name = "qs.board.other",
       .SQL = sqlite("SELECT DISTINCT name FROM (SELECT trim(SCHEDULER) AS name FROM SCHEDULE "
                     "WHERE deleted_at IS NULL UNION SELECT trim(SCHEDULER) FROM ORDERS "
                     "WHERE deleted_at IS NULL) WHERE name <> '' AND lower(name) <> 'global!' "
                     "ORDER BY name"),
       .Results = {text}},
      {.Name = "qs.board.symbols",
       .SQL = sqlite("SELECT SCHEDULER, SCHD_CHR FROM SCHEDULE WHERE deleted_at IS NULL "
                     "AND trim(coalesce(SCHD_CHR, '')) <> '' ORDER BY id"),
       .Results = {text, text}},
      {.Name = "qs.board.events",
       .SQL = sqlite(jobs),
       .Results = events},
      // The jobs of the days before a board that may run into it. Every job
      // of the range answers here; a store may leave out those whose
      // booking cannot last more than a day, which cannot reach a board
      // from two days or more before it.
      {.Name = "qs.board.reaching",
       .SQL = sqlite(jobs),
       .Results = events},
      {.Name = "qs.board.notes",
       .SQL = sqlite("SELECT SCHD_DATE, coalesce(SCHEDULER, ''), NOTES FROM SCHEDULE "
                     "WHERE deleted_at IS NULL AND SCHD_DATE >= ?1 AND SCHD_DATE < ?2 "
                     "AND trim(coalesce(NOTES, '')) <> '' ORDER BY SCHD_DATE, SCHEDULER, id"),
       .Results = {text, text, text}},
  };
}

namespace {

// Which of its jobs a board reads: all of them, from before its first day
// on, with the day notes; only the crew's dated within its days; none.
enum class boardJobs { all, crew, none };

// The board of ReadCalendarBoard; with `crew`, the names beyond the crews
// only when no crew is named so, and `jobs` of ReadBookingBoard.
Result<CalendarBoard> readBoard(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                std::string_view from, std::int64_t days, tessaly::Instant now,
                                std::optional<std::string_view> crew, boardJobs jobs) {
  CalendarBoard board{.From = std::string(from), .Days = days};
  Result<std::chrono::sys_days> first = Date(from);
  // Tested before any arithmetic or reading, so a bad request costs no statement and `*first` is
  // valid from here on.
  if (!first || days < 1 || days > kMostDays) {
    return std::unexpected(tessaly::Error(store::ErrInvalid));
  }
  // The first day after the board, used as the exclusive end of the date ranges.
  const std::chrono::sys_days after = *first + std::chrono::days(days);
  // A five-digit year would sort before "9999" as text and break the range comparisons. As the end
  // is exclusive, a one-day board of 9999-12-31 is refused too.
  if (std::chrono::year_month_day(after).year() > std::chrono::year(9999)) {
    return std::unexpected(tessaly::Error(store::ErrInvalid));
  }
  const std::string end = FormatDate(after);
  TY_ASSIGN_OR_RETURN(board.Config, orderCalendarConfig(ctx, reader));
  board.Today = SessionDate(ctx, board.Config.LocalTime(now));

  // The first entry of a name wins. Crews from the routes table are added first, so a name that
  // also occurs in SCHEDULE or ORDERS keeps its version and hours. The comparison is exact, letter
  // case included.
  std::set<std::string> listed;
  auto add = [&](CalendarRoute route) {
    if (!listed.insert(route.Name).second) return;
    board.Routes.push_back(std::move(route));
  };
  TY_TRY(forEachRow(ctx, reader, "qs.board.routes", {}, [&](const std::vector<value::Value>& row) {
    std::optional<std::string> name = boardName(rowText(row, 0));
    if (!name) return Status{};
    // Columns 0 and 1 hold name and version, hence the offset of 2. A null hour stays 0, which
    // CalendarHours takes as not set.
    std::array<std::int64_t, 14> tenths{};
    for (std::size_t i = 0; i < tenths.size(); ++i) tenths[i] = integerOf(row, i + 2);
    add({.Name = *name, .Version = integerOf(row, 1), .Hours = CalendarHours(tenths)});
    return Status{};
  }));
  // Serves twice: to look for the crew among the routes, and to pick the crew's jobs further down.
  // Without a crew it is empty and crewFound is false, so the other names are read.
  const std::string wanted = crew ? tessaly::unicode::ToUpper(TrimSpace(*crew)) : std::string();
  const bool crewFound = crew && std::ranges::any_of(board.Routes, [&wanted](const auto& route) {
                           return tessaly::unicode::EqualFold(route.Name, wanted);
                         });
  if (!crewFound) {
    TY_TRY(forEachRow(ctx, reader, "qs.board.other", {}, [&](const std::vector<value::Value>& row) {
      if (std::optional<std::string> name = boardName(rowText(row, 0))) {
        add({.Name = *name, .Hours = unknownHours()});
      }
      return Status{};
    }));
  }
  // Rows come in id order and a symbol is set only once, so the lowest id decides. Names match in
  // any letter case, so one row may mark several listed calendars.
  TY_TRY(forEachRow(ctx, reader, "qs.board.symbols", {}, [&](const std::vector<value::Value>& row) {
    const std::string name(TrimSpace(rowText(row, 0)));
    for (CalendarRoute& route : board.Routes) {
      if (route.Symbol.empty() && xbase::EqualIgnoringCase(route.Name, name)) {
        route.Symbol = rowText(row, 1);
      }
    }
    return Status{};
  }));
  // Leaves after the crews and symbols; events and notes stay empty.
  if (jobs == boardJobs::none) return board;
  TY_ASSIGN_OR_RETURN(value::Value start, value::NewText(from));
  TY_ASSIGN_OR_RETURN(value::Value until, value::NewText(end));
  // Shared by both job statements, which is why their columns must agree. It turns a row back into
  // an order record so that the rules of CalendarBoardEvent apply to it unchanged.
  auto event = [&](const std::vector<value::Value>& row) {
    store::Record order{.ID = integerOf(row, 0), .Version = integerOf(row, 1)};
    for (std::size_t i = 0; i < kEventFields.size(); ++i) {
      const std::size_t column = i + 3;
      // A null column is left out of the record instead of being stored as some text for null.
      if (column < row.size() && !row[column].IsNull()) {
        order.Values[std::string(kEventFields[i])] = row[column].String();
      }
    }
    std::optional<CalendarEvent> shown =
        CalendarBoardEvent(order, board.Config, *first, integerOf(row, 2));
    // In crew mode the statement still returns the jobs of all crews; those of the others are
    // dropped here.
    if (shown && (jobs == boardJobs::all || tessaly::unicode::EqualFold(shown->Route, wanted))) {
      board.Events.push_back(std::move(*shown));
    }
    return Status{};
  };
  // Starts at the first day itself, not the day before: a job that runs in from an earlier date is
  // not part of this board.
  if (jobs == boardJobs::crew) {
    TY_TRY(forEachRow(ctx, reader, "qs.board.events", {start, until}, event));
    return board;
  }
  // A job of the day before may run past midnight into the board; one of
  // an earlier day only with a booking of more than a day, which only the
  // reaching jobs have: the board reads every job of its days and of the
  // day before, and of the weeks before only those.
  TY_ASSIGN_OR_RETURN(value::Value lookback,
                      value::NewText(FormatDate(*first - std::chrono::days(kLookbackDays))));
  // The eve is the exclusive end of the first read and the inclusive start of the second, so no
  // date is read twice. For a board from 2024-03-10 the first covers 2024-01-28 to 2024-03-08 and
  // the second starts at 2024-03-09. Events from the weeks before therefore come first in the
  // list.
  TY_ASSIGN_OR_RETURN(value::Value eve, value::NewText(FormatDate(*first - std::chrono::days(1))));
  TY_TRY(forEachRow(ctx, reader, "qs.board.reaching", {lookback, eve}, event));
  TY_TRY(forEachRow(ctx, reader, "qs.board.events", {eve, until}, event));
  // A note belongs to one day, so this range starts at the board's first day without looking back.
  TY_TRY(forEachRow(
      ctx, reader, "qs.board.notes", {start, until}, [&](const std::vector<value::Value>& row) {
        board.Notes.push_back(
            {.Date = rowText(row, 0), .Route = rowText(row, 1), .Text = rowText(row, 2)});
        return Status{};
      }));
  return board;
}

}  // namespace

Result<CalendarBoard> ReadCalendarBoard(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                        std::string_view from, std::int64_t days,
                                        tessaly::Instant now) {
  // Without a crew, all calendar names in use are listed.
  return readBoard(ctx, reader, from, days, now, std::nullopt, boardJobs::all);
}

Result<CalendarBoard> ReadBookingBoard(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                       std::string_view from, std::int64_t days,
                                       tessaly::Instant now, std::string_view crew, bool jobs) {
  // The crew is passed even when no jobs are wanted, because it also decides whether the other
  // calendar names are read.
  return readBoard(ctx, reader, from, days, now, crew, jobs ? boardJobs::crew : boardJobs::none);
}

// ReadJSON below uses the same member names; a field added to one must be added to the other, or
// it is lost on the way back.
Status CalendarEvent::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMemberOmitEmpty(out, "legacy_fallback", LegacyFallback));
  TY_TRY(json::WriteMemberOmitEmpty(out, "parent_saved", ParentSaved));
  TY_TRY(json::WriteMemberOmitEmpty(out, "parent_draft", ParentDraft));
  TY_TRY(json::WriteMember(out, "id", ID));
  TY_TRY(json::WriteMember(out, "version", Version));
  TY_TRY(json::WriteMember(out, "number", Number));
  TY_TRY(json::WriteMember(out, "date", Date));
  TY_TRY(json::WriteMember(out, "route", Route));
  TY_TRY(json::WriteMember(out, "kind", Kind));
  TY_TRY(json::WriteMember(out, "name", Name));
  TY_TRY(json::WriteMember(out, "street", Street));
  TY_TRY(json::WriteMember(out, "slot", Slot));
  TY_TRY(json::WriteMember(out, "start", Start));
  TY_TRY(json::WriteMember(out, "start_minute", StartMinute));
  TY_TRY(json::WriteMember(out, "minutes", Minutes));
  TY_TRY(json::WriteMember(out, "estimate", Estimate));
  TY_TRY(json::WriteMember(out, "posted", Posted));
  TY_TRY(json::WriteMember(out, "voided", Voided));
  TY_TRY(json::WriteMember(out, "timed", Timed));
  TY_TRY(json::WriteMemberOmitEmpty(out, "issue", Issue));
  TY_TRY(json::WriteMember(out, "mode", Mode));
  out.EndObject();
  return {};
}

Result<CalendarEvent> CalendarEvent::ReadJSON(const nlohmann::json& tree) {
  CalendarEvent e;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, "event"));
  // When ReadObject reports no object, the answer is a default event and not an error; the other
  // ReadJSON functions here do the same.
  if (!present) return e;
  TY_TRY(json::ReadMember(tree, "legacy_fallback", e.LegacyFallback));
  TY_TRY(json::ReadMember(tree, "parent_saved", e.ParentSaved));
  TY_TRY(json::ReadMember(tree, "parent_draft", e.ParentDraft));
  TY_TRY(json::ReadMember(tree, "id", e.ID));
  TY_TRY(json::ReadMember(tree, "version", e.Version));
  TY_TRY(json::ReadMember(tree, "number", e.Number));
  TY_TRY(json::ReadMember(tree, "date", e.Date));
  TY_TRY(json::ReadMember(tree, "route", e.Route));
  TY_TRY(json::ReadMember(tree, "kind", e.Kind));
  TY_TRY(json::ReadMember(tree, "name", e.Name));
  TY_TRY(json::ReadMember(tree, "street", e.Street));
  TY_TRY(json::ReadMember(tree, "slot", e.Slot));
  TY_TRY(json::ReadMember(tree, "start", e.Start));
  TY_TRY(json::ReadMember(tree, "start_minute", e.StartMinute));
  TY_TRY(json::ReadMember(tree, "minutes", e.Minutes));
  TY_TRY(json::ReadMember(tree, "estimate", e.Estimate));
  TY_TRY(json::ReadMember(tree, "posted", e.Posted));
  TY_TRY(json::ReadMember(tree, "voided", e.Voided));
  TY_TRY(json::ReadMember(tree, "timed", e.Timed));
  TY_TRY(json::ReadMember(tree, "issue", e.Issue));
  TY_TRY(json::ReadMember(tree, "mode", e.Mode));
  return e;
}

Status DayHours::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "start", Start));
  TY_TRY(json::WriteMember(out, "end", End));
  TY_TRY(json::WriteMember(out, "closed", Closed));
  TY_TRY(json::WriteMember(out, "known", Known));
  TY_TRY(json::WriteMemberOmitEmpty(out, "issue", Issue));
  out.EndObject();
  return {};
}

Result<DayHours> DayHours::ReadJSON(const nlohmann::json& tree) {
  DayHours h;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, "hours"));
  if (!present) return h;
  TY_TRY(json::ReadMember(tree, "start", h.Start));
  TY_TRY(json::ReadMember(tree, "end", h.End));
  TY_TRY(json::ReadMember(tree, "closed", h.Closed));
  TY_TRY(json::ReadMember(tree, "known", h.Known));
  TY_TRY(json::ReadMember(tree, "issue", h.Issue));
  return h;
}

Status CalendarRoute::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "name", Name));
  TY_TRY(json::WriteMemberOmitEmpty(out, "symbol", Symbol));
  // Written even when 0, the value of a calendar that has no route record.
  TY_TRY(json::WriteMember(out, "version", Version));
  // The key and its elements are two calls that must stay together, as the array becomes the value
  // of the key just written.
  out.Key("hours");
  TY_TRY(json::WriteElements(out, Hours));
  out.EndObject();
  return {};
}

Result<CalendarRoute> CalendarRoute::ReadJSON(const nlohmann::json& tree) {
  CalendarRoute r;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, "route"));
  if (!present) return r;
  TY_TRY(json::ReadMember(tree, "name", r.Name));
  TY_TRY(json::ReadMember(tree, "symbol", r.Symbol));
  TY_TRY(json::ReadMember(tree, "version", r.Version));
  // The number of days is not checked here, so a caller that indexes by weekday cannot assume
  // seven entries after reading.
  TY_TRY(json::ReadMember(tree, "hours", r.Hours));
  return r;
}

Status CalendarNote::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "date", Date));
  TY_TRY(json::WriteMember(out, "route", Route));
  TY_TRY(json::WriteMember(out, "text", Text));
  out.EndObject();
  return {};
}

Result<CalendarNote> CalendarNote::ReadJSON(const nlohmann::json& tree) {
  CalendarNote n;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, "note"));
  if (!present) return n;
  TY_TRY(json::ReadMember(tree, "date", n.Date));
  TY_TRY(json::ReadMember(tree, "route", n.Route));
  TY_TRY(json::ReadMember(tree, "text", n.Text));
  return n;
}

// The nested values write themselves through their own WriteJSON, so the rules for omitted members
// hold inside the board as well.
Status CalendarBoard::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "config", Config));
  TY_TRY(json::WriteMember(out, "today", Today));
  TY_TRY(json::WriteMember(out, "from", From));
  TY_TRY(json::WriteMember(out, "days", Days));
  out.Key("routes");
  TY_TRY(json::WriteElements(out, Routes));
  out.Key("events");
  TY_TRY(json::WriteElements(out, Events));
  out.Key("notes");
  TY_TRY(json::WriteElements(out, Notes));
  out.EndObject();
  return {};
}

// Restores the members as written; neither the day count nor the dates are checked again as
// readBoard checks them.
Result<CalendarBoard> CalendarBoard::ReadJSON(const nlohmann::json& tree) {
  CalendarBoard b;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, "board"));
  if (!present) return b;
  TY_TRY(json::ReadMember(tree, "config", b.Config));
  TY_TRY(json::ReadMember(tree, "today", b.Today));
  TY_TRY(json::ReadMember(tree, "from", b.From));
  TY_TRY(json::ReadMember(tree, "days", b.Days));
  TY_TRY(json::ReadMember(tree, "routes", b.Routes));
  TY_TRY(json::ReadMember(tree, "events", b.Events));
  TY_TRY(json::ReadMember(tree, "notes", b.Notes));
  return b;
}

}  // namespace quillstone::calendar
