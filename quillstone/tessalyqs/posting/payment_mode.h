// A payment taken on a posted invoice from the order form. Opening such an
// invoice asks whether to apply a payment; "Apply payment" puts the form
// into payment mode, where only the quick-receipt GETs can be entered, and
// the save then records the payment instead of the ordinary save steps: a
// REGISTER receipt paying interest first, then principal, with its share
// of each tax, the order's balance, the allocation, the payment history
// and the audit entry "post_invoice_payment".
//
// The payment facts (who, which order at which version, the invoice
// rights, the technician rows) stand in for locks between the question and
// the save: the save acts only when they are computed again unchanged.
// Stateless; every function works on the draft and reader or unit given.
#ifndef QUILLSTONE_TESSALYQS_POSTING_PAYMENT_MODE_H_
#define QUILLSTONE_TESSALYQS_POSTING_PAYMENT_MODE_H_

#include <optional>
#include <string>
#include <string_view>

#include "quillstone/store/record.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"
#include "tessaly/work/decision.h"
#include "tessaly/work/unit.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kPaymentReceiptMemory = "qs.payment.receipt";
inline constexpr std::string_view kPaymentRecordStatement = "qs.payment.record";
inline constexpr std::string_view kApplyPaymentDecision = "apply_payment";

// The payment facts of an order and the order as the product's record.
struct paymentOpening {
  std::string Facts{};
  store::Record Order{};
};

// The facts of paying the stored order `base` for the session's user.
// Failures: "invalid record" (not an ORDERS record of one identity, not
// payable, nothing owed), the conflict error (the order changed since
// `base` was read), and the reads' errors.
tessaly::Result<paymentOpening> paymentFacts(const tessaly::Context& ctx,
                                             tessaly::store::Reader& reader,
                                             const tessaly::record::Record* base,
                                             const tessaly::app::Session& session);

// Enters payment mode with `facts`: a blank quick receipt dated the
// invoice's due date.
tessaly::Status initializePayment(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                  tessaly::record::Draft& draft, std::string_view facts,
                                  const tessaly::app::Session& session);

// Whether `field` can be entered in payment mode.
tessaly::Result<bool> paymentWhen(const tessaly::record::Draft& draft, std::string_view field);

// The opening of a posted invoice for editing: the question
// "apply_payment", or none once the payment is started. An invoice that
// owes nothing, an answer to another question, and the answer "No —
// modify invoice" go to the review of a replacement invoice, whose
// question or end is given. A cancellation is "work: cancelled".
tessaly::Result<std::optional<tessaly::work::Decision>> openInvoice(
    const tessaly::Context& ctx, tessaly::store::Reader& reader, tessaly::record::Draft& draft,
    const tessaly::app::Session& session, const tessaly::entry::Eval& eval);

// The whole before-write step of a save in payment mode: checks the facts
// again, resets the order to its stored values, inserts the receipt and
// patches the order's balance with the allocation made.
tessaly::Status preparePayment(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                               tessaly::record::Draft& draft);

// The whole after-write step of a save in payment mode: the payment
// history row and the audit entry.
tessaly::Status recordPayment(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                              const tessaly::record::Draft& draft,
                              const tessaly::record::ID& written);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_POSTING_PAYMENT_MODE_H_
