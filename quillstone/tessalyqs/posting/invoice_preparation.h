// Whether an order may be, and is to be, invoiced.
//
// ReadOrderFinanceContext reads the signed-in user's invoice rights and
// default company from the legacy preferences profile and seals them with
// a fingerprint; every step that posts, pays, voids or replaces an invoice
// reads it. prepareOrderInvoice is the invoice step of order entry at
// SOURCE: it may ask "Mark this job as invoiced?", gives POSTED, BALANCE
// and DUE_DATE, and leaves in the draft's working memory what was
// reviewed, which the save checks before the invoice is posted.
//
// Both run in the caller's request on its reader; only the draft given is
// changed.
#ifndef QUILLSTONE_TESSALYQS_POSTING_INVOICE_PREPARATION_H_
#define QUILLSTONE_TESSALYQS_POSTING_INVOICE_PREPARATION_H_

#include <memory>
#include <string_view>

#include "quillstone/store/invoice.h"
#include "quillstone/tessalyqs/orders/header_services.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kInvoiceChoiceDecision = "qs.order.invoice.choice";
inline constexpr std::string_view kInvoiceVisitMemory = "qs.order.invoice.visit";
inline constexpr std::string_view kInvoiceApprovalMemory = "qs.order.invoice.approval";
inline constexpr std::string_view kInvoiceContextMemory = "qs.order.invoice.context";
inline constexpr std::string_view kInvoiceReviewedDatesMemory = "qs.invoice.reviewed_dates";
inline constexpr std::string_view kInvoiceReviewedTotalMemory = "qs.invoice.reviewed_total";

// The user's invoice rights, with a supervisor's added. Failures: "Order
// financial preferences changed during load", a right that is not a bool,
// and the profile lookup's and reads' errors.
tessaly::Result<store::OrderFinanceContext> ReadOrderFinanceContext(
    const tessaly::Context& ctx, tessaly::store::Reader& reader,
    const tessaly::app::Session& session, bool tutorial);

// The finance context as the order header reads it when a job is closed:
// the TEST_DATE right of the signed-in user's preferences.
std::shared_ptr<const OrderFinanceReader> NewOrderFinanceReader();

// Where the invoice step runs: `Form` is the 1-based place of the session's
// form among the order forms (4 is the closing form; 0 counts as 1).
struct OrderInvoiceMode {
  int Form = 0;
  bool Replacing = false;  // the draft replaces a posted invoice
  bool Tutorial = false;
};

// The invoice step on arrival at SOURCE of an ORDERS draft, for the
// preview's `total` text: the question "qs.order.invoice.choice", or the
// BALANCE field's refusal as a message, or an accepting result whose patch
// holds exactly POSTED, BALANCE and DUE_DATE. Failures: "invoice
// preparation requires Order SOURCE and a business date", "invalid invoice
// choice", money and read errors.
tessaly::Result<tessaly::entry::Result> prepareOrderInvoice(
    const tessaly::Context& ctx, const tessaly::app::Session& session,
    tessaly::store::Reader& reader, tessaly::record::Draft& draft, const tessaly::entry::Eval& eval,
    std::string_view total, const OrderInvoiceMode& mode);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_POSTING_INVOICE_PREPARATION_H_
