/*
 * Loads child rows in two steps: a named statement yields their identities for one order, then a
 * read by identity fetches each row, which is converted to the product's record form. The result
 * keeps the order of the identities, and one failed step fails the whole call, so a caller never
 * gets a partial list.
 */
#include "quillstone/tessalyqs/posting/invoice_children.h"

#include <limits>
#include <string>

#include "quillstone/tessalyqs/orders/customer_reads.h"
#include "quillstone/tessalyqs/reference/stored_record.h"

namespace quillstone::tessalyqs {

tessaly::Result<std::vector<store::Record>> invoiceChildren(const tessaly::Context& ctx,
                                                            tessaly::store::Reader& reader,
                                                            std::int64_t order,
                                                            std::string_view table,
                                                            std::string_view relation) {
  // With the relation "services" the statement is "qs.invoice.services".
  TY_ASSIGN_OR_RETURN(
      const std::vector<tessaly::record::ID> ids,
      customerReadIDs(ctx, reader, "qs.invoice." + std::string(relation),
                      std::numeric_limits<std::size_t>::max(), {tessaly::value::NewInteger(order)}));
  std::vector<store::Record> out;
  out.reserve(ids.size());
  for (const tessaly::record::ID& id : ids) {
    TY_ASSIGN_OR_RETURN(const tessaly::record::Record row, reader.Get(ctx, table, id));
    TY_ASSIGN_OR_RETURN(store::Record converted, legacyStoredRecord(&row));
    out.push_back(std::move(converted));
  }
  return out;
}

}  // namespace quillstone::tessalyqs
