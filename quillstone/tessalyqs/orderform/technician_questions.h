// The technician rule's questions as the form asks them: a decision with
// buttons, or one of the two compensation dialogs for a question with
// inputs; and the bonus the add-on sales compensation dialog proposes.
//
// Pure functions; any thread may call them.
#ifndef QUILLSTONE_TESSALYQS_ORDERFORM_TECHNICIAN_QUESTIONS_H_
#define QUILLSTONE_TESSALYQS_ORDERFORM_TECHNICIAN_QUESTIONS_H_

#include <string_view>

#include "quillstone/entry/entry.h"
#include "quillstone/tessalyqs/reference/forwarding_entry.h"
#include "tessaly/base/error.h"
#include "tessaly/value/value.h"
#include "tessaly/work/decision.h"

namespace quillstone::tessalyqs {

// "qs.order.technician." and the question's code, pinned to its key: its
// dialog for a question with inputs, else its options as buttons (Yes and
// No, "no" by default and on cancel, when it has none).
tessaly::Result<tessaly::work::Decision> technicianWorkDecision(const entry::Question& question);

// "qs_compensation_amount" for the one input COMPENSATION,
// "qs_technician_addon" for SALES, RATE and BONUS, opened with the inputs'
// values at two decimals; any other inputs are "unknown technician
// GetBox".
tessaly::Result<tessaly::work::DialogRef> technicianQuestionDialog(const entry::Question& question);

// SALES x RATE / 100 at two decimals, half away from zero; an unreadable
// figure counts as 0.
tessaly::Result<tessaly::value::Value> technicianAddonBonus(std::string_view sales,
                                                            std::string_view rate);

// The field entry of the add-on sales compensation dialog: arriving at
// BONUS proposes SALES x RATE / 100, and leaving a field refuses an amount
// beyond it (99.99 for RATE, 99,999.99 for SALES and BONUS) with "Amount
// exceeds the field limit."; everything else is the wrapped entry's.
class OrderTechnicianAddonEntry final : public forwardingFieldEntry {
 public:
  using forwardingFieldEntry::forwardingFieldEntry;

  tessaly::Result<tessaly::entry::Result> Prepare(const tessaly::Context& ctx,
                                                  const tessaly::app::Session& session,
                                                  tessaly::store::Reader* reader,
                                                  tessaly::record::Draft& draft,
                                                  const tessaly::entry::Eval& eval) const override;
  tessaly::Result<tessaly::entry::Result> Valid(const tessaly::Context& ctx,
                                                const tessaly::app::Session& session,
                                                tessaly::store::Reader* reader,
                                                tessaly::record::Draft& draft,
                                                const tessaly::entry::Eval& eval) const override;
};

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERFORM_TECHNICIAN_QUESTIONS_H_
