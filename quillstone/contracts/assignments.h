// The plan of technician assignments of a contract save: when the user
// chose to carry the contract's technicians into the jobs it generates,
// one review row for every live technician row on every generated service
// job, with that technician's rates and existing bookings at the job's
// date and slot, the double bookings planned inside the same save and the
// exact pay bases of the job; and the fingerprint that ties the pay review
// to exactly this plan.
//
// Reads through the reader it is given and writes nothing; holds no state.
#ifndef QUILLSTONE_CONTRACTS_ASSIGNMENTS_H_
#define QUILLSTONE_CONTRACTS_ASSIGNMENTS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/contracts/pay.h"
#include "quillstone/editor/technician.h"
#include "quillstone/store/contract_plan.h"
#include "quillstone/store/record.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"

namespace quillstone::contracts {

// One technician on one generated job.
struct contractGeneratedTechnicianReview {
  // The index in the plan's Instances; billing jobs count.
  std::int64_t Instance = 0;
  // The position of the technician draft in the draft list.
  std::int64_t TemplateRow = 0;
  std::string Name{};  // TECH without surrounding white space
  std::string Date{};  // the job's WORK_DATE and WORK_TIME as planned
  std::string Slot{};
  editor::TechnicianContext Context{};
  std::string Duration{};        // "HHH:MM"
  std::string Commissionable{};  // two decimals
  std::string WagesBasis{};      // exact rational texts
  std::string CommissionBasis{};
  // Other generated jobs of this save with the same technician at the same
  // date and slot, by first appearance; never the row's own.
  std::vector<std::int64_t> PlannedConflicts{};

  friend bool operator==(const contractGeneratedTechnicianReview&,
                         const contractGeneratedTechnicianReview&) = default;
  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
};

struct contractAssignmentReview {
  // By instance, then template row; empty when nothing is planned.
  std::vector<contractGeneratedTechnicianReview> Rows{};
  // 64 lower-case hexadecimal digits over the inputs and the rows.
  std::string Fingerprint{};

  // The pay of the rows under the answers so far: the next open question,
  // or every row's TE_LINES values with the resolution's fingerprint.
  // Choices naming no row, or one row twice, and answers that do not fit
  // the row are "invalid record".
  tessaly::Result<ContractGeneratedPayResolution> Resolve(
      const std::vector<ContractGeneratedPayChoice>& choices) const;

  // The open question of the row at `row` under `choice` alone, none once
  // the row settles: what Resolve asks of that row, so that a review can
  // go through the rows one at a time. `row` must be a position in Rows.
  tessaly::Result<std::optional<ContractGeneratedPayQuestion>> Settle(
      std::size_t row, const ContractGeneratedPayChoice& choice) const;
};

// Every character replaced by the smallest code point of its simple case
// folding orbit, so that "k", "K" and the Kelvin sign name one technician.
// Nothing is trimmed.
std::string foldContractTechnicianName(std::string_view name);

// The SHA-256 of the JSON of the technician drafts, the facts of the
// assignment question.
tessaly::Result<std::string> contractTechnicianIdentity(
    const std::vector<editor::OrderTechnicianDraft>& drafts);

// The assignments of `drafts` on the jobs of `plan` when `preserve` is set,
// none otherwise. Removed, blank and over/short rows are never carried.
// The bookings of the jobs `retiring` (those the same save retires) are no
// conflicts of a row.
// The errors of the job totals, the person lookup, the technician context
// and the pay bases end the plan and are returned as they are.
tessaly::Result<contractAssignmentReview> PlanContractAssignments(
    const tessaly::Context& ctx, editor::TechnicianReferenceReader& reader, std::string_view actor,
    std::int64_t contract_id, std::int64_t contract_version, const store::Values& header,
    const std::vector<editor::OrderTechnicianDraft>& drafts, const store::contractGeneration& plan,
    bool preserve, const std::set<std::int64_t>& retiring = {});

}  // namespace quillstone::contracts

#endif  // QUILLSTONE_CONTRACTS_ASSIGNMENTS_H_
