// A posted invoice changed by replacing it. Opening a posted order for
// entry may start the review: up to three questions the user must accept,
// after which the draft is a replacement draft, owes its whole total and
// may be edited. Saving it voids the stored invoice (journaled as a
// "replace" row) before anything of the draft is written, writes the
// draft as a new order that the initial posting posts, and links the
// "replace" row to it.
//
// Every step is tied to the invoice facts computed with the operation
// "replace": the facts accepted in the review stay in the draft, and the
// save goes ahead only when the facts computed again are the same, which
// stands in for a lock between review and save. Stateless.
#ifndef QUILLSTONE_TESSALYQS_POSTING_INVOICE_REPLACEMENT_H_
#define QUILLSTONE_TESSALYQS_POSTING_INVOICE_REPLACEMENT_H_

#include <optional>
#include <string>
#include <string_view>

#include "quillstone/orders/pricing.h"
#include "quillstone/store/record.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"
#include "tessaly/work/decision.h"
#include "tessaly/work/unit.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kInvoiceModifyDecision = "invoice_modify";
inline constexpr std::string_view kInvoiceModifyPaymentDecision = "invoice_modify_payment";
inline constexpr std::string_view kInvoiceModifyFutureDecision = "invoice_modify_future";

// The facts of replacing the draft's stored invoice, whether its work
// date is after the business date for a user whose profile tests dates,
// and the stored order.
struct replacementOpening {
  std::string Facts{};
  bool Future = false;
  store::Record Order{};
};

// Failures: "invalid record" (no stored order of one identity, no
// business date, an invoice the user may not void, or a balance without
// the right to invoice), the conflict error (the order or its live lines
// changed since the draft was opened), and the reads' errors.
tessaly::Result<replacementOpening> replacementFacts(const tessaly::Context& ctx,
                                                     tessaly::store::Reader& reader,
                                                     const tessaly::record::Draft& draft,
                                                     const tessaly::app::Session& session);

// The next question of the review, or none once every question is
// accepted, when the draft becomes a replacement draft. `answer` is the
// answer the entry carries, if any. A question declined is "work:
// cancelled", with the accepted questions forgotten.
tessaly::Result<std::optional<tessaly::work::Decision>> reviewReplacement(
    const tessaly::Context& ctx, tessaly::store::Reader& reader, tessaly::record::Draft& draft,
    const tessaly::work::Answer* answer, const tessaly::app::Session& session);

// The save's step before the write of a reviewed replacement draft: the
// retirement of the stored invoice, or the conflict error when the facts
// are no longer those reviewed.
tessaly::Result<tessaly::app::Replacement> replaceInvoice(const tessaly::Context& ctx,
                                                          tessaly::work::Unit& unit,
                                                          tessaly::record::Draft& draft,
                                                          bool inventory);

// The save's step after the new order `written` is written: the "replace"
// row linked to it, the calendar duration taken over, the stored rows
// cleared from the service lines and the audit entry. The conflict error
// when `written` is the stored order or no unlinked "replace" row of this
// operation is found.
tessaly::Status linkInvoiceReplacement(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                                       tessaly::record::Draft& draft,
                                       const tessaly::record::ID& written);

// The operation text of the unit: its journal key.
std::string replacementOperation(tessaly::work::Unit& unit);

// The net the job of the posted order `stored` was first posted at: the
// BASE_PRICE of the invoice its replacements go back to, each found by the
// journal row that names its replacement; `stored`'s own when it replaced
// none. Add-on sales are counted from it.
tessaly::Result<std::string> firstPostedNet(const tessaly::Context& ctx,
                                            tessaly::store::Reader& reader,
                                            const tessaly::record::Record& stored);

// The save's step for the technician rows of a replacement draft that
// its review did not judge at the job's `totals` (rows the form shows no
// GETs for, as the third to ninth): a rate row whose commission was the
// rate of the job's stored total follows the new total, and a row its
// add-on review did not settle is paid its extra percentage of what was
// added since the first posting, none once the additions are taken back.
// Rows the review judged keep what the user answered.
tessaly::Status settleReplacementTechnicians(const tessaly::Context& ctx,
                                             tessaly::store::Reader& reader,
                                             tessaly::record::Draft& draft,
                                             const orders::Totals& totals);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_POSTING_INVOICE_REPLACEMENT_H_
