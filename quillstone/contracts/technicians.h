// The last check of a contract's technician rows before the contract is
// written: every stored row accounted for and unchanged underneath the
// draft, an over/short adjustment row left exactly as it is, every named
// row in the legacy field forms, and the wage reference, the Personnel
// record and the technician's availability still as they were when the row
// was reviewed during entry.
//
// Reads through the reader it is given and writes nothing; holds no state.
#ifndef QUILLSTONE_CONTRACTS_TECHNICIANS_H_
#define QUILLSTONE_CONTRACTS_TECHNICIANS_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/editor/technician.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/store/record.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"

namespace quillstone::contracts {

// The TE_LINES fields that make up a contract technician row, in order.
inline constexpr std::array<std::string_view, 7> contractTechnicianValues = {
    "TECH", "TIME", "LABOR", "TECH_PRC", "TECH_COM", "BONUS", "TE_TYPE"};

// The proof that a contract's technician row was reviewed for this
// contract and version: the fingerprint of ("contract-technician-v1",
// contract id, contract version, the technician context's fingerprint).
std::string contractTechnicianProof(std::int64_t contract_id, std::int64_t contract_version,
                                    std::string_view context_fingerprint);

// Checks the technician drafts of contract `contract_id` at
// `contract_version` against its stored TE_LINES rows. `header` is the
// contract header of the job plan: its WORK_DATE and WORK_TIME are the date
// and slot the technicians' availability is read for. Fails with a
// validation error on "_record" for more than two rows or a changed
// availability, "invalid record" for rows that break the row rules, the
// conflict error for a store that changed underneath the draft, and the
// field conversion's or the reader's own errors.
tessaly::Status ValidateContractTechnicians(const tessaly::Context& ctx,
                                            editor::TechnicianReferenceReader& reader,
                                            const schema::Table& te_lines,
                                            std::int64_t contract_id,
                                            std::int64_t contract_version,
                                            const store::Values& header,
                                            const std::vector<store::Record>& stored,
                                            const std::vector<editor::OrderTechnicianDraft>& drafts);

}  // namespace quillstone::contracts

#endif  // QUILLSTONE_CONTRACTS_TECHNICIANS_H_
