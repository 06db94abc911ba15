/*
 * Settles the technicians' pay on the generated jobs one question per step, then turns the settled
 * policy into technician rows by job. Each step runs the review again from the answers given so
 * far, so the draft needs to keep only those answers between steps. Once a policy is settled, jobs
 * resolves its choices afresh and passes rows on only if the fingerprint still matches.
 */
#include "quillstone/tessalyqs/contracts/pay_review.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "quillstone/contracts/pay_questions.h"
#include "quillstone/editor/contract_frequency.h"
#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/contracts/assignment_review.h"
#include "quillstone/tessalyqs/orderform/technician_questions.h"
#include "quillstone/tessalyqs/orders/commission_review.h"
#include "quillstone/tessalyqs/orders/working_json.h"
#include "tessaly/base/json.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {
namespace {

namespace json = tessaly::json;
namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

Error invalid() { return Error(store::ErrInvalid); }
Error conflict() { return Error(store::ErrConflict); }

// The answers kept for a pending pay decision; anything but a JSON object
// holding both maps means they were lost.
Result<editor::ContractAnswers> keptAnswers(const tessaly::record::Draft& draft) {
  Result<std::optional<std::string>> text = workingBytes(draft, kContractPayAnswers);
  if (!text || !*text) return std::unexpected(conflict());
  // Parsing without exceptions turns malformed text into a discarded value, which is not an object
  // and so fails the next test.
  const nlohmann::json tree = nlohmann::json::parse(**text, nullptr, false);
  if (!tree.is_object() || json::Member(tree, "Approved") == nullptr ||
      json::Member(tree, "Details") == nullptr) {
    return std::unexpected(conflict());
  }
  Result<editor::ContractAnswers> answers = editor::ContractAnswers::ReadJSON(tree);
  if (!answers) return std::unexpected(conflict());
  return answers;
}

void forgetAnswers(tessaly::record::Draft& draft) {
  if (draft.Working) draft.Working->erase(std::string(kContractPayAnswers));
}

}  // namespace

Status recordContractPayAnswer(const tessaly::entry::ResumeInput& resume,
                               const std::optional<entry::Question>& open,
                               editor::ContractAnswers& answers) {
  if (!resume.Answer || !open) return std::unexpected(conflict());
  const tessaly::work::Answer& answer = *resume.Answer;
  // The decision is rebuilt from the open question and compared by identity and facts, so an
  // answer given on facts that have since changed is refused.
  TY_ASSIGN_OR_RETURN(const tessaly::work::Decision asked, technicianWorkDecision(*open));
  if (answer.DecisionID != asked.ID || answer.Facts != asked.Facts) {
    return std::unexpected(conflict());
  }
  std::string choice =
      answer.Cancelled && answer.Button.empty() ? open->CancelChoice : answer.Button;
  if (!open->Inputs.empty()) {
    if (resume.Dialog != kCompensationDialog) return std::unexpected(conflict());
    // In a dialog with inputs, cancelling wins over any button sent along, and no amount is
    // recorded.
    if (answer.Cancelled) {
      choice = open->CancelChoice;
    } else {
      const auto amount = answer.Values.find(std::string(contracts::kPayCompensationInput));
      if (amount == answer.Values.end() || amount->second.IsNull() ||
          amount->second.Kind() != value::Decimal) {
        return std::unexpected(invalid());
      }
      answers.Details[open->Code] = {
          {std::string(contracts::kPayCompensationInput), amount->second.String()}};
      choice = "apply";
    }
  }
  // Two entries per question: code "X" stores the question's key under "X" and the choice under
  // "X_choice".
  answers.Approved[open->Code] = open->Key;
  answers.Approved[open->Code + "_choice"] = std::move(choice);
  return {};
}

Result<contractPayReviewed> reviewContractPay(tessaly::record::Draft& draft,
                                              const contracts::contractAssignmentReview& review,
                                              const tessaly::entry::Eval& eval) {
  editor::ContractAnswers answers;
  if (eval.Resume) {
    TY_ASSIGN_OR_RETURN(answers, keptAnswers(draft));
  }
  // On a resume this first run only brings back the question that was open, to check the answer
  // against; the run after recording finds the next one.
  TY_ASSIGN_OR_RETURN(contracts::ContractPayStep step,
                      contracts::ReviewContractPay(review, answers));
  if (eval.Resume) {
    TY_TRY(recordContractPayAnswer(*eval.Resume, step.Question, answers));
    TY_ASSIGN_OR_RETURN(step, contracts::ReviewContractPay(review, answers));
  }

  contractPayReviewed out;
  if (step.Question) {
    TY_ASSIGN_OR_RETURN(out.Entry.Decision, technicianWorkDecision(*step.Question));
    // Stored even when no answer has been given yet, because the next resume treats missing
    // answers as a conflict.
    TY_TRY(putWorkingJSON(draft, kContractPayAnswers, answers));
    return out;
  }
  forgetAnswers(draft);
  out.Entry.Accept = true;
  // Row 3 gives the focus "TECH3". Policy stays absent, and as the answers are already forgotten,
  // the next review starts from none.
  if (step.ReviewRow > 0) {
    out.Entry.Focus = "TECH" + std::to_string(step.ReviewRow);
    return out;
  }
  out.Policy = std::move(step.Policy);
  return out;
}

Status contractReview::assignmentChoice(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                                        const tessaly::record::Draft& draft) {
  TY_ASSIGN_OR_RETURN(Preserve, askContractAssignments(ctx, unit, draft, Technicians));
  return {};
}

Result<contractJobs> contractReview::jobs() const {
  if (Pay && !Preserve) return std::unexpected(invalid());
  contractJobs out{.Plan = ContractGeneration};
  if (!Pay) {
    if (!Assignments.Rows.empty()) return std::unexpected(conflict());
    return out;
  }
  if (Pay->Review != Assignments.Fingerprint) return std::unexpected(conflict());
  TY_ASSIGN_OR_RETURN(const contracts::ContractGeneratedPayResolution resolution,
                      Assignments.Resolve(Pay->Choices));
  // An empty fingerprint is refused by itself; otherwise two empty ones would pass as a match.
  if (resolution.Question || resolution.Fingerprint.empty() ||
      resolution.Fingerprint != Pay->Fingerprint) {
    return std::unexpected(conflict());
  }
  for (const contracts::ContractGeneratedPayRow& row : resolution.Rows) {
    // The range test must come before the index is used: with three instances, 0 to 2 are valid.
    if (row.Instance < 0 ||
        row.Instance >= static_cast<std::int64_t>(ContractGeneration.Instances.size()) ||
        ContractGeneration.Instances[row.Instance].Billing) {
      return std::unexpected(invalid());
    }
    // Rows of one job keep the order of the resolution; a job without rows gets no entry.
    out.Pay[static_cast<int>(row.Instance)].push_back(row.Values);
  }
  return out;
}

}  // namespace quillstone::tessalyqs
