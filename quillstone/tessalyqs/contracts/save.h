// The save of a recurring contract as one durable unit of work: before the
// framework writes the contract, the shared order checks, the servicing
// company, the generation reviews and the account review, each question
// put one at a time, then the retirement of the old jobs and the
// contract's own rows rewritten from the plan; after the write, the
// generated jobs, the customer accounts, the print offer and the audit
// entry. The delete and restore of a contract go through the same value.
//
// Nothing is written before the last question is answered: a question
// ends the run and the framework runs the whole save again with the
// answer. The hooks keep no state of their own; one value serves every
// save at once. What the steps of one save command take from the earlier
// ones is the technician assignments (keptContractAssignments), which the
// step that writes reads afresh.
#ifndef QUILLSTONE_TESSALYQS_CONTRACTS_SAVE_H_
#define QUILLSTONE_TESSALYQS_CONTRACTS_SAVE_H_

#include <optional>
#include <string_view>

#include "quillstone/tessalyqs/contracts/assignment_review.h"
#include "quillstone/tessalyqs/contracts/pay_review.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/draft.h"
#include "tessaly/record/record.h"
#include "tessaly/work/unit.h"

namespace quillstone::tessalyqs {

// The servicing-company question of a contract save.
inline constexpr std::string_view kContractCompanyDecision = "contract_company";
// The print offered once a contract is saved.
inline constexpr std::string_view kContractDocument = "CONTRACT_DOCUMENT_CURRENT";

class contractSaveHooks final : public tessaly::app::SaveHooks,
                                public tessaly::app::DeletePolicy,
                                public tessaly::app::RestorePolicy {
 public:
  // `inventory` is the workspace's inventory option: the generated jobs
  // freeze the stock of their stocked lines, and the jobs a save or a
  // delete retires release it.
  explicit contractSaveHooks(bool inventory) : inventory(inventory) {}

  // Checks, asks and reviews, then retires the old jobs, numbers a new
  // contract, rewrites its rows and leaves the plan in "qs.contract.jobs".
  // Never replaces the draft.
  tessaly::Result<std::optional<tessaly::app::Replacement>> BeforeWrite(
      const tessaly::Context& ctx, tessaly::work::Unit& unit,
      tessaly::record::Draft& draft) const override;
  // Writes the planned jobs of the written contract `id` with their stock,
  // its accounts, the print offer and the "contract_generation" audit
  // entry. A plan that is missing or unreadable is "invalid record".
  tessaly::Status AfterWrite(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                             tessaly::record::Draft& draft,
                             const tessaly::record::ID& id) const override;
  tessaly::Status OnDelete(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                           const tessaly::record::Record& record) const override;
  tessaly::Status OnRestore(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                            const tessaly::record::Record& record) const override;

  bool inventory;
};

// Asks the acting user's servicing company when the user has a default
// company, and sets COMPANY_ID: two digits, the default company when the
// dialog is escaped. An answer that is not a number from 0 to 99 in at
// most two characters is a validation error on COMPANY_ID.
tessaly::Status chooseContractCompany(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                                      tessaly::record::Draft& draft);

// The generation review of a CONTRACT draft: the retirement proof of a
// stored contract ("invalid record" without one), the technicians, the
// assignment question, the schedule and visit-date questions, the plan
// with its technician rows and, when they are carried, the pay questions.
// A pay review that sends the user back to a technician row is the unit's
// cancelled error.
//
// `keeping` says whether the assignments may be those an earlier step of
// the save's command kept (see keptContractAssignments).
tessaly::Result<contractReview> reviewContractGeneration(const tessaly::Context& ctx,
                                                         tessaly::work::Unit& unit,
                                                         const tessaly::app::Session& session,
                                                         tessaly::record::Draft& draft,
                                                         contractAssignmentsKeeping keeping = {});

// After the last question: retires a stored contract's old jobs against
// its proof (releasing their stock with `inventory`), rewrites the
// contract's rows from the plan (numbering a new contract) and keeps the
// plan in the draft for the write of its jobs.
tessaly::Status writeReviewedContract(bool inventory, const tessaly::Context& ctx,
                                      tessaly::work::Unit& unit,
                                      const tessaly::app::Session& session,
                                      tessaly::record::Draft& draft, const contractReview& review);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_CONTRACTS_SAVE_H_
