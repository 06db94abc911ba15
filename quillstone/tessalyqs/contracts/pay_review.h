// The pay of the contract's technicians on the generated jobs, inside a
// contract save: its questions asked one at a time as decisions of the
// unit of work, the answers so far kept in the contract draft's working
// memory between them, and the jobs the save writes with the technician
// rows of the settled pay policy.
//
// Runs on the save's request task; writes nothing but the draft's working
// memory.
#ifndef QUILLSTONE_TESSALYQS_CONTRACTS_PAY_REVIEW_H_
#define QUILLSTONE_TESSALYQS_CONTRACTS_PAY_REVIEW_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/contracts/assignments.h"
#include "quillstone/contracts/pay.h"
#include "quillstone/editor/contract_frequency.h"
#include "quillstone/editor/technician.h"
#include "quillstone/store/contract_plan.h"
#include "quillstone/tessalyqs/contracts/generated_jobs.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/draft.h"
#include "tessaly/work/unit.h"

namespace quillstone::tessalyqs {

// The working memory of the pay answers while a pay decision is pending.
inline constexpr std::string_view kContractPayAnswers = "qs.contract.pay.answers";

// The review of one contract save, held by the save while it runs.
struct contractReview {
  store::contractGeneration ContractGeneration{};
  contracts::contractAssignmentReview Assignments{};
  // The retirement proof of a stored contract, from its draft's working
  // memory; empty for a new contract.
  std::string Retirement{};
  std::vector<editor::OrderTechnicianDraft> Technicians{};
  // The answer of the assignment question.
  bool Preserve = false;
  // Absent until the pay review has settled.
  std::optional<contracts::ContractGeneratedPayPolicy> Pay{};
  // Whether the assignments are those an earlier step of the save's
  // command kept, rather than read in this step.
  bool Kept = false;

  // Asks whether the contract's technicians go with the generated jobs
  // and sets Preserve from the answer; nothing is asked when no technician
  // is named. "Keep editing" is the unit's cancelled error.
  tessaly::Status assignmentChoice(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                                   const tessaly::record::Draft& draft);

  // The jobs with the pay policy's rows. A policy without Preserve, or a
  // row for a billing record or outside the plan, is "invalid record"; a
  // policy made for another review or that no longer resolves to its
  // fingerprint, and a review with rows but no policy, the conflict error.
  tessaly::Result<contractJobs> jobs() const;
};

struct contractPayReviewed {
  // The settled policy; absent while a question is open or a row is to be
  // reviewed.
  std::optional<contracts::ContractGeneratedPayPolicy> Policy{};
  // Carries the next decision, or accepts with the focus on the
  // technician GET of the row to review, or accepts.
  tessaly::entry::Result Entry{};
};

// Records the resume's answer to the question `open` that the review has
// open. An answer to another question, or none, is the conflict error; a
// compensation dialog accepted without a decimal amount "invalid record".
tessaly::Status recordContractPayAnswer(const tessaly::entry::ResumeInput& resume,
                                        const std::optional<entry::Question>& open,
                                        editor::ContractAnswers& answers);

// One step of the pay review of `draft` (a CONTRACT draft) over `review`.
// Without a resume in `eval` it starts from no answers; with one it reads
// the answers kept in the draft, records the resume's answer to the open
// question and goes on. Lost or unreadable answers, and an answer to
// another question or from another dialog, are the conflict error; a
// compensation dialog accepted without a decimal amount "invalid record".
tessaly::Result<contractPayReviewed> reviewContractPay(
    tessaly::record::Draft& draft, const contracts::contractAssignmentReview& review,
    const tessaly::entry::Eval& eval);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_CONTRACTS_PAY_REVIEW_H_
