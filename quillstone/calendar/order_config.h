// The calendar configuration in force for orders, bookings, the board and
// the reports, as the store holds it.
#ifndef QUILLSTONE_CALENDAR_ORDER_CONFIG_H_
#define QUILLSTONE_CALENDAR_ORDER_CONFIG_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/calendar/config.h"
#include "tessaly/base/context.h"
#include "tessaly/store/store.h"

namespace quillstone::calendar {

// The stored configuration when there is one (its JSON and Check errors
// are answered), else that of the latest imported TIME_GRP.DBF, else the
// defaults; read through the report statements "qs.report.calendar" (the
// stored configuration's JSON) and "qs.report.importedSlots" (the
// hexadecimal bytes of the latest imported TIME_GRP.DBF and that import's
// report), which the reports declare. Only the first row of each
// statement is read; a statement's error is answered with an empty
// configuration.
tessaly::Result<Config> orderCalendarConfig(const tessaly::Context& ctx,
                                            tessaly::store::Reader& reader);

using Row = std::vector<tessaly::value::Value>;

// The bytes a hexadecimal text (digits of either case) spells; `invalid`
// for an odd length or any other character.
tessaly::Result<std::string> HexBytes(std::string_view text, const tessaly::ErrorKind& invalid);

// Runs a statement once with `args` and hands each row to `fold` until it
// fails; the errors of `fold`, of the run, of the cursor and of its closing
// are answered, in that order.
tessaly::Status forEachRow(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                           std::string_view name, const Row& args,
                           const std::function<tessaly::Status(const Row&)>& fold);

// The first row of a statement, none when it yields no row.
tessaly::Result<std::optional<Row>> firstRow(const tessaly::Context& ctx,
                                             tessaly::store::Reader& reader, std::string_view name,
                                             const Row& args = {});

// The text of a row's column; empty for a null or missing one.
std::string rowText(const Row& row, std::size_t column);

}  // namespace quillstone::calendar

#endif  // QUILLSTONE_CALENDAR_ORDER_CONFIG_H_
