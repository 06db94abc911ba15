// The commission review of the order header, bound to field entry: the
// source and agent commission rule asks its questions as framework
// decisions ("qs.order.compensation." + the question's code, pinned to its
// key), the answers are matched to the question pending and recorded for
// the rule, and the rule's memory stays in the draft's working memory
// "qs.order.compensation" between steps. An amount is asked for in the GET
// dialog "qs_compensation_amount" with its one field COMPENSATION.
//
// Everything runs inside one field-entry step of a held draft; nothing is
// kept outside the draft. Safe to call from any thread on distinct drafts.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_COMMISSION_REVIEW_H_
#define QUILLSTONE_TESSALYQS_ORDERS_COMMISSION_REVIEW_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/commission/review.h"
#include "quillstone/tessalyqs/reference/forwarding_entry.h"
#include "tessaly/app/hooks.h"
#include "tessaly/dict/dict.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/draft.h"
#include "tessaly/work/decision.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kOrderCompensationMemory = "qs.order.compensation";
inline constexpr std::string_view kCompensationDialog = "qs_compensation_amount";

// The review's memory in the draft, as JSON with the members "Values",
// "Approved", "Details" and "Pending". The three maps are present, even
// when empty, in every memory this binding writes.
struct orderCompensationMemory {
  // The commission fields and their hidden values as the caller's run
  // function loads and writes them, with the review memories of the rule.
  std::optional<commission::Values> Values = commission::Values{};
  std::optional<std::map<std::string, std::string>> Approved = std::map<std::string, std::string>{};
  std::optional<std::map<std::string, commission::Values>> Details =
      std::map<std::string, commission::Values>{};
  // The question last put to the user.
  std::optional<commission::Question> Pending{};

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<orderCompensationMemory> ReadJSON(
      const nlohmann::json& tree, std::string_view where = "orderCompensationMemory");
};

// The caller's party rule: loads the draft's commission values into the
// memory's Values, applies PartyCompensation and writes the values back
// into the draft; answers the reviewed amount and a question, if any.
using CommissionRun = std::function<tessaly::Result<commission::Reviewed>(
    const commission::Evaluation& eval, orderCompensationMemory& memory)>;

struct CommissionStep {
  commission::Exact Amount{};
  std::optional<tessaly::work::Decision> Decision{};
};

// A review question as a decision: `prefix` and the question's code,
// pinned to its key; its options as buttons, or the amount dialog for its
// one input COMPENSATION (any other inputs are "unsupported compensation
// question").
tessaly::Result<tessaly::work::Decision> CompensationDecision(std::string_view prefix,
                                                              const commission::Question& question);

// Gives every commission field of the entity its undo keys: the four
// hidden values of commission::UndoKeys, then "_INPUT_EDIT_" + the field,
// replacing the undo keys it had. Other fields are left alone.
void declareOrderCommissionUndo(tessaly::dict::Entity& entity);

// One review step of the field `eval` leaves: records an answer to the
// pending question, runs `run` and turns its question into a decision.
// `visit` and `calling_visit` are the caller's visit serials of the field
// and of the calling field; `target` is the amount field P + "_COM".
// `random` draws the review's call text (commission::SystemRandom when
// empty). The caller accepts the field only without a decision.
tessaly::Result<CommissionStep> reviewOrderCommission(
    tessaly::record::Draft& draft, const tessaly::entry::Eval& eval, std::int64_t visit,
    std::int64_t calling_visit, std::string_view target, const CommissionRun& run,
    commission::Random random = {});

// The field entry of the amount dialog: the framework's default field
// entry with a Valid of its own that checks the amount's scale and range.
class OrderCompensationDialogEntry : public forwardingFieldEntry {
 public:
  // `fallback` is the field entry whose operations this one carries.
  explicit OrderCompensationDialogEntry(
      std::shared_ptr<const tessaly::app::FieldEntry> fallback = nullptr);

  tessaly::Result<tessaly::entry::Result> Valid(const tessaly::Context& ctx,
                                                const tessaly::app::Session& session,
                                                tessaly::store::Reader* reader,
                                                tessaly::record::Draft& draft,
                                                const tessaly::entry::Eval& eval) const override;
};

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_COMMISSION_REVIEW_H_
