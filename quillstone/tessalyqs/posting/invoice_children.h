// The child rows of an order in the invoice tables: its service lines
// (OR_LINES, relation "services") or technician rows (TE_LINES, relation
// "technicians"), deleted rows included, as the product's records.
//
// Stateless; runs on the caller's reader.
#ifndef QUILLSTONE_TESSALYQS_POSTING_INVOICE_CHILDREN_H_
#define QUILLSTONE_TESSALYQS_POSTING_INVOICE_CHILDREN_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "quillstone/store/record.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

// The rows "qs.invoice." + `relation` names for the order `order`, each
// read from `table`. A row of the statement that is not one identity above
// 0 is an error, as is the first failed read.
tessaly::Result<std::vector<store::Record>> invoiceChildren(const tessaly::Context& ctx,
                                                            tessaly::store::Reader& reader,
                                                            std::int64_t order,
                                                            std::string_view table,
                                                            std::string_view relation);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_POSTING_INVOICE_CHILDREN_H_
