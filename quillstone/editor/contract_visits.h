// The confirmation of a contract's planned visits: one question per planned
// day, for the visit's date and the services done on it, until every day is
// settled or the user accepts the rest as planned; the answers give the
// generation choices of the contract's jobs.
//
// Pure functions over text values; any thread may call them.
#ifndef QUILLSTONE_EDITOR_CONTRACT_VISITS_H_
#define QUILLSTONE_EDITOR_CONTRACT_VISITS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/editor/contract_frequency.h"
#include "quillstone/entry/entry.h"
#include "quillstone/recurrence/recurrence.h"
#include "quillstone/store/contract_plan.h"
#include "quillstone/store/record.h"
#include "tessaly/base/error.h"

namespace quillstone::editor {

// The choices, or the next day's question.
struct ContractDatesReview {
  store::contractGenerationChoices Choices{};
  std::optional<entry::Question> Question{};
};

// "invalid record" unless every planned date reads, every day's lines are
// distinct line numbers of the `lines` service lines and every warning
// names one of them.
tessaly::Status validateContractDates(const std::vector<contracts::ServiceDay>& days,
                                      const std::vector<contracts::Warning>& warnings,
                                      std::size_t lines);

// The walk over the planned days, settling each answered day in plan
// order. It remembers how far it went, so that walking on after one more
// answer costs one day, not every day again; the answers of the days it
// settled must not change meanwhile.
class ContractDateWalk {
 public:
  // A walk of the plan `days` for `services` (the contract's service lines
  // in line order), checked with validateContractDates.
  static tessaly::Result<ContractDateWalk> Start(std::string_view identity,
                                                 const std::vector<store::Values>& services,
                                                 bool monthly,
                                                 const std::vector<std::string>& billing_dates,
                                                 const std::vector<contracts::ServiceDay>& days,
                                                 const std::vector<contracts::Warning>& warnings);

  // Walks on from the first day not yet settled: the question of the first
  // day without an answer of this identity, or, with every day settled,
  // the choices. A day whose recorded date does not read loses its
  // approval in `answers` and is asked again with "Choose a service date.".
  // `days` must be the plan the walk was started with.
  tessaly::Result<ContractDatesReview> Advance(const std::vector<contracts::ServiceDay>& days,
                                               ContractAnswers& answers);

 private:
  std::string identity_{};
  std::vector<std::string> labels_{};  // per service line: "AREA, I_NAME"
  store::contractGenerationChoices choices_{};
  std::size_t next_ = 0;  // the first day not settled
  bool all_ = false;      // "OK ALL" was chosen: later days as planned
};

// The review from the first day: the next question of the walk, or the
// choices when every planned day is settled.
tessaly::Result<ContractDatesReview> ReviewContractDates(
    std::string_view identity, const std::vector<store::Values>& services, bool monthly,
    const std::vector<std::string>& billing_dates, const std::vector<contracts::ServiceDay>& days,
    const std::vector<contracts::Warning>& warnings, ContractAnswers& answers);

}  // namespace quillstone::editor

#endif  // QUILLSTONE_EDITOR_CONTRACT_VISITS_H_
