// The questions of the generated job pay review as the user sees them:
// the answers recorded so far are replayed into pay choices, the next
// open question becomes an entry question, and once nothing is open the
// settled pay policy comes back.
//
// Pure functions; any thread may call them.
#ifndef QUILLSTONE_CONTRACTS_PAY_QUESTIONS_H_
#define QUILLSTONE_CONTRACTS_PAY_QUESTIONS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quillstone/contracts/assignments.h"
#include "quillstone/contracts/pay.h"
#include "quillstone/editor/contract_frequency.h"
#include "quillstone/entry/entry.h"
#include "tessaly/base/error.h"

namespace quillstone::contracts {

// The entered compensation of an excess question, in its Details.
inline constexpr std::string_view kPayCompensationInput = "COMPENSATION";

struct ContractPayStep {
  std::optional<ContractGeneratedPayPolicy> Policy{};
  std::optional<entry::Question> Question{};
  // The template row plus one of a row the user chose to review; else 0.
  std::int64_t ReviewRow = 0;
};

// The code of a pay question, "contract_pay_" with its instance, template
// row and kind.
std::string contractPayCode(const ContractGeneratedPayQuestion& question);

// Replays `answers` over `review`: a question answered for its current key
// settles its part of the row's choice, the first one not so answered is
// returned, and "review" at any question removes its answer and names the
// row. Answers that fit no question, and a review that never settles, are
// "invalid record"; the resolution's errors are returned.
tessaly::Result<ContractPayStep> ReviewContractPay(const contractAssignmentReview& review,
                                                   editor::ContractAnswers& answers);

// The same review walked once through the rows: each Advance goes on from
// the row the last one stopped at, so that answers given one at a time
// settle each row once rather than replaying every earlier row. Advance
// with the answers so far, one more answer each time, gives what
// ReviewContractPay gives with those answers. `review` must outlive the
// walk. One walk serves one thread.
class ContractPayWalk {
 public:
  explicit ContractPayWalk(const contractAssignmentReview& review) : review_(&review) {}

  tessaly::Result<ContractPayStep> Advance(editor::ContractAnswers& answers);

 private:
  const contractAssignmentReview* review_;
  std::vector<ContractGeneratedPayChoice> choices_{};
  std::size_t row_ = 0;      // the first row not yet settled
  std::size_t applied_ = 0;  // the answers applied so far
};

}  // namespace quillstone::contracts

#endif  // QUILLSTONE_CONTRACTS_PAY_QUESTIONS_H_
