// The calendar board's reads of the legacy tables: the jobs and day notes
// of a date range, the jobs of the weeks before a board that may last into
// it, the calendar names in use, the symbols, the crews'
// weekly hours, the signed-in user's test-date flag and the symbol counter,
// and the audit journal of calendar changes.
#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "quillstone/calendar/board.h"
#include "quillstone/calendar/order_config.h"
#include "quillstone/tessalyqs/workspace/bookings.h"
#include "quillstone/tessalyqs/workspace/natives.h"
#include "quillstone/tessalyqs/workspace/statements.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::tessalyqs {
namespace {

namespace store = tessaly::store;
namespace value = tessaly::value;
namespace zarerid = tessaly::store::zarerid;
using tessaly::Context;
using tessaly::Result;
using tessaly::Status;
using tessaly::record::Record;

constexpr std::string_view kReservations = "reservations";
constexpr std::string_view kEvents = "calendar_events";
// The calendar names of the jobs (jobCalendars).
constexpr std::string_view kJobCalendars = "qs.board.jobCalendars";
// A calendar name that no calendar may use.
constexpr std::string_view kReservedName = "global!";
// A booking that begins on a day never begins past its end, so only one of
// more than a day reaches a board from two days or more before it.
constexpr std::int64_t kDayMinutes = 1440;

// The ORDERS fields of a board job, in column order after the identity,
// version and reserved minutes.
constexpr std::string_view kJobFields[] = {
    "WORK_DATE", "SCHEDULER", "WORK_TIME", "BEST_TIME",  "WORK_ORDER", "TYPE",   "COMPANY",
    "F_NAME",    "L_NAME",    "STREET",    "TIME_TOTAL", "POSTED",     "VOIDED",
};
constexpr std::string_view kRouteDays[] = {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"};

value::Value versionOf(const Record& record) { return value::NewInteger(record.Version); }

// 1 for the bool true, 0 for anything else.
value::Value flagNumber(const value::Value& v) {
  return value::NewInteger(v.String() == "true" ? 1 : 0);
}

// A date travels as its canonical text, empty for an empty date.
Result<value::Value> dateAsText(const value::Value& v) {
  if (v.Kind() != value::Date) return v;
  return value::NewText(v.String());
}

bool boardType(std::string_view type) {
  return type.empty() || type == "E" || type == "J" || type == "R";
}

bool reservedName(std::string_view name) { return zareridFold(name) == kReservedName; }

// The two dates of a range, the first parsed first.
Result<std::pair<value::Value, value::Value>> dateRange(const std::vector<value::Value>& args) {
  if (args.size() != 2) return std::unexpected(unknownArguments());
  TY_ASSIGN_OR_RETURN(value::Value from, value::ParseDate(args[0].String()));
  TY_ASSIGN_OR_RETURN(value::Value until, value::ParseDate(args[1].String()));
  return std::pair{std::move(from), std::move(until)};
}

std::vector<store::Condition> within(std::string field, const value::Value& from,
                                     const value::Value& until) {
  return {
      {.Field = field, .Op = std::string(store::OpGreaterEqual), .Value = from},
      {.Field = std::move(field), .Op = std::string(store::OpLess), .Value = until},
  };
}

// The rows of board jobs as they are gathered, put in date, calendar and
// time order, ties by record number.
class boardJobs {
 public:
  explicit boardJobs(zarerid::Bucket reservations) : reservations_(std::move(reservations)) {}

  const zarerid::Bucket& reservations() const { return reservations_; }

  // Adds the job `order` when the board shows its type.
  Status Add(const Record& order) {
    if (!boardType(textOf(order, "TYPE"))) return {};
    TY_ASSIGN_OR_RETURN(const std::int64_t id, identityOf(order));
    TY_ASSIGN_OR_RETURN(const std::optional<zareridReservation> reserved,
                        reservationFor(reservations_, std::to_string(id)));
    std::vector<value::Value> row = {value::NewInteger(id), versionOf(order),
                                     value::NewInteger(reserved ? reserved->Minutes : 0)};
    for (std::string_view field : kJobFields) {
      TY_ASSIGN_OR_RETURN(value::Value v, dateAsText(fieldOf(order, field)));
      row.push_back(std::move(v));
    }
    keyed key{row[3].String(), row[4].String(), row[5].String(), id};
    jobs_.emplace_back(std::move(key), std::move(row));
    return {};
  }

  NativeRows Rows() && {
    std::ranges::sort(jobs_, {}, [](const auto& job) -> const keyed& { return job.first; });
    NativeRows rows;
    rows.reserve(jobs_.size());
    for (auto& job : jobs_) rows.push_back(std::move(job.second));
    return rows;
  }

 private:
  using keyed = std::tuple<std::string, std::string, std::string, std::int64_t>;
  zarerid::Bucket reservations_;
  std::vector<std::pair<keyed, std::vector<value::Value>>> jobs_;
};

// The board's jobs from the from date up to the until date, excluded, in
// date, calendar and time order, ties by record number.
Result<NativeRows> boardEvents(const Context& ctx, zarerid::Reader& reader,
                               const std::vector<value::Value>& args) {
  TY_ASSIGN_OR_RETURN(const auto range, dateRange(args));
  TY_ASSIGN_OR_RETURN(zarerid::Bucket reservations, bucketOf(reader, kReservations));
  boardJobs jobs(std::move(reservations));
  TY_TRY(visitZareridKey(ctx, reader, "ORDERS", "by_WORK_DATE", store::DeletedScope::ActiveOnly,
                         within("WORK_DATE", range.first, range.second),
                         [&jobs](const Record& order) { return jobs.Add(order); }));
  return std::move(jobs).Rows();
}

// What the boards need of every job beyond their days: its calendar name,
// trimmed ("" for none), and for a job whose estimate lasts more than a
// day its identity and its work date as text (nulls for any other). A job
// with neither gives no row. The database keeps each job's row, so that
// the names in use and the long estimates read ORDERS once, and after a
// save only the jobs it wrote.
zarerid::Tally jobCalendars() {
  return {.Table = "ORDERS",
          .Fields = {"SCHEDULER", "TIME_TOTAL", "WORK_DATE"},
          .Row = [](const Record& order) -> Result<std::optional<std::vector<value::Value>>> {
            std::string name(trimBlanks(textOf(order, "SCHEDULER")));
            if (reservedName(name)) name.clear();
            const bool lasting =
                calendar::BookingEstimateMinutes(textOf(order, "TIME_TOTAL")) > kDayMinutes;
            if (name.empty() && !lasting) return std::nullopt;
            TY_ASSIGN_OR_RETURN(value::Value calendar, value::NewText(name));
            std::vector<value::Value> row = {std::move(calendar), value::Null(value::Integer),
                                             value::Null(value::Text)};
            if (lasting) {
              TY_ASSIGN_OR_RETURN(const std::int64_t id, identityOf(order));
              TY_ASSIGN_OR_RETURN(row[2], dateAsText(fieldOf(order, "WORK_DATE")));
              row[1] = value::NewInteger(id);
            }
            return row;
          }};
}

// Every job whose estimate lasts more than a day, with its work date as
// text (jobCalendars).
Result<NativeRows> longEstimates(const Context& ctx, zarerid::Reader& reader,
                                 const std::vector<value::Value>& args) {
  if (!args.empty()) return std::unexpected(unknownArguments());
  NativeRows rows;
  TY_TRY(calendar::forEachRow(ctx, reader, kJobCalendars, {},
                              [&rows](const std::vector<value::Value>& row) -> Status {
                                if (!row[1].IsNull()) rows.push_back({row[1], row[2]});
                                return {};
                              }));
  return rows;
}

// The jobs from the from date up to the until date, excluded, whose booking
// may last more than a day, in the order of boardEvents: those with more
// than a day reserved, and those without a reservation whose estimate
// lasts more than a day. Only they are read, not the range's other jobs.
Result<NativeRows> boardReaching(const Context& ctx, zarerid::Reader& reader,
                                 const std::vector<value::Value>& args) {
  TY_ASSIGN_OR_RETURN(const auto range, dateRange(args));
  const std::string from = range.first.String();
  const std::string until = range.second.String();
  TY_ASSIGN_OR_RETURN(zarerid::Bucket reservations, bucketOf(reader, kReservations));
  boardJobs jobs(std::move(reservations));
  std::set<std::int64_t> candidates;
  for (const auto& entry : jobs.reservations()) {
    TY_ASSIGN_OR_RETURN(const std::optional<zareridReservation> reserved,
                        reservationFor(jobs.reservations(), entry.first));
    const std::optional<std::int64_t> id = positiveNumber(entry.first);
    if (reserved && reserved->Minutes > kDayMinutes && id) candidates.insert(*id);
  }
  TY_TRY(calendar::forEachRow(ctx, reader, "qs.board.longEstimates", {},
                              [&](const std::vector<value::Value>& row) -> Status {
                                const std::string day = row[1].String();
                                if (day < from || day >= until) return {};
                                // Minutes reserved stand in for the estimate.
                                const std::int64_t id = *row[0].Integer();
                                TY_ASSIGN_OR_RETURN(
                                    const std::optional<zareridReservation> reserved,
                                    reservationFor(jobs.reservations(), std::to_string(id)));
                                if (!reserved || reserved->Minutes == 0) candidates.insert(id);
                                return {};
                              }));
  for (const std::int64_t id : candidates) {
    Result<Record> order = reader.Get(ctx, "ORDERS", {value::NewInteger(id)});
    if (!order) {
      // A reservation may outlive its order's record.
      if (order.error().Is(store::ErrNotFound)) continue;
      return std::unexpected(order.error());
    }
    TY_ASSIGN_OR_RETURN(value::Value day, dateAsText(fieldOf(*order, "WORK_DATE")));
    if (order->DeletedAt || day.String() < from || day.String() >= until) continue;
    TY_TRY(jobs.Add(*order));
  }
  return std::move(jobs).Rows();
}

// The day notes of the range that hold text, in date and calendar order.
Result<NativeRows> boardNotes(const Context& ctx, zarerid::Reader& reader,
                              const std::vector<value::Value>& args) {
  TY_ASSIGN_OR_RETURN(const auto range, dateRange(args));
  NativeRows rows;
  TY_TRY(visitZareridKey(
      ctx, reader, "SCHEDULE", "by_SCHD_DATE", store::DeletedScope::ActiveOnly,
      within("SCHD_DATE", range.first, range.second), [&rows](const Record& note) -> Status {
        if (trimBlanks(textOf(note, "NOTES")).empty()) return {};
        TY_ASSIGN_OR_RETURN(value::Value day, dateAsText(fieldOf(note, "SCHD_DATE")));
        rows.push_back({std::move(day), fieldOf(note, "SCHEDULER"), fieldOf(note, "NOTES")});
        return {};
      }));
  return rows;
}

// The calendar names in use, trimmed, each once in byte order; with
// `upper` upper-cased and the crews' names too.
zarerid::ReadFunction calendarNames(bool upper) {
  return [upper](const Context& ctx, zarerid::Reader& reader,
                 const std::vector<value::Value>& args) -> Result<NativeRows> {
    if (!args.empty()) return std::unexpected(unknownArguments());
    std::set<std::string> names;
    auto add = [&names, upper](std::string name) {
      if (upper) {
        for (char& c : name) {
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
      }
      if (!name.empty() && !reservedName(name)) names.insert(std::move(name));
    };
    auto take = [&add](const Record& record) -> Status {
      add(std::string(trimBlanks(textOf(record, "SCHEDULER"))));
      return {};
    };
    std::vector<std::string_view> tables = {"SCHEDULE"};
    if (upper) tables.push_back("ROUTES");
    for (std::string_view table : tables) {
      TY_TRY(visitZarerid(ctx, reader, table, store::DeletedScope::ActiveOnly, take, {},
                          {"SCHEDULER"}));
    }
    TY_TRY(calendar::forEachRow(ctx, reader, kJobCalendars, {},
                                [&add](const std::vector<value::Value>& row) -> Status {
                                  if (!row[0].IsNull()) add(row[0].String());
                                  return {};
                                }));
    NativeRows rows;
    for (const std::string& name : names) {
      TY_ASSIGN_OR_RETURN(value::Value v, value::NewText(name));
      rows.push_back({std::move(v)});
    }
    return rows;
  };
}

// The day symbols in record order.
Result<NativeRows> boardSymbols(const Context& ctx, zarerid::Reader& reader,
                                const std::vector<value::Value>& args) {
  if (!args.empty()) return std::unexpected(unknownArguments());
  NativeRows rows;
  TY_TRY(visitZarerid(ctx, reader, "SCHEDULE", store::DeletedScope::ActiveOnly,
                      [&rows](const Record& note) -> Status {
                        if (trimBlanks(textOf(note, "SCHD_CHR")).empty()) return {};
                        rows.push_back({fieldOf(note, "SCHEDULER"), fieldOf(note, "SCHD_CHR")});
                        return {};
                      },
                      {}, {"SCHEDULER", "SCHD_CHR"}));
  return rows;
}

// The first SCHEDULE record of each calendar name, by name.
Result<NativeRows> calendarHelp(const Context& ctx, zarerid::Reader& reader,
                                const std::vector<value::Value>& args) {
  if (!args.empty()) return std::unexpected(unknownArguments());
  std::set<std::string> taken;
  std::vector<std::pair<std::string, std::vector<value::Value>>> firsts;
  TY_TRY(visitZarerid(
      ctx, reader, "SCHEDULE", store::DeletedScope::ActiveOnly,
      [&](const Record& note) -> Status {
        std::string name = textOf(note, "SCHEDULER");
        if (taken.contains(name) || trimBlanks(name).empty() || reservedName(name)) return {};
        TY_ASSIGN_OR_RETURN(const std::int64_t id, identityOf(note));
        TY_ASSIGN_OR_RETURN(value::Value day, dateAsText(fieldOf(note, "SCHD_DATE")));
        taken.insert(name);
        firsts.emplace_back(std::move(name),
                            std::vector<value::Value>{value::NewInteger(id), versionOf(note),
                                                      fieldOf(note, "SCHEDULER"), std::move(day)});
        return {};
      },
      {}, {"SCHEDULER", "SCHD_DATE"}));
  std::ranges::sort(firsts, {},
                    [](const auto& first) -> const std::string& { return first.first; });
  NativeRows rows;
  for (auto& first : firsts) rows.push_back(std::move(first.second));
  return rows;
}

// The test-date flag of every SYSTEM record of the user.
Result<NativeRows> boardProfile(const Context& ctx, zarerid::Reader& reader,
                                const std::vector<value::Value>& args) {
  if (args.size() != 1) return std::unexpected(unknownArguments());
  const std::string user = zareridFold(trimBlanks(args[0].String()));
  NativeRows rows;
  TY_TRY(visitZarerid(
      ctx, reader, "SYSTEM", store::DeletedScope::ActiveOnly, [&](const Record& profile) -> Status {
        if (zareridFold(trimBlanks(textOf(profile, "USER_NAME"))) != user) {
          return {};
        }
        TY_ASSIGN_OR_RETURN(const std::int64_t id, identityOf(profile));
        rows.push_back(
            {value::NewInteger(id), versionOf(profile), flagNumber(fieldOf(profile, "TEST_DATE"))});
        return {};
      }));
  return rows;
}

// Every crew with its weekly hours in tenths of an hour.
Result<NativeRows> boardRoutes(const Context& ctx, zarerid::Reader& reader,
                               const std::vector<value::Value>& args) {
  if (!args.empty()) return std::unexpected(unknownArguments());
  NativeRows rows;
  TY_TRY(visitZareridKey(
      ctx, reader, "ROUTES", "by_SCHEDULER", store::DeletedScope::ActiveOnly, {},
      [&rows](const Record& route) -> Status {
        std::vector<value::Value> row = {fieldOf(route, "SCHEDULER"), versionOf(route)};
        for (std::string_view day : kRouteDays) {
          for (std::string_view end : {"_START", "_END"}) {
            const std::string field = std::string(day) + std::string(end);
            const value::Value& hours = fieldOf(route, field);
            Result<value::ScaledUnits> tenths = hours.DecimalUnits();
            if (!tenths || tenths->scale != 1) {
              return std::unexpected(schemaMismatch(fmt::format("route hours {}", field)));
            }
            row.push_back(value::NewInteger(tenths->units));
          }
        }
        rows.push_back(std::move(row));
        return {};
      }));
  return rows;
}

// A bound of a counter's range as stored, or `blank` when the field is
// blank. The table reads a blank number as zero, so a zero bound counts as
// blank too: no counter can draw from a range that ends at 0.
value::Value counterBound(const Record& counter, std::string_view field, std::int64_t blank) {
  const value::Value& stored = fieldOf(counter, field);
  const Result<std::int64_t> number = stored.Integer();
  return stored.IsNull() || (number && *number == 0) ? value::NewInteger(blank) : stored;
}

// The first two counters named "calendar" in any letter case: the caller
// refuses a second one, so two rows are enough. A blank value counts from
// 0 (as the table reads it), a blank range is the widest, 1 to 99999.
Result<NativeRows> calendarCounter(const Context& ctx, zarerid::Reader& reader,
                                   const std::vector<value::Value>& args) {
  if (!args.empty()) return std::unexpected(unknownArguments());
  NativeRows rows;
  TY_TRY(visitZarerid(ctx, reader, "COUNTERS", store::DeletedScope::ActiveOnly,
                      [&rows](const Record& counter) -> Status {
                        if (rows.size() == 2 || zareridFold(textOf(counter, "NAME")) != "calendar")
                          return {};
                        TY_ASSIGN_OR_RETURN(const std::int64_t id, identityOf(counter));
                        rows.push_back({value::NewInteger(id), versionOf(counter),
                                        fieldOf(counter, "VALUE"),
                                        counterBound(counter, "MIN_VALUE", 1),
                                        counterBound(counter, "MAX_VALUE", 99999),
                                        flagNumber(fieldOf(counter, "HEX"))});
                        return {};
                      }));
  return rows;
}

// One audited calendar change; Details is the caller's JSON text, carried
// as a string.
struct calendarEvent {
  std::string Actor{};
  std::string Entity{};
  std::int64_t Record = 0;
  std::string Action{};
  std::string Details{};

  Status WriteJSON(tessaly::json::Writer& out) const {
    out.BeginObject();
    TY_TRY(tessaly::json::WriteMember(out, "Actor", Actor));
    TY_TRY(tessaly::json::WriteMember(out, "Entity", Entity));
    TY_TRY(tessaly::json::WriteMember(out, "Record", Record));
    TY_TRY(tessaly::json::WriteMember(out, "Action", Action));
    TY_TRY(tessaly::json::WriteMember(out, "Details", Details));
    out.EndObject();
    return {};
  }
};

zarerid::WriteFunction calendarAudit(const tessaly::Clock& clock) {
  return [&clock](const Context& ctx, zarerid::Writer& writer,
                  const std::vector<value::Value>& args) -> Result<std::int64_t> {
    if (args.size() != 5) return std::unexpected(unknownArguments());
    TY_ASSIGN_OR_RETURN(const std::int64_t record, args[2].Integer());
    return zareridEvent(ctx, writer, kEvents, clock,
                        calendarEvent{.Actor = args[0].String(),
                                      .Entity = args[1].String(),
                                      .Record = record,
                                      .Action = args[3].String(),
                                      .Details = args[4].String()});
  };
}

}  // namespace

void zareridBoard(zarerid::Statements& out, const tessaly::Clock& clock) {
  out.Reads["qs.board.events"] = boardEvents;
  out.Reads["qs.board.reaching"] = boardReaching;
  out.Reads["qs.board.longEstimates"] = longEstimates;
  out.Tallied[std::string(kJobCalendars)] = jobCalendars();
  out.Reads["qs.board.notes"] = boardNotes;
  out.Reads["qs.board.profile"] = boardProfile;
  out.Reads["qs.board.routes"] = boardRoutes;
  out.Reads["qs.board.other"] = calendarNames(false);
  out.Reads["qs.calendar.names"] = calendarNames(true);
  // Between two changes of the calendars' tables the names in use are what
  // they were; after a save, the jobs' names come from their tally.
  out.Kept["qs.board.other"] = {"SCHEDULE", "ORDERS"};
  out.Kept["qs.calendar.names"] = {"SCHEDULE", "ORDERS", "ROUTES"};
  out.Reads["qs.board.symbols"] = boardSymbols;
  out.Reads["qs.calendar.help"] = calendarHelp;
  out.Reads["qs.calendar.counter"] = calendarCounter;
  out.Writes["qs.calendar.audit"] = calendarAudit(clock);
}

}  // namespace quillstone::tessalyqs
