// The changes a user makes from the calendar window besides moving jobs:
// the display view of the time grid, the routes (crews) and the calendar
// definitions of the classic calendar. Each runs in a transaction of its
// own, committed at once whatever becomes of an order open in entry.
//
// Stateless; any request task may call them.
#ifndef QUILLSTONE_TESSALYQS_CALENDAR_BOARD_ACTIONS_H_
#define QUILLSTONE_TESSALYQS_CALENDAR_BOARD_ACTIONS_H_

#include <string>
#include <vector>

#include "quillstone/tessalyqs/calendar/window.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

// The calendar definitions the classic window lists, by calendar name.
tessaly::Result<std::vector<calendarRow>> definitionRows(const tessaly::Context& ctx,
                                                         tessaly::store::Reader& reader);

// Runs the request's action ("view", "route", "temporary" or "remove") and
// gives the name it answers. Rights refusals are the engine's not-allowed
// error; an action of the other mode, an unknown one and an unconfirmed
// removal are invalid records; a view or calendar row changed meanwhile
// is the conflict error.
tessaly::Result<std::string> calendarOperation(const tessaly::Context& ctx,
                                               const tessaly::app::Session& session,
                                               const calendarRequest& request);

// The load operation's answer to an action: {"name": ...}, or
// {"problem": ...} for what the user can mend (a changed calendar, an
// invalid record); other errors are returned.
tessaly::Result<std::string> calendarChange(const tessaly::Context& ctx,
                                            const tessaly::app::Session& session,
                                            const calendarRequest& request);

// The single-member answer {"<member>": text}.
std::string calendarAnswer(std::string_view member, std::string_view text);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_CALENDAR_BOARD_ACTIONS_H_
