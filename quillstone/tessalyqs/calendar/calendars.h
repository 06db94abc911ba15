// Calendars as the order entry knows them: the canonical name over the
// legacy manifest, the known names, the automatic symbol drawn from the
// workspace's "Calendar" counter, the audit of calendar changes and the
// creation of a new calendar, committed at once in a transaction of its
// own whatever becomes of the order being entered.
//
// Stateless functions; any request task may call them.
#ifndef QUILLSTONE_TESSALYQS_CALENDAR_CALENDARS_H_
#define QUILLSTONE_TESSALYQS_CALENDAR_CALENDARS_H_

#include <string>
#include <string_view>
#include <vector>

#include "quillstone/tessalyqs/reference/forwarding_entry.h"
#include "tessaly/app/application.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/draft.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

// The four statements the calendar steps run: "qs.calendar.names",
// "qs.calendar.help", "qs.calendar.counter" and "qs.calendar.audit".
std::vector<tessaly::store::Statement> calendarStatements();

// The canonical calendar name (calendar::CalendarRouteName) over the
// legacy table manifest, whose load error comes back as it is.
tessaly::Result<std::string> calendarName(std::string_view name);

// The known calendar names, in the order "qs.calendar.names" gives them,
// each the value and label of its choice.
tessaly::Result<std::vector<tessaly::dict::Choice>> calendarNames(const tessaly::Context& ctx,
                                                                  tessaly::store::Reader& reader);

// Appends a calendar event: the session's user did `operation` on the
// record `id` (one part) of `table`, with `details` a JSON object text.
tessaly::Status calendarAudit(const tessaly::Context& ctx, tessaly::store::Writer& writer,
                              std::string_view table, const tessaly::record::ID& id,
                              const tessaly::app::Session& session, std::string_view operation,
                              std::string_view details);

// Draws the next automatic symbol from the "Calendar" counter (made on
// first use, so that a fresh workspace starts at "A"), stores the counter's
// new value and audits it. Two counters of that name are refused with
// "Multiple Calendar counters. Enter a symbol or review Number settings.".
tessaly::Result<std::string> calendarSymbol(const tessaly::Context& ctx,
                                            tessaly::store::Writer& writer,
                                            const tessaly::app::Session& session);

// Creates the calendar `name` with `symbol` (at most one character, empty
// for none) or, when `automatic`, with the next counter symbol, opened on
// the session's business date. It needs the right "add" on SCHEDULE
// ("engine: not allowed"). The duplicate check, the counter, the new
// SCHEDULE row and the audit run in one transaction of the session's
// tables: a name that is already known, in any case, is the conflict error,
// so of two users creating the same calendar the second finds it known.
tessaly::Status createCalendar(const tessaly::Context& ctx, std::string_view name,
                               std::string_view symbol, bool automatic,
                               const tessaly::app::Session& session);

// The dialogs the calendar name entry asks: the list of known calendars
// and the new calendar's symbol.
inline constexpr std::string_view kCalendarListDialog = "qs_calendar_list";
inline constexpr std::string_view kCalendarSymbolDialog = "qs_calendar_symbol";
// The question for a name that is not known.
inline constexpr std::string_view kCalendarMissingDecision = "qs.calendar.missing";

// The field entry of the list dialog: the default one, whose Prepare also
// offers the known names as the field's choices.
class calendarListEntry : public forwardingFieldEntry {
 public:
  explicit calendarListEntry(std::shared_ptr<const tessaly::app::FieldEntry> fallback = nullptr);

  tessaly::Result<tessaly::entry::Result> Prepare(const tessaly::Context& ctx,
                                                  const tessaly::app::Session& session,
                                                  tessaly::store::Reader* reader,
                                                  tessaly::record::Draft& draft,
                                                  const tessaly::entry::Eval& eval) const override;
};

// Adds the two calendar dialogs to the application, the list dialog with
// calendarListEntry as its hook value.
void declareCalendarDialogs(tessaly::app::Custom& application);

// The Valid step of an order's SCHEDULER for the text `input`: a known
// name (in any case) or a temporary route of the staged booking is taken
// as it is listed; another name asks whether to pick a known calendar or
// create this one (offered only with the right "add" on SCHEDULE), and the
// answers, tied to the name and the business date by their facts, lead to
// the list, to the creation, or back to the field. Name, symbol, right and
// store errors of a creation show at the field; reading errors are
// returned.
tessaly::Result<tessaly::entry::Result> validateCalendarName(const tessaly::Context& ctx,
                                                             const tessaly::app::Session& session,
                                                             tessaly::store::Reader& reader,
                                                             const tessaly::record::Draft& draft,
                                                             std::string_view input,
                                                             const tessaly::entry::Eval& eval);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_CALENDAR_CALENDARS_H_
