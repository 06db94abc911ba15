// The copy of a customer's earlier job into a new order: its service lines
// become the new job's lines, its scheduler and comments and the
// customer's source and agent are proposed, and its stored figures stay in
// force as a calculation in mode "history" until the lines change.
//
// Works on the draft handed in; touches no store.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_HISTORY_COPY_H_
#define QUILLSTONE_TESSALYQS_ORDERS_HISTORY_COPY_H_

#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/orders/customer_reads.h"
#include "tessaly/base/error.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/draft.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {

// Installs `history` on the new order `draft`: its stored lines are marked
// for removal, unsaved ones dropped, and the job's lines (or one blank line)
// follow, dated `business_date`. Answers the header patch; on an error the
// draft is left as it was.
tessaly::Result<tessaly::entry::Result> InstallCustomerOrderHistory(
    tessaly::record::Draft* draft, const schema::Table& orders, const schema::Table& lines,
    const CustomerOrderHistory& history, const tessaly::value::Value& business_date);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_HISTORY_COPY_H_
