// The contract's duration and billing question, which opens every contract
// save's schedule review: the dialog "qs_contract_duration", its entry
// hooks and the review step that asks it and turns the answer into the
// contract window.
#ifndef QUILLSTONE_TESSALYQS_CONTRACTS_DURATION_H_
#define QUILLSTONE_TESSALYQS_CONTRACTS_DURATION_H_

#include <memory>
#include <optional>
#include <string_view>

#include "quillstone/editor/contract_window.h"
#include "quillstone/tessalyqs/reference/forwarding_entry.h"
#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/entry/model.h"
#include "tessaly/value/value.h"
#include "tessaly/work/decision.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kContractDurationDialog = "qs_contract_duration";

// "Please specify Contract duration": MONTHS, MONTHLY, FIRST_BILL_DATE,
// BILL_FREQUENCY and INSTALLMENTS in one group "Duration and billing".
tessaly::dict::Dialog contractDurationDialog();

// The dialog's entry: the billing fields open only with monthly billing,
// a changed duration is shown again as the installments at once (never
// behind the user's back when a field is reached), and the counts must
// fit their fields. Everything else is the fallback's, by default the
// framework's own field entry.
class contractDurationEntry : public forwardingFieldEntry {
 public:
  explicit contractDurationEntry(
      std::shared_ptr<const tessaly::app::FieldEntry> fallback = nullptr);

  tessaly::Result<tessaly::entry::Result> Prepare(const tessaly::Context& ctx,
                                                  const tessaly::app::Session& session,
                                                  tessaly::store::Reader* reader,
                                                  tessaly::record::Draft& draft,
                                                  const tessaly::entry::Eval& eval) const override;
  tessaly::Result<bool> When(const tessaly::Context& ctx, const tessaly::app::Session& session,
                             tessaly::record::Draft& draft,
                             const tessaly::entry::Eval& eval) const override;
  tessaly::Result<tessaly::entry::Result> Valid(const tessaly::Context& ctx,
                                                const tessaly::app::Session& session,
                                                tessaly::store::Reader* reader,
                                                tessaly::record::Draft& draft,
                                                const tessaly::entry::Eval& eval) const override;
};

// The window, or the question to ask for it.
struct contractDurationReview {
  editor::contractResolvedWindow Window{};
  std::optional<tessaly::work::Decision> Decision{};
};

// With no answer resumed, the duration question for a contract starting on
// `first` (a date value), pinned to `fingerprint`; with the answer, the
// window it gives. A first date that is not a date, and answer values
// missing or of another kind, are "invalid record"; an answer to another
// question or of other facts is the conflict error.
tessaly::Result<contractDurationReview> reviewContractDuration(const tessaly::value::Value& first,
                                                               std::string_view fingerprint,
                                                               const tessaly::entry::Eval& eval);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_CONTRACTS_DURATION_H_
