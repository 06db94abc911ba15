// The rows of a contract save: the contract's own header, service lines
// and technician rows rewritten from the job plan before the framework
// writes them, and the generated jobs (ORDERS with their OR_LINES and
// TE_LINES) inserted after it did.
//
// Runs inside the contract save's unit of work; every number is allocated
// and every row written through the unit's writer, so all of it commits or
// rolls back with the contract.
#ifndef QUILLSTONE_TESSALYQS_CONTRACTS_GENERATED_JOBS_H_
#define QUILLSTONE_TESSALYQS_CONTRACTS_GENERATED_JOBS_H_

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string_view>
#include <vector>

#include "quillstone/editor/technician.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/store/contract_plan.h"
#include "quillstone/store/record.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"
#include "tessaly/work/unit.h"

namespace quillstone::tessalyqs {

// The working-memory key that hands the plan from the contract's
// before-write step to its after-write step.
inline constexpr std::string_view kContractJobs = "qs.contract.jobs";
// The relation of a contract's technician rows.
inline constexpr std::string_view kContractTechnicians = "contract_technicians";

// The resolved plan of a contract save. JSON members "Plan" and "Pay", the
// latter an object whose member names are job indexes in decimal.
struct contractJobs {
  store::contractGeneration Plan{};
  // By 0-based index of a job in Plan.Instances, its TE_LINES rows.
  std::map<int, std::vector<store::Values>> Pay{};

  friend bool operator==(const contractJobs&, const contractJobs&) = default;
  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<contractJobs> ReadJSON(const nlohmann::json& tree,
                                                std::string_view where = "contractJobs");

  // Rewrites the CONTRACT draft's header, service lines and technician
  // rows (from `technicians`, the contract's technician drafts in line
  // order, deleted ones included) from the plan, and gives a new contract
  // its number. `stamp_company` puts the contract's company into each
  // service line. Plan.Header takes the last visit's totals but keeps an
  // empty number for a new contract.
  tessaly::Status Template(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                           tessaly::record::Draft& draft,
                           const std::vector<editor::OrderTechnicianDraft>& technicians,
                           bool stamp_company);

  // Inserts the generated jobs of the written CONTRACT row `contract` of
  // `draft`, each numbered in plan order and marked "CON#" with the
  // contract's number in PO_NO; gives their identities in job order. The
  // conflict error when the written contract is not the one planned.
  tessaly::Result<std::vector<tessaly::record::ID>> write(
      const tessaly::Context& ctx, tessaly::store::Writer& writer,
      const tessaly::record::Draft* draft, const tessaly::record::ID& contract) const;
};

// Replaces the draft's contract_services by its lines as they are saved:
// deleted rows and blank new lines dropped, removed lines kept unchanged,
// every other line taking the next of `final_services` with the header's
// number, date, position and, with `stamp_company`, company.
tessaly::Status contractServiceRows(tessaly::record::Draft& draft, const schema::Table& lines,
                                    const std::vector<store::Values>& final_services,
                                    bool stamp_company);

// Replaces the draft's contract_technicians by one row per technician
// draft: stored rows checked against the version the draft read, "O/S"
// rows unchanged, blank new drafts dropped, the others stamped from the
// header with their position.
tessaly::Status contractTechnicianRows(tessaly::record::Draft& draft,
                                       const schema::Table& technicians,
                                       const std::vector<editor::OrderTechnicianDraft>& drafts);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_CONTRACTS_GENERATED_JOBS_H_
