// The visit-date review of a contract save: after the schedule review has
// given the contract window and the service days, the user confirms each
// planned day's date and services in the dialog "qs_contract_date", one
// day at a time, or accepts the rest as planned with "OK ALL". The result
// is the generation choices the contract's jobs are planned from. Between
// questions the review keeps its state in the draft's working memory under
// "qs.contract.dates".
#ifndef QUILLSTONE_TESSALYQS_CONTRACTS_VISIT_DATES_H_
#define QUILLSTONE_TESSALYQS_CONTRACTS_VISIT_DATES_H_

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "quillstone/editor/contract_frequency.h"
#include "quillstone/editor/contract_visits.h"
#include "quillstone/editor/contract_window.h"
#include "quillstone/entry/entry.h"
#include "quillstone/store/contract_plan.h"
#include "quillstone/tessalyqs/contracts/schedule.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/dict/dict.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/draft.h"
#include "tessaly/work/decision.h"
#include "tessaly/work/unit.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kContractDateDialog = "qs_contract_date";
inline constexpr std::string_view kContractDatesMemory = "qs.contract.dates";

// "Please confirm Dates and Services": DATE, then SERVICE_001 to
// SERVICE_099, one per service line a contract can have.
tessaly::dict::Dialog contractVisitDialog();

// The decision that asks a day's question in the date dialog, showing only
// the question's inputs, with "OK" to accept and "OK ALL" to cancel. An
// input value that does not read as its kind is the value error.
tessaly::Result<tessaly::work::Decision> contractDateGetList(const entry::Question& question);

// The review state between questions.
struct contractDateReview {
  std::string Identity{};
  editor::contractResolvedWindow Window{};
  editor::ContractRecurrence Recurrence{};
  editor::ContractAnswers Answers{};

  // One step: records the resumed answer, when there is one, to the day
  // being asked and walks on to the next question or, with every day
  // settled, the choices. A contract changed since the review began, or an
  // answer to another question, is the conflict error.
  tessaly::Result<editor::ContractDatesReview> step(const tessaly::record::Draft& draft,
                                                    const tessaly::entry::Eval& eval);
  // The same with the contract's schedule inputs already taken.
  tessaly::Result<editor::ContractDatesReview> step(const contractScheduleInput& inputs,
                                                    const tessaly::entry::Eval& eval);

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<contractDateReview> ReadJSON(const nlohmann::json& tree,
                                                      std::string_view where = "Review");

 private:
  // The walk so far, kept while the same review steps on, so that a step
  // goes on from the day it asked instead of walking every day again.
  // Never serialised: a review read back walks from the first day.
  std::optional<editor::ContractDateWalk> walk_{};
};

// A new review of `window` and `recurrence`: its identity is the digest of
// the two, its answers empty. A recurrence without identity or whose plan
// still has warnings is "invalid record".
tessaly::Result<contractDateReview> newContractDateReview(
    const editor::contractResolvedWindow& window, const editor::ContractRecurrence& recurrence);

// The review's outcome: a decision to ask, or, with none, the choices.
struct contractVisitsReview {
  store::contractGenerationChoices Choices{};
  std::optional<tessaly::work::Decision> Decision{};
};

// One call of the review of a CONTRACT draft: an answer from the date
// dialog goes on with the state in working memory; anything else runs the
// schedule review first, whose questions come back as they are, and starts
// the date review once it is complete.
tessaly::Result<contractVisitsReview> reviewContractVisits(tessaly::record::Draft& draft,
                                                           const tessaly::entry::Eval& eval);

// Puts the questions of a contract review through a save's unit one at a
// time. The recorded answer of a question is the one the user gave last,
// so a question asked again because its answer was refused would get the
// same answer back from Require: the run stops with work::DecisionRequired
// of its own instead, and the user's new answer takes the old one's place.
class contractReviewQuestions {
 public:
  contractReviewQuestions(const tessaly::Context& ctx, tessaly::work::Unit& unit);

  // The evaluation that resumes the review with the answer: from the
  // dialog the decision opened, with the values it held when it was left
  // (as it opened when the answer echoes none). Require's error as it is.
  tessaly::Result<tessaly::entry::Eval> ask(const tessaly::work::Decision& decision);

 private:
  const tessaly::Context& ctx_;
  tessaly::work::Unit& unit_;
  std::string answered_{};
};

// The whole review inside a save's unit: every question goes through
// `unit`'s Require and the review is resumed with its answer until the
// choices are settled. The schedule inputs are taken and the plan is made
// once for the run. An unanswered question ends the run with Require's
// error, unchanged; a question asked again because its answer was refused
// ends it with work::DecisionRequired of its own.
tessaly::Result<store::contractGenerationChoices> requireContractVisits(
    const tessaly::Context& ctx, tessaly::work::Unit& unit, tessaly::record::Draft& draft);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_CONTRACTS_VISIT_DATES_H_
