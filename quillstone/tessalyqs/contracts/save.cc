#include "quillstone/tessalyqs/contracts/save.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "quillstone/calendar/texts.h"
#include "quillstone/contracts/pay_questions.h"
#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/contracts/accounts.h"
#include "quillstone/tessalyqs/contracts/assignment_review.h"
#include "quillstone/tessalyqs/contracts/visit_dates.h"
#include "quillstone/tessalyqs/orderform/frequency_column.h"
#include "quillstone/tessalyqs/orderform/technician_questions.h"
#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "quillstone/tessalyqs/orders/staged_booking.h"
#include "quillstone/tessalyqs/orders/working_json.h"
#include "quillstone/tessalyqs/posting/contract_retirement.h"
#include "quillstone/tessalyqs/posting/invoice_preparation.h"
#include "quillstone/tessalyqs/posting/preview.h"
#include "quillstone/tessalyqs/posting/reference_checks.h"
#include "quillstone/tessalyqs/posting/save_choices.h"
#include "quillstone/tessalyqs/posting/stock_movement.h"
#include "quillstone/tessalyqs/reference/header_checks.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/engine/engine.h"

namespace quillstone::tessalyqs {
namespace {

namespace record = tessaly::record;
namespace value = tessaly::value;
namespace work = tessaly::work;
using tessaly::Context;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

constexpr std::string_view kBadCompany = "Choose a company number from 00 to 99.";

Error invalid() { return Error(store::ErrInvalid); }

// A company text read as a whole number: trimmed, digits with an optional
// sign; none for anything else.
std::optional<std::int64_t> companyNumber(std::string_view text) {
  return calendar::WholeNumber(calendar::TrimSpace(text));
}

std::string twoDigits(std::int64_t company) { return fmt::format("{:02d}", company); }

// The company of a dialog answer: blank counts as 0, anything else must
// be at most two characters reading as 0 to 99.
Result<std::string> answeredCompany(const work::Answer& answer) {
  const auto found = answer.Values.find("COMPANY");
  const std::string typed = found == answer.Values.end() ? "" : found->second.String();
  std::string_view company = calendar::TrimSpace(typed);
  if (company.empty()) company = "0";
  const std::optional<std::int64_t> number = companyNumber(company);
  if (company.size() > 2 || !number || *number < 0 || *number > 99) {
    return std::unexpected(store::NewValidationError({{"COMPANY_ID", std::string(kBadCompany)}}));
  }
  return twoDigits(*number);
}

// Runs the pay review to its end, each of its questions through the unit.
// The answers are held here for the run, and the walk goes on from the
// row it stopped at, so that a save carrying many answers settles each
// row once.
Result<contracts::ContractGeneratedPayPolicy> requireContractPay(
    const Context& ctx, work::Unit& unit, const contracts::contractAssignmentReview& assignments) {
  contractReviewQuestions questions(ctx, unit);
  editor::ContractAnswers answers;
  contracts::ContractPayWalk walk(assignments);
  for (;;) {
    TY_ASSIGN_OR_RETURN(contracts::ContractPayStep step, walk.Advance(answers));
    if (step.Question) {
      TY_ASSIGN_OR_RETURN(const work::Decision decision, technicianWorkDecision(*step.Question));
      TY_ASSIGN_OR_RETURN(const tessaly::entry::Eval eval, questions.ask(decision));
      if (!eval.Resume) return std::unexpected(invalid());
      TY_TRY(recordContractPayAnswer(*eval.Resume, step.Question, answers));
      continue;
    }
    if (step.ReviewRow > 0) return std::unexpected(Error(work::ErrCancelled));
    if (!step.Policy) return std::unexpected(invalid());
    return std::move(*step.Policy);
  }
}

Result<std::vector<record::ID>> writtenJobs(const Context& ctx, work::Unit& unit,
                                            const record::Draft& draft, const record::ID& id) {
  Result<std::optional<std::string>> kept = workingBytes(draft, kContractJobs);
  if (!kept || !*kept) return std::unexpected(invalid());
  Result<contractJobs> jobs = tessaly::json::FromText<contractJobs>(**kept);
  if (!jobs) return std::unexpected(invalid());
  return jobs->write(ctx, unit.W(), &draft, id);
}

}  // namespace

Status chooseContractCompany(const Context& ctx, work::Unit& unit, record::Draft& draft) {
  const tessaly::auth::Principal actor = unit.Actor();
  TY_ASSIGN_OR_RETURN(const store::OrderSaveChoicesContext choices,
                      ReadOrderSaveChoices(ctx, unit.W(), actor.user_id, actor.roles));
  if (!choices.Enabled) return {};
  const std::string initial =
      draft.Base ? twoDigits(companyNumber(canonicalText(draft.Base->Values, "COMPANY_ID"))
                                 .value_or(0))
                 : choices.DefaultCompany;
  TY_ASSIGN_OR_RETURN(value::Value shown, value::NewText(initial));
  const work::Decision decision{
      .ID = std::string(kContractCompanyDecision),
      .Title = "Servicing company",
      .Dialog = work::DialogRef{.Name = std::string(kOrderCompanyDialog),
                                .Initial = record::ValueMap{{"COMPANY", std::move(shown)}}},
      .Facts = choices.Fingerprint,
  };
  TY_ASSIGN_OR_RETURN(const work::Answer answer, unit.Require(ctx, decision));
  std::string company = choices.DefaultCompany;
  if (!answer.Cancelled) {
    TY_ASSIGN_OR_RETURN(company, answeredCompany(answer));
  }
  TY_ASSIGN_OR_RETURN(value::Value stored, value::NewText(company));
  if (!draft.Values) draft.Values.emplace();
  (*draft.Values)["COMPANY_ID"] = std::move(stored);
  return {};
}

Result<contractReview> reviewContractGeneration(const Context& ctx, work::Unit& unit,
                                                const tessaly::app::Session& session,
                                                record::Draft& draft,
                                                contractAssignmentsKeeping keeping) {
  contractReview review;
  if (draft.Base) {
    review.Retirement = workingText(draft, kContractRetirement);
    if (review.Retirement.empty()) return std::unexpected(invalid());
  }
  TY_ASSIGN_OR_RETURN(review.Technicians, contractTechnicianDrafts(draft));
  TY_TRY(review.assignmentChoice(ctx, unit, draft));
  store::contractGeneration choices;
  TY_ASSIGN_OR_RETURN(choices.Choices, requireContractVisits(ctx, unit, draft));
  // The jobs the save will retire, and those it keeps, as they stand now:
  // the retirement itself checks them against the proof.
  std::optional<store::ContractRetirement> retirement;
  if (draft.Base) {
    TY_ASSIGN_OR_RETURN(retirement,
                        previewContractRetirement(ctx, unit.W(), *draft.Base, unit.Now()));
  }
  TY_ASSIGN_OR_RETURN(
      contractAssignmentsReviewed reviewed,
      reviewContractAssignments(ctx, unit.W(), session, draft, review.Technicians, choices,
                                review.Preserve, retirement ? &*retirement : nullptr, keeping));
  review.ContractGeneration = std::move(reviewed.Plan);
  review.Assignments = std::move(reviewed.Assignments);
  review.Kept = reviewed.Kept;
  if (review.Preserve) {
    TY_ASSIGN_OR_RETURN(review.Pay, requireContractPay(ctx, unit, review.Assignments));
  }
  return review;
}

Status writeReviewedContract(bool inventory, const Context& ctx, work::Unit& unit,
                             const tessaly::app::Session& session, record::Draft& draft,
                             const contractReview& review) {
  TY_ASSIGN_OR_RETURN(contractJobs jobs, review.jobs());
  TY_ASSIGN_OR_RETURN(const store::OrderFinanceContext finance,
                      ReadOrderFinanceContext(ctx, unit.W(), session, false));
  const std::int64_t company = companyNumber(finance.DefaultCompany).value_or(0);
  if (draft.Base) {
    TY_TRY(retireContractJobs(inventory, ctx, unit, *draft.Base, review.Retirement));
  }
  TY_TRY(jobs.Template(ctx, unit, draft, review.Technicians, company != 0));
  // The after-write step reads only the plan's header, choices and jobs.
  jobs.Plan.Services.clear();
  jobs.Plan.FinalHeader.clear();
  jobs.Plan.FinalServices.clear();
  return putWorkingJSON(draft, kContractJobs, jobs);
}

Result<std::optional<tessaly::app::Replacement>> contractSaveHooks::BeforeWrite(
    const Context& ctx, work::Unit& unit, record::Draft& draft) const {
  TY_TRY(ValidateOrderSaveReferences(ctx, unit.W(), draft));
  TY_TRY(checkContractFrequencies(ctx, unit.W(), draft));
  TY_TRY(validateOrderCalculationDraft(ctx, unit.W(), &draft));
  TY_TRY(PreviewOrder(ctx, unit.W(), unit.Actor(), draft, false));
  TY_TRY(recheckOrderBooking(ctx, unit, draft));
  TY_TRY(chooseContractCompany(ctx, unit, draft));
  const tessaly::app::Session session{.Principal = unit.Actor(),
                                      .BusinessDate = unit.BusinessDate()};
  // The steps of a durable save command, each with one more answer, take
  // the assignments the first of them read.
  const work::OperationID command = unit.Op();
  const work::OperationID* steps = command.ID.empty() ? nullptr : &command;
  TY_ASSIGN_OR_RETURN(contractReview review,
                      reviewContractGeneration(ctx, unit, session, draft, {.Command = steps}));
  TY_TRY(reviewContractAccounts(ctx, unit, draft));
  if (review.Kept) {
    // Every question is answered and the save writes: its assignments are
    // read again as the store holds them now, so that a booking or a
    // Personnel change since the step that kept them asks again.
    TY_ASSIGN_OR_RETURN(review, reviewContractGeneration(ctx, unit, session, draft,
                                                         {.Command = steps, .Fresh = true}));
  }
  if (steps != nullptr) keptContractAssignments::Shared().Forget(command);
  TY_TRY(writeReviewedContract(inventory, ctx, unit, session, draft, review));
  return std::nullopt;
}

Status contractSaveHooks::AfterWrite(const Context& ctx, work::Unit& unit, record::Draft& draft,
                                     const record::ID& id) const {
  if (id.size() != 1) return std::unexpected(invalid());
  TY_ASSIGN_OR_RETURN(const std::int64_t contract, id.front().Integer());
  TY_ASSIGN_OR_RETURN(const std::vector<record::ID> jobs, writtenJobs(ctx, unit, draft, id));
  // A generated job is an open job like one saved on its form: it holds
  // its stock from the start, so that posting, deleting or retiring it
  // gives back what it froze and no other job's.
  for (const record::ID& job : jobs) TY_TRY(holdWrittenStock(inventory, ctx, unit, job));
  TY_TRY(saveContractAccounts(ctx, unit, draft, contract));
  tessaly::engine::OfferReport(
      unit, {.Report = std::string(kContractDocument), .Question = "Print Contract?"});
  work::AuditEntry entry{.Action = "contract_generation", .Affected = {{"CONTRACT", id}}};
  for (const record::ID& job : jobs) entry.Affected.push_back({"ORDERS", job});
  return unit.Audit(ctx, entry);
}

Status contractSaveHooks::OnDelete(const Context& ctx, work::Unit& unit,
                                   const record::Record& record) const {
  return contractDeletePolicy(inventory, ctx, unit, record);
}

Status contractSaveHooks::OnRestore(const Context& ctx, work::Unit& unit,
                                    const record::Record& record) const {
  return contractRestorePolicy(ctx, unit, record);
}

}  // namespace quillstone::tessalyqs
