// The first posting of an order as an invoice, in the two halves of its
// save. Before the write the invoice decision the user reviewed is checked
// again, the plan (the invoice's header and an optional quick receipt) is
// made and numbered, the header goes into the draft and the plan into its
// working memory; every non-payment save is also stamped here with its
// receipt number, last date and time. After the write the quick receipt
// is written into the cash register and allocated, the customers'
// statistics are updated, the posting history gets its one row and the
// audit entry "post_invoice" is written.
//
// Both halves run inside the save's one unit of work; any error fails the
// whole save. Nothing is kept between calls.
#ifndef QUILLSTONE_TESSALYQS_POSTING_INVOICE_POSTING_H_
#define QUILLSTONE_TESSALYQS_POSTING_INVOICE_POSTING_H_

#include <cstdint>
#include <string_view>

#include "quillstone/orders/pricing.h"
#include "quillstone/store/invoice.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/engine/engine.h"
#include "tessaly/record/draft.h"
#include "tessaly/work/unit.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kInvoicePostStatement = "qs.invoice.post";
inline constexpr std::string_view kOrderCustomerLinksStatement = "qs.order.customers.links";
inline constexpr std::string_view kOrderDocumentReport = "ORDERS_DOCUMENT";

// The quick-receipt values the draft offers, by REGISTER field: the text
// of each receipt GET but the type, left out when it has none.
store::Values offeredReceipt(const tessaly::record::Draft& draft);

// The before-write half, with the totals of the save's own preview.
// Failures: "invalid record" (a stored order whose posted state does not
// fit the replacement state, a voided order, no business date, and the
// plan's own), the conflict error (the stored order changed, the reviewed
// dates, right or rights fingerprint no longer hold), the plan's
// validation errors, and the errors of numbering and typing.
tessaly::Status prepareInitialPosting(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                                      tessaly::record::Draft& draft,
                                      const orders::Totals& totals);

// The after-write half for the order written as `order`, with the plan
// prepared before the write. Failures: "invoice requires a saved site and
// billing customer", the conflict error for a deleted customer, the
// posting history's operation-reuse error, and the store's.
tessaly::Status writeInitialPosting(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                                    const tessaly::record::Draft& draft, std::int64_t order,
                                    const store::InitialInvoicePlan& plan);

// What a save does after the accounts of the order written as `order`
// are saved: the offer to print the order document, then, when the draft
// carries a staged plan, writeInitialPosting.
tessaly::Status finishInitialPosting(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                                     const tessaly::record::Draft& draft, std::int64_t order);

// The offer to print the order document after a save of `draft`.
tessaly::engine::ReportOffer orderPrintOffer(const tessaly::record::Draft& draft);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_POSTING_INVOICE_POSTING_H_
