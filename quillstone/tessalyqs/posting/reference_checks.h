// The save-time checks of the records an order's draft captured during
// entry: the source and agent named on the header, the source and agent
// the stored order had when it was opened, the technicians of its rows, and
// the cash-register receipt linked to the order when it was opened. Each
// is read again just before the write; one that changed meanwhile fails
// the save with the conflict error, so no order is written with a stale
// name or receipt.
//
// Both checks only read, through the reader handed in (the unit's writer).
#ifndef QUILLSTONE_TESSALYQS_POSTING_REFERENCE_CHECKS_H_
#define QUILLSTONE_TESSALYQS_POSTING_REFERENCE_CHECKS_H_

#include <string_view>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

// Checks the party references of an ORDERS or CONTRACT draft.
tessaly::Status ValidateOrderSaveReferences(const tessaly::Context& ctx,
                                            tessaly::store::Reader& reader,
                                            const tessaly::record::Draft& draft);

// Checks the draft's opening receipt against the receipt linked to the
// stored order now; a new order, or a posted invoice being replaced
// (`replacing`), must carry none.
tessaly::Status ValidateOrderOpeningReceipt(const tessaly::Context& ctx,
                                            tessaly::store::Reader& reader,
                                            const tessaly::record::Draft& draft, bool replacing);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_POSTING_REFERENCE_CHECKS_H_
