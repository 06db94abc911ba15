/*
 * Turns the text typed for an order's SCHEDULER into a calendar name, asking and creating where
 * needed. validateCalendarName runs again from the top for each answer: it makes the name
 * canonical, looks for it among temporary routes and known names, and then follows the answer
 * whose facts match. Nothing is kept between calls; the name and business date travel in those
 * facts. A confirmed creation goes to createCalendar, which checks right, name and symbol first
 * and then, in one transaction, looks for a duplicate, draws a counter symbol if asked, inserts
 * the SCHEDULE row and writes the audit.
 */
#include "quillstone/tessalyqs/calendar/calendars.h"

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "quillstone/calendar/names.h"
#include "quillstone/calendar/order_config.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/store/errors.h"
#include "quillstone/store/store.h"
#include "quillstone/tessalyqs/orders/staged_booking.h"
#include "quillstone/tessalyqs/workspace/file_rights.h"
#include "tessaly/base/json.h"
#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"
#include "tessaly/engine/errors.h"
#include "tessaly/store/tables.h"
#include "tessaly/value/value.h"
#include "tessaly/work/decision.h"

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
// The counter wraps to this minimum, the code of "A". The maximum lies far beyond the letters, so
// running past "Z" is possible, and a value without a printable character is refused when the
// symbol is drawn.
constexpr std::int64_t kFreshCounterMinimum = 65;
constexpr std::int64_t kFreshCounterMaximum = 99999;

// The "Calendar" counter row as "qs.calendar.counter" gives it.
struct calendarCounter {
  // The record key, a single part as calendarAudit requires, and below it the version that has to
  // accompany the update of the counter.
  tessaly::record::ID ID{};
  std::int64_t Version = 0;
  std::int64_t Value = 0;
  std::int64_t Minimum = 0;
  std::int64_t Maximum = 0;
  bool Hex = false;
};

// Takes success for granted through value(), so it must be given text that NewText accepts. Typed
// symbols pass checkSymbol before they get here.
value::Value text(std::string_view s) { return value::NewText(s).value(); }

// Every row of a reading statement without arguments.
Result<std::vector<calendar::Row>> rowsOf(const Context& ctx, store::Reader& reader,
                                          std::string_view name) {
  // Each row is copied because the callback sees it only by reference, and the callers need the
  // whole list after the reading has ended.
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
  // With two counters there is no telling which one to advance, so drawing stops here. A calendar
  // with a typed symbol never reaches this check.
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
    // The result is built from the constants without reading the row back. Version 1 is that of a
    // record just inserted, which the caller's update then passes on; Hex keeps its default,
    // false.
    return calendarCounter{.ID = std::move(id),
                           .Version = 1,
                           .Value = kFreshCounterValue,
                           .Minimum = kFreshCounterMinimum,
                           .Maximum = kFreshCounterMaximum};
  }
  const calendar::Row& row = rows.front();
  // The columns are taken by position below, so a row of another width is an error. All six must
  // read as integers, even the key, whose original value is kept for the ID.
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
  // Characters are counted, not bytes: "é" takes two bytes and passes, while "NO" is refused.
  // Validity is tested first, so the count is made on well-formed text.
  if (!tessaly::utf8::Valid(symbol) || symbol.find('\0') != std::string_view::npos ||
      tessaly::utf8::RuneCount(symbol) > 1) {
    return std::unexpected(
        Errorf("{}: calendar symbol must be a single character", quillstone::store::ErrInvalid));
  }
  return {};
}

// A failed check comes back as an error, distinct from false. The name entry uses false to hide a
// button, whereas allowedToAdd turns it into a refusal.
Result<bool> mayAddCalendars(const Context& ctx, const tessaly::app::Session& session) {
  return FileRights().Allowed(ctx, session.Principal, tessaly::auth::ActionAdd,
                              {.entity = "SCHEDULE"});
}

Status allowedToAdd(const Context& ctx, const tessaly::app::Session& session) {
  TY_ASSIGN_OR_RETURN(const bool allowed, mayAddCalendars(ctx, session));
  if (!allowed) return std::unexpected(tessaly::Error(tessaly::engine::ErrDenied));
  return {};
}

}  // namespace

// The result columns must agree with the code that reads them by position: one text for the names,
// six integers for the counter. The audit declares no results and is marked as writing.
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

// Decides what counts as a name at all: "  north " becomes "NORTH", while "global!" and names of
// more than eight characters come back as errors.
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
    // Members of a braced list are initialised from left to right, so value copies the text before
    // label moves it away. Swapping the two would leave value with a moved-from string.
    std::string known = row.front().String();
    out.push_back({.value = known, .label = std::move(known)});
  }
  return out;
}

Status calendarAudit(const Context& ctx, store::Writer& writer, std::string_view table,
                     const tessaly::record::ID& id, const tessaly::app::Session& session,
                     std::string_view operation, std::string_view details) {
  // The audit statement has room for one key value, so a key of several parts, or of none, is
  // refused before anything is written.
  if (id.size() != 1) return std::unexpected(tessaly::Error(store::ErrUnknown));
  TY_TRY(writer.Exec(
      ctx, "qs.calendar.audit",
      {text(session.Principal.user_id), text(table), id.front(), text(operation), text(details)}));
  return {};
}

// Reads, advances and audits through the caller's writer, so the new counter value belongs to the
// same transaction as the calendar it is drawn for. A counter at 64 is stored as 65 and gives "A".
Result<std::string> calendarSymbol(const Context& ctx, store::Writer& writer,
                                   const tessaly::app::Session& session) {
  TY_ASSIGN_OR_RETURN(const calendarCounter counter, readCounter(ctx, writer));
  TY_ASSIGN_OR_RETURN(
      calendar::CalendarSymbol drawn,
      calendar::NextCalendarSymbol(counter.Value, counter.Minimum, counter.Maximum, counter.Hex));
  // Sends the version read together with the value, so the update refers to the counter state from
  // which the symbol was computed.
  TY_TRY(writer.Update(ctx, "COUNTERS", counter.ID, counter.Version,
                       {{"VALUE", value::NewInteger(drawn.Value)}}));
  tessaly::json::Writer details;
  details.BeginObject().Key("value").Int(drawn.Value).EndObject();
  TY_TRY(calendarAudit(ctx, writer, "COUNTERS", counter.ID, session, "calendar_symbol",
                       details.text()));
  return std::move(drawn.Symbol);
}

// Right, name and symbol are checked before the transaction begins, so these refusals touch no
// table. When automatic is set, the symbol argument is neither checked nor used.
Status createCalendar(const Context& ctx, std::string_view name, std::string_view symbol,
                      bool automatic, const tessaly::app::Session& session) {
  TY_TRY(allowedToAdd(ctx, session));
  TY_ASSIGN_OR_RETURN(const std::string canonical, calendarName(name));
  if (!automatic) TY_TRY(checkSymbol(symbol));
  if (!session.Tables) return std::unexpected(tessaly::Error(store::ErrUnknown));
  return session.Tables->Transaction(
      ctx, [&](const Context& tx_ctx, store::Writer& writer) -> Status {
        // The names are read through the transaction's own writer. Reading them before the
        // transaction would let another user's creation slip in between the check and the insert.
        TY_ASSIGN_OR_RETURN(const auto known, calendarNames(tx_ctx, writer));
        for (const tessaly::dict::Choice& choice : known) {
          if (tessaly::unicode::EqualFold(choice.value, canonical)) {
            return std::unexpected(tessaly::Error(quillstone::store::ErrConflict));
          }
        }
        std::string chosen(symbol);
        // Drawn only after the duplicate check, so a name that is already known does not use up a
        // counter value.
        if (automatic) {
          TY_ASSIGN_OR_RETURN(chosen, calendarSymbol(tx_ctx, writer, session));
        }
        // The row itself makes the calendar: name, symbol and opening date. An empty symbol is
        // stored as empty text.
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

calendarListEntry::calendarListEntry(std::shared_ptr<const tessaly::app::FieldEntry> fallback)
    : forwardingFieldEntry(std::move(fallback)) {}

Result<tessaly::entry::Result> calendarListEntry::Prepare(const Context& ctx,
                                                          const tessaly::app::Session& session,
                                                          store::Reader* reader,
                                                          tessaly::record::Draft& draft,
                                                          const tessaly::entry::Eval& eval) const {
  // The hook receives the reader as a pointer that may be null, and the names cannot be listed
  // without one.
  if (reader == nullptr) {
    return std::unexpected(tessaly::Error::New("calendar list requires a reader"));
  }
  TY_ASSIGN_OR_RETURN(tessaly::entry::Result out,
                      forwardingFieldEntry::Prepare(ctx, session, reader, draft, eval));
  // Set after the forwarded Prepare, so the known names replace any items that step may have put
  // in the result.
  TY_ASSIGN_OR_RETURN(out.Items, calendarNames(ctx, *reader));
  return out;
}

// The list field is eight wide, the longest name accepted, and must be filled. The symbol may stay
// empty, which defines a calendar without one. Only the list dialog gets a hook, since its choices
// have to be read from the store.
void declareCalendarDialogs(tessaly::app::Custom& application) {
  application.Definition.dialogs.push_back(
      {.name = std::string(kCalendarListDialog),
       .title = "Select a calendar",
       .fields = {{.name = "NAME",
                   .label = "Calendar",
                   .type = value::Text,
                   .width = 8,
                   .picture = "@K COMBOBOX",
                   .blank = "empty",
                   .required = true}}});
  application.Definition.dialogs.push_back({.name = std::string(kCalendarSymbolDialog),
                                            .title = "Calendar definition",
                                            .fields = {{.name = "SYMBOL",
                                                        .label = "Calendar symbol",
                                                        .type = value::Text,
                                                        .width = 1,
                                                        .blank = "empty"}}});
  application.Dialogs[std::string(kCalendarListDialog)] = std::make_shared<calendarListEntry>();
}

namespace {

// Accepts with a patch, so the field takes the canonical or listed spelling in place of what was
// typed. An empty name clears SCHEDULER.
tessaly::entry::Result acceptName(std::string name) {
  tessaly::entry::Result out{.Accept = true};
  out.Patch["SCHEDULER"] = text(name);
  return out;
}

tessaly::entry::Result refuse(std::string message) {
  return {.Accept = false, .Message = std::move(message)};
}

tessaly::entry::Result ask(tessaly::work::Decision decision) {
  return {.Accept = false, .Decision = std::move(decision)};
}

// A question can be left in two ways, by cancelling it or by its "cancel" button, and both must
// lead back to the field.
bool cancelledAnswer(const tessaly::work::Answer& answer) {
  return answer.Cancelled || answer.Button == "cancel";
}

tessaly::Error foreignAnswer(std::string_view dialog) {
  return Errorf("{}: the answer does not come from {}", quillstone::store::ErrInvalid, dialog);
}

}  // namespace

// The order of the steps matters: blank and temporary names settle without reading the known
// names, a known name settles before any creation, and the question comes last, when no matching
// answer is left to follow.
Result<tessaly::entry::Result> validateCalendarName(const Context& ctx,
                                                    const tessaly::app::Session& session,
                                                    store::Reader& reader,
                                                    const tessaly::record::Draft& draft,
                                                    std::string_view input,
                                                    const tessaly::entry::Eval& eval) {
  std::string name = tessaly::unicode::ToUpper(tessaly::unicode::TrimSpace(input));
  if (name.empty()) return acceptName("");
  // An error here becomes a message at the field, so the user can correct the name. This includes
  // a failure to load the manifest.
  Result<std::string> canonical = calendarName(name);
  if (!canonical) return refuse(canonical.error().message());
  name = std::move(*canonical);

  TY_ASSIGN_OR_RETURN(const std::optional<bookingReview> staged, stagedBooking(draft));
  if (staged) {
    for (const std::string& route : staged->BookingPolicy.TemporaryRoutes) {
      // The match ignores case, but the canonical name is written, not the route's own spelling: a
      // route "Temp1" gives "TEMP1".
      if (tessaly::unicode::EqualFold(route, name)) return acceptName(name);
    }
  }

  TY_ASSIGN_OR_RETURN(const std::vector<tessaly::dict::Choice> known, calendarNames(ctx, reader));
  // Ties a question to what it was asked about, as in "NORTH/2031-03-11". Without a business date
  // the part after the slash is empty.
  const std::string facts = fmt::format(
      "{}/{}", name, session.BusinessDate.IsNull() ? "" : session.BusinessDate.String());
  const tessaly::work::Answer* answer = nullptr;
  const tessaly::entry::ResumeInput* resume = eval.Resume ? &*eval.Resume : nullptr;
  // An answer with other facts is ignored. If "SOUTH" was answered and the field now says "NORTH",
  // the question is put afresh and the old "add" creates nothing.
  if (resume && resume->Answer && resume->Answer->Facts == facts) answer = &*resume->Answer;
  const std::string_view answered = answer ? std::string_view(answer->DecisionID) : "";

  if (answered == kCalendarListDialog) {
    // An empty result neither accepts nor shows a message or question, which simply leaves the
    // user at the field.
    if (answer->Cancelled) return tessaly::entry::Result{};
    if (resume->Dialog != kCalendarListDialog) {
      return std::unexpected(foreignAnswer(kCalendarListDialog));
    }
    // The picked name replaces the typed one for the search below. A missing or null value becomes
    // an empty name.
    auto chosen = answer->Values.find("NAME");
    name = chosen == answer->Values.end() || chosen->second.IsNull() ? ""
                                                                     : chosen->second.String();
  }
  // Serves the typed and the picked name alike. It also runs before the symbol answer is handled,
  // so a calendar created by someone else in the meantime is accepted, not created again.
  for (const tessaly::dict::Choice& choice : known) {
    if (tessaly::unicode::EqualFold(choice.value, name)) return acceptName(choice.value);
  }

  if (answered == kCalendarListDialog) return refuse("That calendar is no longer available.");
  if (answered == kCalendarSymbolDialog) {
    // Cancelling the symbol dialog does not abandon the creation: it asks for the automatic
    // symbol, as the dialog's question says. The check of the dialog's name applies only to a
    // symbol that was entered.
    const bool automatic = answer->Cancelled;
    if (!automatic && resume->Dialog != kCalendarSymbolDialog) {
      return std::unexpected(foreignAnswer(kCalendarSymbolDialog));
    }
    std::string symbol;
    if (!automatic) {
      auto given = answer->Values.find("SYMBOL");
      if (given != answer->Values.end() && !given->second.IsNull()) symbol = given->second.String();
    }
    // This commits apart from the order being entered. A refusal, such as a conflict with another
    // user, is shown at the field instead of ending the step with an error.
    if (Status created = createCalendar(ctx, name, symbol, automatic, session); !created) {
      return refuse(created.error().message());
    }
    return acceptName(name);
  }
  if (answered == kCalendarMissingDecision) {
    if (cancelledAnswer(*answer)) return tessaly::entry::Result{};
    // The right is not asked again here; createCalendar checks it before it writes.
    if (answer->Button == "add") {
      return ask({.ID = std::string(kCalendarSymbolDialog),
                  .Title = "Define calendar " + name,
                  .Question = "Creating this calendar is immediate, even if you cancel the Order. "
                              "Escape assigns an automatic symbol.",
                  .Severity = tessaly::work::Severity::Info,
                  .Dialog = tessaly::work::DialogRef{.Name = std::string(kCalendarSymbolDialog),
                                                     .AcceptLabel = "Create calendar",
                                                     .CancelLabel = "Use automatic symbol"},
                  .Facts = facts});
    }
    // Has to come before the list question, which takes the first known name as its initial value.
    if (known.empty()) return refuse("No calendars are defined yet.");
    return ask({.ID = std::string(kCalendarListDialog),
                .Title = "Select a calendar",
                .Question = "Choose a calendar.",
                .Severity = tessaly::work::Severity::Info,
                .Dialog = tessaly::work::DialogRef{
                    .Name = std::string(kCalendarListDialog),
                    .Initial = tessaly::record::ValueMap{{"NAME", text(known.front().value)}}},
                .Facts = facts});
  }

  TY_ASSIGN_OR_RETURN(const bool may_add, mayAddCalendars(ctx, session));
  tessaly::work::Decision missing{
      .ID = std::string(kCalendarMissingDecision),
      .Title = "Calendar not found",
      .Question = fmt::format("Choose an existing calendar or define {}.", name),
      .Severity = tessaly::work::Severity::Info,
      .Buttons = {{.ID = "select", .Label = "Select from list"}, {.ID = "cancel", .Label = "Cancel"}},
      .Default = "select",
      .Cancel = "cancel",
      .Facts = facts};
  // Appended last, so the buttons read select, cancel, add for a user with the right, and select,
  // cancel for others.
  if (may_add) missing.Buttons.push_back({.ID = "add", .Label = "Add as new"});
  return ask(std::move(missing));
}

}  // namespace quillstone::tessalyqs
