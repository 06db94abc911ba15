// The pricing basis of the service lines beyond one edit: kept beside each
// saved order line, keyed by the line's record identity, and read back
// when the order is opened again. The form prepares each line's pricing
// memory from it (or infers one from the line's figures); the order save
// numbers the live lines before it writes them and stores the changed
// bases afterwards, in the same unit of work.
//
// Every function works on the draft or unit handed in and keeps nothing;
// any thread may call them on distinct drafts.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_SERVICE_BASIS_H_
#define QUILLSTONE_TESSALYQS_ORDERS_SERVICE_BASIS_H_

#include <optional>
#include <vector>

#include "quillstone/orders/pricing.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/draft.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"
#include "tessaly/work/unit.h"

namespace quillstone::tessalyqs {

// The stored basis of the line `line` (one part, else "service identity
// must have one part"); none when it has none. A stored text that does
// not decode or check, or a second row ("ambiguous service pricing
// basis"), fails.
tessaly::Result<std::optional<orders::Basis>> readServiceBasis(const tessaly::Context& ctx,
                                                               tessaly::store::Reader& reader,
                                                               const tessaly::record::ID& line);

// The basis of the line's pricing memory; "prepare the service pricing
// basis before Save: %w" when the line has none.
tessaly::Result<orders::Basis> serviceRowBasis(const tessaly::record::Line& line);

// Gives every live service line of an ORDERS or CONTRACT draft without a
// pricing memory its first one: the stored basis of an order line, else
// the basis inferred from the line's figures. A stored order changed
// since the draft was read is a version conflict.
tessaly::Status PrepareOrderServiceBases(const tessaly::Context& ctx,
                                         tessaly::store::Reader& reader,
                                         tessaly::record::Draft& draft);

// Numbers the live lines of an ORDERS draft from 0 in `qs_line_position`;
// at most 99, and each must carry a valid basis. Nothing changes on an
// error.
tessaly::Status PrepareOrderServicePositions(tessaly::record::Draft& draft);

// After the order `order` was written in `unit`: matches its saved lines
// with the draft's live lines by position and stores each basis that is
// new or changed, with the right to add or edit OR_LINES.
tessaly::Status WriteOrderServiceBases(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                                       const tessaly::record::Draft& draft,
                                       const tessaly::record::ID& order);

// The three statements of the stored bases with their SQLite texts.
std::vector<tessaly::store::Statement> ServiceBasisStatements();

// Migration 5 of SQL storage: the stored bases move into
// qs_ty_service_basis and every one must decode.
tessaly::store::Migration ServiceBasisMigration();

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_SERVICE_BASIS_H_
