/*
 * Turns one calendar request into a transaction and a one-member JSON answer. calendarChange calls
 * calendarOperation, which reads the user's profile in a snapshot, picks the classic or the other
 * mode from it, and passes the write to saveView, addRoute or removeCalendar. Each of these reads
 * the current rows again inside its own transaction, compares them with the request, writes, and
 * finishes with calendarAudit through the same writer. Failures come back as errors, and
 * calendarChange alone decides which of them become a "problem" text for the user.
 */
#include "quillstone/tessalyqs/calendar/board_actions.h"

#include <algorithm>
#include <string>
#include <utility>

#include "quillstone/calendar/order_config.h"
#include "quillstone/calendar/view.h"
#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/calendar/calendars.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"
#include "tessaly/engine/errors.h"

namespace quillstone::tessalyqs {
namespace {

namespace json = tessaly::json;
namespace value = tessaly::value;
using tessaly::Context;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

constexpr std::string_view kCalendarChanged =
    "This calendar changed. Reopen the calendar and select it again.";

// Carries no detail, so the user sees just "invalid record".
Error invalid() { return Error(store::ErrInvalid); }

// A column that is missing, null or of another kind reads as 0 and is never an error. The kind
// check must stay ahead of the dereference in the last line.
std::int64_t integerColumn(const calendar::Row& row, std::size_t column) {
  if (column >= row.size() || row[column].IsNull() || row[column].Kind() != value::Integer) {
    return 0;
  }
  return *row[column].Integer();
}

// Expects the edit right to have been checked by calendarOperation. The stored view is read inside
// the transaction, and a request without a view is treated as a default-constructed one.
Status saveView(const Context& ctx, const tessaly::app::Session& session,
                const calendarRequest& request) {
  return session.Tables->Transaction(ctx, [&](const Context& inner,
                                              tessaly::store::Writer& writer) -> Status {
    TY_ASSIGN_OR_RETURN(const calendar::View previous, calendarView(inner, writer));
    const calendar::ViewOutcome next =
        calendar::NextCalendarView(previous, request.View.value_or(calendar::View{}));
    // A stale or out-of-range view ends here, before anything is written.
    TY_TRY(next.status);
    // An unchanged version means there is nothing to store. Sending the view of version 0 a second
    // time, after it was saved as version 1, therefore succeeds without a write or a second audit
    // event.
    if (next.view.Version == previous.Version) return {};
    TY_ASSIGN_OR_RETURN(const std::string text, json::ToText(next.view));
    TY_ASSIGN_OR_RETURN(value::Value encoded, value::NewText(text));
    TY_TRY(writer.Exec(inner, "qs.board.saveView", {std::move(encoded)}));
    return calendarAudit(inner, writer, "CALENDAR", {value::NewInteger(0)}, session, "display",
                         text);
  });
}

// The name must already have been through calendarName, because it is inserted as given. Adding a
// route that exists is a success that writes nothing.
Status addRoute(const Context& ctx, const tessaly::app::Session& session,
                const std::string& name) {
  TY_TRY(requireCalendarRight(ctx, session, tessaly::auth::ActionAdd, "ROUTES"));
  return session.Tables->Transaction(ctx, [&](const Context& inner,
                                              tessaly::store::Writer& writer) -> Status {
    bool known = false;
    // A match does not end the scan; once known is set, the remaining rows are merely not
    // compared.
    TY_TRY(calendar::forEachRow(inner, writer, "qs.board.routes", {},
                                [&](const calendar::Row& row) -> Status {
                                  // Stored names are trimmed and compared without regard to case,
                                  // so a padded "zzcrew " in the table still matches ZZCREW.
                                  known = known || tessaly::unicode::EqualFold(
                                                       tessaly::unicode::TrimSpace(
                                                           calendar::rowText(row, 0)),
                                                       name);
                                  return {};
                                }));
    if (known) return {};
    TY_ASSIGN_OR_RETURN(value::Value scheduler, value::NewText(name));
    TY_ASSIGN_OR_RETURN(const tessaly::record::ID id,
                        writer.Insert(inner, "ROUTES", {{"SCHEDULER", std::move(scheduler)}}));
    json::Writer details;
    details.BeginObject().Key("SCHEDULER").String(name).EndObject();
    return calendarAudit(inner, writer, "ROUTES", id, session, "add", details.text());
  });
}

// The checks run from mode to rights to the request itself, so a user without the rights gets the
// refusal even when the removal is also unconfirmed.
Status removeCalendar(const Context& ctx, const tessaly::app::Session& session, bool classic,
                      const calendarRequest& request) {
  if (!classic) return std::unexpected(Error(tessaly::engine::ErrDenied));
  TY_TRY(requireCalendarRight(ctx, session, tessaly::auth::ActionDelete, "SCHEDULE"));
  TY_TRY(requireCalendarRight(ctx, session, tessaly::auth::ActionView, "SCHEDULE"));
  if (!request.Delete || !request.Confirmed) return std::unexpected(invalid());
  const calendarRow& wanted = *request.Delete;
  return session.Tables->Transaction(ctx, [&](const Context& inner,
                                              tessaly::store::Writer& writer) -> Status {
    TY_ASSIGN_OR_RETURN(const std::vector<calendarRow> rows, definitionRows(inner, writer));
    // The row must still be listed just as the user saw it. If the request says version 5 and the
    // table holds 4, nothing matches and the answer is a conflict, as it is when the row was
    // already removed.
    if (std::ranges::find(rows, wanted) == rows.end()) {
      return std::unexpected(Error(store::ErrConflict));
    }
    const tessaly::record::ID id{value::NewInteger(wanted.ID)};
    TY_TRY(writer.SoftDelete(inner, "SCHEDULE", id, wanted.Version));
    TY_ASSIGN_OR_RETURN(const std::string details, json::ToText(wanted));
    return calendarAudit(inner, writer, "SCHEDULE", id, session, "calendar_help_delete", details);
  });
}

}  // namespace

// Serves removeCalendar as well, which passes its writer as the reader, so a removal is checked
// against the same query and conversion that define a listed row.
Result<std::vector<calendarRow>> definitionRows(const Context& ctx,
                                                tessaly::store::Reader& reader) {
  std::vector<calendarRow> rows;
  TY_TRY(calendar::forEachRow(ctx, reader, "qs.calendar.help", {},
                              [&](const calendar::Row& row) -> Status {
                                // The indexes follow the column order of qs.calendar.help: id,
                                // version, name, date. A change to that query's columns must be
                                // matched here.
                                rows.push_back({.Name = calendar::rowText(row, 2),
                                                .Date = calendar::rowText(row, 3),
                                                .ID = integerColumn(row, 0),
                                                .Version = integerColumn(row, 1)});
                                return {};
                              }));
  return rows;
}

Result<std::string> calendarOperation(const Context& ctx, const tessaly::app::Session& session,
                                      const calendarRequest& request) {
  if (session.Tables == nullptr) {
    return std::unexpected(Error::New("calendar needs the session's tables"));
  }
  OrderEntryProfile profile;
  TY_TRY(session.Tables->Snapshot(ctx, [&](const Context& inner,
                                           tessaly::store::Reader& reader) -> Status {
    TY_ASSIGN_OR_RETURN(profile, ReadOrderEntryProfile(inner, reader, session.Principal));
    return {};
  }));
  // Just the exact text "true" selects classic; an empty or differently spelled value gives the
  // other mode.
  const bool classic = profile.Text("CLASSIC_SC") == "true";
  const std::string& action = request.Action;
  // Removal comes before the mode check below because it belongs to classic users, whom that check
  // turns away. removeCalendar does its own mode test and answers with the denied error.
  if (action == "remove") {
    TY_TRY(removeCalendar(ctx, session, classic, request));
    return std::string();
  }
  if (classic || (action != "view" && action != "route" && action != "temporary")) {
    return std::unexpected(invalid());
  }
  if (action == "view") {
    // The view is every user's display default: changing it is an edit of
    // the calendar definitions.
    TY_TRY(requireCalendarRight(ctx, session, tessaly::auth::ActionEdit, "SCHEDULE"));
    TY_TRY(saveView(ctx, session, request));
    return std::string();
  }
  // Trims, upper-cases and refuses the reserved name: " north " becomes "NORTH", and "global!" is
  // an invalid record.
  TY_ASSIGN_OR_RETURN(std::string name, calendarName(request.Name));
  // A temporary route needs no right and stores nothing; its normalised name is simply returned.
  if (action == "route") TY_TRY(addRoute(ctx, session, name));
  return name;
}

std::string calendarAnswer(std::string_view member, std::string_view text) {
  json::Writer out;
  out.BeginObject().Key(member).String(text).EndObject();
  return std::move(out).Take();
}

Result<std::string> calendarChange(const Context& ctx, const tessaly::app::Session& session,
                                   const calendarRequest& request) {
  Result<std::string> name = calendarOperation(ctx, session, request);
  if (name) return calendarAnswer("name", *name);
  if (name.error().Is(store::ErrConflict)) return calendarAnswer("problem", kCalendarChanged);
  if (name.error().Is(store::ErrInvalid)) {
    // The message reaches the user as it stands, including any detail after "invalid record". A
    // missing right is neither of these two kinds and leaves as an error.
    return calendarAnswer("problem", name.error().message());
  }
  return std::unexpected(name.error());
}

}  // namespace quillstone::tessalyqs
