// The retirement of a recurring contract's generated jobs: when a stored
// contract is saved again or deleted, its jobs (ORDERS whose PO_NO is
// "CON#" and the contract's number) that lie after today and are not
// posted give back the stock they froze and are soft-deleted, one audit
// entry each.
//
// A save retires exactly the jobs that were future and unposted when the
// contract's entry began: the review taken then leaves its fingerprint in
// the draft's working memory as the proof, and the save takes the review
// again through its unit of work and refuses to go on when anything
// behind it moved (the contract, its jobs, the calendar's zone or the
// date).
//
// No state is kept; every call reads through the reader or unit it is
// given.
#ifndef QUILLSTONE_TESSALYQS_POSTING_CONTRACT_RETIREMENT_H_
#define QUILLSTONE_TESSALYQS_POSTING_CONTRACT_RETIREMENT_H_

#include <string>
#include <string_view>
#include <vector>

#include "quillstone/store/contract_retirement.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/time.h"
#include "tessaly/record/draft.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"
#include "tessaly/work/unit.h"

namespace quillstone::tessalyqs {

// The working memory of a stored contract's draft holding, as text, the
// fingerprint of the retirement review taken when its entry began.
inline constexpr std::string_view kContractRetirement = "qs.contract.retirement";

// The fingerprint of `review` taken in the zone named `zone` (the
// calendar's setting, "Local" for the machine's zone, "UTC" when neither
// names another).
std::string ReviewFingerprint(const store::ContractRetirement& review, std::string_view zone);

// The review of the stored `contract` (as the caller read it: a CONTRACT
// with one identity and a version) at `now`, read in one snapshot of
// `reader`: its number, today in the calendar's zone and its future
// unposted jobs. In company numbering only the jobs of the contract's own
// COMPANY_ID are kept, since two companies' contracts may share a number.
// "invalid record" for another entity, no single identity, no version or
// no time; the conflict error when the stored contract is deleted or has
// another version; the errors of the reads, the calendar setting and the
// zone otherwise.
tessaly::Result<store::ContractRetirement> previewContractRetirement(
    const tessaly::Context& ctx, tessaly::store::Reader& reader,
    const tessaly::record::Record& contract, tessaly::Instant now);

// A job of a stored contract that its save keeps (dated on or before the
// day of the review, or posted): its WORK_DATE and whether it is a monthly
// billing job rather than a visit.
struct keptContractJob {
  std::string Date{};
  bool Billing = false;
};

// The live jobs of the stored `contract` that `review` (its retirement
// review) does not retire, in company numbering those of the contract's
// own COMPANY_ID only. A save generates no second job for their visits.
tessaly::Result<std::vector<keptContractJob>> keptContractJobs(
    const tessaly::Context& ctx, tessaly::store::Reader& reader,
    const tessaly::record::Record& contract, const store::ContractRetirement& review);

// Leaves the proof in a CONTRACT `draft` of a stored contract whose working
// memory has none yet: the fingerprint of the review of its base at `now`.
// Other drafts are left alone; the review's error is returned.
tessaly::Status prepareContractRetirementProof(const tessaly::Context& ctx,
                                               tessaly::store::Reader& reader,
                                               tessaly::record::Draft& draft, tessaly::Instant now);

// Retires the jobs of the stored contract `stored` inside the contract
// save's unit, after the review taken again at the unit's time still has
// the fingerprint `proof`. An empty proof is "invalid record", another
// fingerprint the conflict error. `inventory` as for retireJobs.
tessaly::Status retireContractJobs(bool inventory, const tessaly::Context& ctx,
                                   tessaly::work::Unit& unit, const tessaly::record::Record& stored,
                                   std::string_view proof);

// Releases the stock each pinned job of `retirement` froze (with
// `inventory`, the workspace's inventory option), soft-deletes the job at
// its pinned version and audits it as "contract-retire". The first error
// ends it; the jobs handled before stay handled within the unit.
tessaly::Status retireJobs(bool inventory, const tessaly::Context& ctx, tessaly::work::Unit& unit,
                           const store::ContractRetirement& retirement);

// Nothing when `contract` may be deleted by the session's user: an
// unposted contract needs no right, a posted one the right to delete
// invoices (else the guard refusal "You are not authorized to delete a
// posted Contract."). The rights' read errors are returned unchanged.
tessaly::Status contractDeleteAccess(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                     const tessaly::record::Record& contract,
                                     const tessaly::app::Session& session);

// The guard of deleting and restoring a contract. For a live contract the
// delete right, then the question "contract.delete", whose "delete" button
// lets the delete go on; for a deleted one the restore guard of its table,
// which refuses a freed record slot.
tessaly::Result<tessaly::app::Verdict> contractMarkGuard(const tessaly::Context& ctx,
                                                         tessaly::store::Reader& reader,
                                                         const tessaly::record::Record& contract,
                                                         const tessaly::app::Session& session);

// The delete policy of a contract, inside the delete's unit before the
// framework marks the contract and its lines deleted: the delete right of
// the unit's actor, the retirement of the future unposted jobs as they
// stand now (no proof), then the "delete" audit entry. `inventory` as for
// retireJobs.
tessaly::Status contractDeletePolicy(bool inventory, const tessaly::Context& ctx,
                                     tessaly::work::Unit& unit,
                                     const tessaly::record::Record& contract);

// The restore policy of a contract, inside the restore's unit: the restore
// guard (a refusal is the guard refusal with its message), then the
// "restore" audit entry. The jobs retired by the delete stay deleted.
tessaly::Status contractRestorePolicy(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                                      const tessaly::record::Record& contract);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_POSTING_CONTRACT_RETIREMENT_H_
