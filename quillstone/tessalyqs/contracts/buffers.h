// The legacy texts of a CONTRACT draft that the contract's reviews, its job
// plan and the writing of its rows work on.
#ifndef QUILLSTONE_TESSALYQS_CONTRACTS_BUFFERS_H_
#define QUILLSTONE_TESSALYQS_CONTRACTS_BUFFERS_H_

#include <vector>

#include "quillstone/schema/catalog.h"
#include "quillstone/store/record.h"
#include "tessaly/base/error.h"
#include "tessaly/record/draft.h"

namespace quillstone::tessalyqs {

// The relation of a contract's service lines.
inline constexpr std::string_view kContractServices = "contract_services";

struct ContractBuffers {
  store::Values Header{};                // ContractHeaderBuffer, ORDERLINES set
  std::vector<store::Values> Services{};  // live, non-blank lines in line order
};

// The header buffer and the service buffers of a CONTRACT draft; ORDERLINES
// of the header is the number of service buffers. Lines marked for removal
// and lines whose stored row is deleted are left out. Anything but a
// CONTRACT draft is "invalid record".
tessaly::Result<ContractBuffers> contractBuffers(const schema::Catalog& catalog,
                                                 const tessaly::record::Draft& draft);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_CONTRACTS_BUFFERS_H_
