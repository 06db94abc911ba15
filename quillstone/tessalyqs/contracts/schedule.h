// The schedule review of a contract save: the duration question, then one
// frequency question per service line that needs one, and, with every line
// answered, the contract window and the service days. Between questions
// the review keeps its state in the draft's working memory under
// "qs.contract.schedule".
#ifndef QUILLSTONE_TESSALYQS_CONTRACTS_SCHEDULE_H_
#define QUILLSTONE_TESSALYQS_CONTRACTS_SCHEDULE_H_

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/editor/contract_frequency.h"
#include "quillstone/editor/contract_window.h"
#include "quillstone/entry/entry.h"
#include "quillstone/store/record.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/dict/dict.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/draft.h"
#include "tessaly/work/decision.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kContractScheduleMemory = "qs.contract.schedule";

// "qs_days_1", "qs_days_3", "qs_days_5", "qs_days_2", "qs_dates_1" and
// "qs_dates_2", in that order.
std::vector<tessaly::dict::Dialog> frequencyDialogs();

// The decision that puts a frequency question to the user: a dialog for a
// question with inputs, one "OK" button for the invalid-frequency notice.
// A text that cannot become its input's value is the value error.
tessaly::Result<tessaly::work::Decision> frequencyDecision(const entry::Question& question);

// The review state between questions.
struct contractSchedule {
  std::string Facts{};
  editor::contractResolvedWindow Window{};
  editor::ContractAnswers Answers{};

  // Records the resumed answer to `question`, the question the review put
  // last. An answer to another question, of other facts or from another
  // dialog is the conflict error; values missing or of another kind are
  // "invalid record". A cancelled dialog counts with the values it held.
  tessaly::Status answer(const std::optional<entry::Question>& question,
                         const tessaly::entry::Eval& eval);

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<contractSchedule> ReadJSON(const nlohmann::json& tree,
                                                    std::string_view where = "Schedule");
};

// The JSON state a contract review keeps in the working memory `key` from
// one question to the next, stored with putWorkingJSON. Reading it back, a
// state that is missing, unreadable or without both answer maps is the
// conflict error; forgetting it is no error when there is none.
tessaly::Result<nlohmann::json> reviewMemory(const tessaly::record::Draft& draft,
                                             std::string_view key);
void forgetReviewMemory(tessaly::record::Draft& draft, std::string_view key);

// The fingerprint of the contract as it stands (its stored record, header
// and live service lines) and those service lines.
struct contractScheduleInput {
  std::string Fingerprint{};
  std::vector<store::Values> Services{};
};
tessaly::Result<contractScheduleInput> contractScheduleInputs(const tessaly::record::Draft& draft);

// The schedule review's outcome: a decision to ask, or, with none, the
// final window and recurrence.
struct contractScheduleReview {
  editor::contractResolvedWindow Window{};
  editor::ContractRecurrence Recurrence{};
  std::optional<tessaly::work::Decision> Decision{};
};

// One step of the schedule review of a CONTRACT draft: without a resumed
// answer, or with the duration dialog's, it starts over; any other answer
// continues from the state in working memory, which must be there and of
// the contract as it stands (else the conflict error).
tessaly::Result<contractScheduleReview> reviewContractSchedule(tessaly::record::Draft& draft,
                                                               const tessaly::entry::Eval& eval);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_CONTRACTS_SCHEDULE_H_
