// What a contract save does with the contract's technicians before it
// generates jobs: the question whether to carry them into the generated
// service jobs, and the review that re-checks the stored contract, plans
// the jobs, checks the technician rows and plans one assignment for every
// carried technician on every generated service job.
//
// Runs on the save's request task inside its unit of work and store
// transaction; writes nothing.
#ifndef QUILLSTONE_TESSALYQS_CONTRACTS_ASSIGNMENT_REVIEW_H_
#define QUILLSTONE_TESSALYQS_CONTRACTS_ASSIGNMENT_REVIEW_H_

#include <string>
#include <vector>

#include "quillstone/contracts/assignments.h"
#include "quillstone/editor/technician.h"
#include "quillstone/store/contract_plan.h"
#include "quillstone/store/contract_retirement.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"
#include "tessaly/work/unit.h"

namespace quillstone::tessalyqs {

// The technician drafts of a CONTRACT draft, in line order: every stored
// row that is not itself deleted, and every new line that is neither
// removed nor without a name. A row's rule memory that cannot be read is
// technicianDraft's error.
tessaly::Result<std::vector<editor::OrderTechnicianDraft>> contractTechnicianDrafts(
    const tessaly::record::Draft& draft);

// The technicians the assignment question names: TECH without trailing
// blanks of every line that is not removed, not a deleted stored row, not
// an over/short row and not blank.
std::vector<std::string> contractAssignmentNames(const tessaly::record::Draft& draft);

// Asks through `unit` whether to carry the contract's technicians into the
// generated jobs, pinned to the fingerprint of `drafts`: true for
// "preserve", false for "drop" and when no technician is named. "review"
// ends the save with the unit's cancelled error, any other answer is
// "invalid record"; the unit's decision-required error comes back as it
// is.
tessaly::Result<bool> askContractAssignments(
    const tessaly::Context& ctx, tessaly::work::Unit& unit, const tessaly::record::Draft& draft,
    const std::vector<editor::OrderTechnicianDraft>& drafts);

struct contractAssignmentsReviewed {
  store::contractGeneration Plan{};
  contracts::contractAssignmentReview Assignments{};
};

// The review of a CONTRACT draft's technicians over the job plan of
// `generation`'s choices, read in one snapshot of `reader` (the save's
// writer) when it offers one. A stored contract, or one of its service
// lines, changed underneath the draft, or a plan without or with another
// fingerprint than `generation`'s, is the conflict error; anything but a
// CONTRACT draft, or identities that are not one integer, "invalid
// record". The errors of the reads, the plan, the row check and the
// assignments are returned as they are.
//
// With the `retirement` of a stored contract's save, the plan leaves out
// every visit (and billing) that a job the save keeps already serves, so
// that saving again never gives one visit two jobs, and the jobs the save
// retires are not counted as bookings of its technicians.
tessaly::Result<contractAssignmentsReviewed> reviewContractAssignments(
    const tessaly::Context& ctx, tessaly::store::Reader& reader,
    const tessaly::app::Session& session, const tessaly::record::Draft& draft,
    const std::vector<editor::OrderTechnicianDraft>& drafts,
    const store::contractGeneration& generation, bool preserve,
    const store::ContractRetirement* retirement = nullptr);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_CONTRACTS_ASSIGNMENT_REVIEW_H_
