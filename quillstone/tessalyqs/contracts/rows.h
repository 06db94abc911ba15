// The live line rows of a stored contract, read page by page.
#ifndef QUILLSTONE_TESSALYQS_CONTRACTS_ROWS_H_
#define QUILLSTONE_TESSALYQS_CONTRACTS_ROWS_H_

#include <string_view>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

// The rows read per page, so that a contract's lines never have to be read
// in one piece.
inline constexpr std::int64_t kContractRowsPage = 100;

// The live rows of `line_entity` (CO_LINES or TE_LINES) that belong to
// `contract`, in the order of the key by_contract, each as a draft line
// whose base is the stored row and whose values are a copy of its values.
// A contract without exactly one identity value is "invalid record"; the
// store's errors are returned.
tessaly::Result<std::vector<tessaly::record::Line>> contractRows(
    const tessaly::Context& ctx, tessaly::store::Reader& reader,
    const tessaly::record::Record& contract, std::string_view line_entity);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_CONTRACTS_ROWS_H_
