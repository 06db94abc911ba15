// Stock of an order's stocked service lines: the catalog item each line
// draws from, the reservation of the catalog records a save will change
// (in a workspace shared with other processes), and the movements that
// freeze, release, consume or reverse the lines' quantities on FROZEN or
// ON_HAND, each bound to its item, journaled as a stock event and audited
// as "inventory_" followed by the action.
//
// Runs in the caller's unit of work; keeps nothing.
#ifndef QUILLSTONE_TESSALYQS_POSTING_STOCK_MOVEMENT_H_
#define QUILLSTONE_TESSALYQS_POSTING_STOCK_MOVEMENT_H_

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "quillstone/store/record.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"
#include "tessaly/work/unit.h"

namespace quillstone::tessalyqs {

// "qs.stock.lines", "qs.stock.bound", "qs.stock.name", "qs.stock.bind" and
// "qs.stock.event", in that order.
std::vector<tessaly::store::Statement> inventoryStatements();

// The catalog item of the stocked line `line`: its binding, else (and
// first when `fresh`) the item of its stored pricing basis, else the first
// item of its trimmed I_NAME; none when nothing is found.
tessaly::Result<std::optional<std::int64_t>> stockCatalog(const tessaly::Context& ctx,
                                                          tessaly::store::Writer& writer,
                                                          bool fresh, const store::Record& line);

// Reserves every catalog record the draft's stocked lines will move, when
// `inventory` is set and the writer needs reservations.
tessaly::Status reserveStock(bool inventory, const tessaly::Context& ctx,
                             tessaly::store::Writer& writer, const tessaly::record::Draft& draft);

// Moves the stocked lines of the order `order` with `action` ("freeze",
// "release", "consume" or "reverse"). Without `inventory` the lines are
// only bound to their items.
tessaly::Status moveStock(bool inventory, const tessaly::Context& ctx, tessaly::work::Unit& unit,
                          const tessaly::record::ID& order, bool fresh, std::string_view action);

// Takes the stock of the order `order` as it was just written, each line
// on the item of its pricing basis: consumed when the order is posted,
// else frozen for as long as it stays open.
tessaly::Status holdWrittenStock(bool inventory, const tessaly::Context& ctx,
                                 tessaly::work::Unit& unit, const tessaly::record::ID& order);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_POSTING_STOCK_MOVEMENT_H_
