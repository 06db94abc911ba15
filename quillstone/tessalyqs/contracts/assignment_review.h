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

#include <list>
#include <mutex>
#include <optional>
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
#include "tessaly/work/request.h"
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
  // Whether the assignments are those an earlier step of the same command
  // kept, rather than read afresh.
  bool Kept = false;
};

// How a review may use the assignments that the earlier steps of one save
// command kept: none (read everything afresh, keep nothing), or kept for
// the command `Command`, either taken when present (`Fresh` false) or read
// afresh and kept in place of what was kept (`Fresh` true).
struct contractAssignmentsKeeping {
  const tessaly::work::OperationID* Command = nullptr;
  bool Fresh = false;
};

// The assignment reviews that the steps of save commands made, in memory,
// the most recent ones of the whole program. Each step of a save runs the
// whole save again with one more answer, and reading every carried
// technician's bookings on every generated job is most of a step's work,
// so a step takes the review that an earlier step of its command kept. An
// entry is found only by the command's operation identity together with
// the digest of everything the review is made from but the bookings and
// Personnel rows it reads; a program restarted between two steps finds
// none and reads them again, which gives the same review and so the same
// questions while the store is unchanged. The step that writes reads them
// afresh. Any thread may call it.
class keptContractAssignments {
 public:
  static keptContractAssignments& Shared();

  std::optional<contracts::contractAssignmentReview> Find(const std::string& key);
  void Keep(const std::string& key, const contracts::contractAssignmentReview& review);
  void Forget(const tessaly::work::OperationID& command);
  // Forgets every review, as a program that starts has none.
  void Clear();

 private:
  struct entry {
    std::string Command;  // the digest of the operation identity
    std::string Key;
    contracts::contractAssignmentReview Review;
  };
  std::mutex mu_;
  std::list<entry> entries_;  // the most recently kept first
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
//
// With a command in `keeping`, the assignments are taken from what an
// earlier step of the command kept for the same inputs, or kept for the
// later steps once read (see keptContractAssignments); the stored contract,
// its lines and the plan are checked afresh all the same.
tessaly::Result<contractAssignmentsReviewed> reviewContractAssignments(
    const tessaly::Context& ctx, tessaly::store::Reader& reader,
    const tessaly::app::Session& session, const tessaly::record::Draft& draft,
    const std::vector<editor::OrderTechnicianDraft>& drafts,
    const store::contractGeneration& generation, bool preserve,
    const store::ContractRetirement* retirement = nullptr, contractAssignmentsKeeping keeping = {});

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_CONTRACTS_ASSIGNMENT_REVIEW_H_
