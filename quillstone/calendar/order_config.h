// The calendar configuration in force for orders, bookings, the board and
// the reports, as the store holds it.
#ifndef QUILLSTONE_CALENDAR_ORDER_CONFIG_H_
#define QUILLSTONE_CALENDAR_ORDER_CONFIG_H_

#include <vector>

#include "quillstone/calendar/config.h"
#include "tessaly/base/context.h"
#include "tessaly/store/store.h"

namespace quillstone::calendar {

// The two report statements the configuration is read through:
// "qs.report.calendar" (the stored configuration's JSON) and
// "qs.report.importedSlots" (the hexadecimal bytes of the latest imported
// TIME_GRP.DBF and that import's report).
std::vector<tessaly::store::Statement> calendarReportStatements();

// The stored configuration when there is one (its JSON and Check errors
// are answered), else that of the latest imported TIME_GRP.DBF, else the
// defaults. Only the first row of each statement is read; a statement's
// error is answered with an empty configuration.
tessaly::Result<Config> orderCalendarConfig(const tessaly::Context& ctx,
                                            tessaly::store::Reader& reader);

// The first row of a statement run with `args`, none when it yields no
// row; errors of the run, of the cursor and of its closing are answered.
tessaly::Result<std::optional<std::vector<tessaly::value::Value>>> firstRow(
    const tessaly::Context& ctx, tessaly::store::Reader& reader, std::string_view name,
    const std::vector<tessaly::value::Value>& args = {});

}  // namespace quillstone::calendar

#endif  // QUILLSTONE_CALENDAR_ORDER_CONFIG_H_
