// The posting of a new cash-register receipt at its save: before the
// REGISTER record is written, the receipt is planned again against the
// customer's documents as they stand inside the save's transaction (a
// change since the review refuses it), each paid order is reserved and the
// receipt is numbered; after it is written, every paid order is updated
// and each allocation recorded. Also the declaration that makes REGISTER
// the editable cash register with its hooks, dialogs, statements and the
// allocation table of the SQL store.
//
// Everything runs inside the caller's unit of work; a failure anywhere
// leaves the whole save uncommitted. Nothing is kept between saves.
#ifndef QUILLSTONE_TESSALYQS_POSTING_RECEIPT_POSTING_H_
#define QUILLSTONE_TESSALYQS_POSTING_RECEIPT_POSTING_H_

#include <cstdint>
#include <string_view>

#include "quillstone/store/receipt_plan.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/time.h"
#include "tessaly/definition.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

// The working key of the plan between the two save hooks, a bytes value
// holding its JSON.
inline constexpr std::string_view kRegisterPostKey = "qs.register.post";

// A receipt ready to be written: its typed REGISTER values, numbered and
// posted, and its plan.
struct preparedReceipt {
  tessaly::record::ValueMap Values{};
  store::ReceiptPlan Plan{};
};

// Plans the receipt of `policy` for `user` at the business date `today`
// against the context read again through `writer`, reserves every order
// it pays and takes its number. The plan's refusals pass on.
tessaly::Result<preparedReceipt> prepareReceipt(const tessaly::Context& ctx,
                                                tessaly::store::Writer& writer,
                                                std::string_view user, std::string_view today,
                                                const store::ReceiptDraftPolicy& policy);

// Updates each order the plan pays and records each allocation of the
// receipt written as `receipt` with the number `receipt_no`. A changed
// order, or an allocation that is not recorded, is store::ErrConflict.
tessaly::Status postReceipt(const tessaly::Context& ctx, tessaly::store::Writer& writer,
                            const store::ReceiptPlan& plan, std::int64_t receipt,
                            std::string_view receipt_no);

// The schema change "QS receipt allocations" (version 18) of the SQL
// store: the allocation table, filled from the earlier store's, and the
// indexes of the ORDERS keys of the jobs Help list.
tessaly::Result<tessaly::store::Migration> receiptAllocationMigration(
    const tessaly::dict::Entity& orders);

// Makes the REGISTER entity of `definition` (declared by registerFile) the
// editable cash register: every field bound to the receipt entry, the
// customer and job Help lists with the two ORDERS keys they need, the
// hooks of the file with the receipt marks as its edit guard, the
// receipt dialogs, the register statements and the allocation migration.
// The definition's application must be an app::Custom. `clock` is the
// receipt entry's.
tessaly::Status declareRegister(tessaly::Definition& definition,
                                const tessaly::Clock* clock = &tessaly::SystemClock());

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_POSTING_RECEIPT_POSTING_H_
