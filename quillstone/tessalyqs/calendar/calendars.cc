#include "quillstone/tessalyqs/calendar/calendars.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "quillstone/calendar/names.h"
#include "quillstone/calendar/order_config.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/store/errors.h"
#include "quillstone/store/store.h"
#include "quillstone/tessalyqs/reference/file_rights.h"
#include "tessaly/base/json.h"
#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"
#include "tessaly/engine/errors.h"
#include "tessaly/store/tables.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {
namespace {

namespace store = tessaly::store;
namespace value = tessaly::value;
using tessaly::Context;
using tessaly::Errorf;
using tessaly::Result;
using tessaly::Status;

// A workspace without a "Calendar" counter starts one here, so that its
// first automatic symbol is the letter A.
constexpr std::int64_t kFreshCounterValue = 64;
constexpr std::int64_t kFreshCounterMinimum = 65;
constexpr std::int64_t kFreshCounterMaximum = 99999;

// The "Calendar" counter row as "qs.calendar.counter" gives it.
struct calendarCounter {
  tessaly::record::ID ID{};
  std::int64_t Version = 0;
  std::int64_t Value = 0;
  std::int64_t Minimum = 0;
  std::int64_t Maximum = 0;
  bool Hex = false;
};

value::Value text(std::string_view s) { return value::NewText(s).value(); }

// Every row of a reading statement without arguments.
Result<std::vector<calendar::Row>> rowsOf(const Context& ctx, store::Reader& reader,
                                          std::string_view name) {
  std::vector<calendar::Row> out;
  TY_TRY(calendar::forEachRow(ctx, reader, name, {}, [&](const calendar::Row& row) -> Status {
    out.push_back(row);
    return {};
  }));
  return out;
}

// The counter, inserted with its fresh values when the workspace has none.
Result<calendarCounter> readCounter(const Context& ctx, store::Writer& writer) {
  TY_ASSIGN_OR_RETURN(const auto rows, rowsOf(ctx, writer, "qs.calendar.counter"));
  if (rows.size() > 1) {
    return std::unexpected(tessaly::Error::New(
        "Multiple Calendar counters. Enter a symbol or review Number settings."));
  }
  if (rows.empty()) {
    TY_ASSIGN_OR_RETURN(tessaly::record::ID id,
                        writer.Insert(ctx, "COUNTERS",
                                      {{"NAME", text("Calendar")},
                                       {"VALUE", value::NewInteger(kFreshCounterValue)},
                                       {"MIN_VALUE", value::NewInteger(kFreshCounterMinimum)},
                                       {"MAX_VALUE", value::NewInteger(kFreshCounterMaximum)},
                                       {"HEX", value::NewBool(false)}}));
    return calendarCounter{.ID = std::move(id),
                           .Version = 1,
                           .Value = kFreshCounterValue,
                           .Minimum = kFreshCounterMinimum,
                           .Maximum = kFreshCounterMaximum};
  }
  const calendar::Row& row = rows.front();
  if (row.size() != 6) return std::unexpected(tessaly::Error(store::ErrUnknown));
  std::int64_t numbers[6] = {};
  for (std::size_t i = 0; i < row.size(); ++i) {
    TY_ASSIGN_OR_RETURN(numbers[i], row[i].Integer());
  }
  return calendarCounter{.ID = {row[0]},
                         .Version = numbers[1],
                         .Value = numbers[2],
                         .Minimum = numbers[3],
                         .Maximum = numbers[4],
                         .Hex = numbers[5] != 0};
}

// At most one character of valid UTF-8 without NUL; empty is no symbol.
Status checkSymbol(std::string_view symbol) {
  if (!tessaly::utf8::Valid(symbol) || symbol.find('\0') != std::string_view::npos ||
      tessaly::utf8::RuneCount(symbol) > 1) {
    return std::unexpected(
        Errorf("{}: calendar symbol must be a single character", quillstone::store::ErrInvalid));
  }
  return {};
}

Status allowedToAdd(const Context& ctx, const tessaly::app::Session& session) {
  TY_ASSIGN_OR_RETURN(const bool allowed,
                      FileRights().Allowed(ctx, session.Principal, tessaly::auth::ActionAdd,
                                           {.entity = "SCHEDULE"}));
  if (!allowed) return std::unexpected(tessaly::Error(tessaly::engine::ErrDenied));
  return {};
}

}  // namespace

std::vector<store::Statement> calendarStatements() {
  const store::ResultColumn integer{.Type = value::Integer};
  const store::ResultColumn name{.Type = value::Text};
  return {
      {.Name = "qs.calendar.names", .Results = {name}},
      {.Name = "qs.calendar.help", .Results = {integer, integer, name, name}},
      {.Name = "qs.calendar.counter",
       .Results = {integer, integer, integer, integer, integer, integer}},
      {.Name = "qs.calendar.audit", .Writes = true},
  };
}

Result<std::string> calendarName(std::string_view name) {
  TY_ASSIGN_OR_RETURN(schema::Catalog catalog, schema::Load());
  return calendar::CalendarRouteName(quillstone::store::Store(std::move(catalog)), name);
}

Result<std::vector<tessaly::dict::Choice>> calendarNames(const Context& ctx,
                                                         store::Reader& reader) {
  TY_ASSIGN_OR_RETURN(const auto rows, rowsOf(ctx, reader, "qs.calendar.names"));
  std::vector<tessaly::dict::Choice> out;
  out.reserve(rows.size());
  for (const calendar::Row& row : rows) {
    if (row.size() != 1) return std::unexpected(tessaly::Error(store::ErrUnknown));
    std::string known = row.front().String();
    out.push_back({.value = known, .label = std::move(known)});
  }
  return out;
}

Status calendarAudit(const Context& ctx, store::Writer& writer, std::string_view table,
                     const tessaly::record::ID& id, const tessaly::app::Session& session,
                     std::string_view operation, std::string_view details) {
  if (id.size() != 1) return std::unexpected(tessaly::Error(store::ErrUnknown));
  TY_TRY(writer.Exec(
      ctx, "qs.calendar.audit",
      {text(session.Principal.user_id), text(table), id.front(), text(operation), text(details)}));
  return {};
}

Result<std::string> calendarSymbol(const Context& ctx, store::Writer& writer,
                                   const tessaly::app::Session& session) {
  TY_ASSIGN_OR_RETURN(const calendarCounter counter, readCounter(ctx, writer));
  TY_ASSIGN_OR_RETURN(
      calendar::CalendarSymbol drawn,
      calendar::NextCalendarSymbol(counter.Value, counter.Minimum, counter.Maximum, counter.Hex));
  TY_TRY(writer.Update(ctx, "COUNTERS", counter.ID, counter.Version,
                       {{"VALUE", value::NewInteger(drawn.Value)}}));
  tessaly::json::Writer details;
  details.BeginObject().Key("value").Int(drawn.Value).EndObject();
  TY_TRY(calendarAudit(ctx, writer, "COUNTERS", counter.ID, session, "calendar_symbol",
                       details.text()));
  return std::move(drawn.Symbol);
}

Status createCalendar(const Context& ctx, std::string_view name, std::string_view symbol,
                      bool automatic, const tessaly::app::Session& session) {
  TY_TRY(allowedToAdd(ctx, session));
  TY_ASSIGN_OR_RETURN(const std::string canonical, calendarName(name));
  if (!automatic) TY_TRY(checkSymbol(symbol));
  if (!session.Tables) return std::unexpected(tessaly::Error(store::ErrUnknown));
  return session.Tables->Transaction(
      ctx, [&](const Context& tx_ctx, store::Writer& writer) -> Status {
        TY_ASSIGN_OR_RETURN(const auto known, calendarNames(tx_ctx, writer));
        for (const tessaly::dict::Choice& choice : known) {
          if (tessaly::unicode::EqualFold(choice.value, canonical)) {
            return std::unexpected(tessaly::Error(quillstone::store::ErrConflict));
          }
        }
        std::string chosen(symbol);
        if (automatic) {
          TY_ASSIGN_OR_RETURN(chosen, calendarSymbol(tx_ctx, writer, session));
        }
        TY_ASSIGN_OR_RETURN(const tessaly::record::ID id,
                            writer.Insert(tx_ctx, "SCHEDULE",
                                          {{"SCHEDULER", text(canonical)},
                                           {"SCHD_CHR", text(chosen)},
                                           {"SCHD_DATE", session.BusinessDate}}));
        tessaly::json::Writer details;
        details.BeginObject()
            .Key("name")
            .String(canonical)
            .Key("symbol")
            .String(chosen)
            .EndObject();
        return calendarAudit(tx_ctx, writer, "SCHEDULE", id, session, "calendar_definition_symbol",
                             details.text());
      });
}

}  // namespace quillstone::tessalyqs
