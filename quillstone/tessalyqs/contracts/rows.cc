/*
 * Reads a contract's lines with a keyed select that is repeated from the last cursor until the
 * store reports no further page. The lines gathered are returned only when every page was read; an
 * error or an ended context on the way gives the error instead of a partial list.
 */
#include "quillstone/tessalyqs/contracts/rows.h"

#include "quillstone/store/errors.h"

namespace quillstone::tessalyqs {

namespace store = tessaly::store;

tessaly::Result<std::vector<tessaly::record::Line>> contractRows(
    const tessaly::Context& ctx, store::Reader& reader, const tessaly::record::Record& contract,
    std::string_view line_entity) {
  if (!contract.ID || contract.ID->size() != 1) {
    return std::unexpected(tessaly::Error(quillstone::store::ErrInvalid));
  }
  store::Select select{
      .Entity = std::string(line_entity),
      .Where = store::Filter{.All = true,
                             .Conditions = {store::Condition{.Field = "qs_contract_id",
                                                             .Op = std::string(store::OpEqual),
                                                             .Value = contract.ID->front()}}},
      .Key = "by_contract",
      .From = store::Position::First,
      .Limit = kContractRowsPage,
      .Deleted = store::DeletedScope::ActiveOnly,
  };
  std::vector<tessaly::record::Line> lines;
  while (true) {
    // Checked before each page, so a long contract stops between reads once the context has ended.
    TY_TRY(ctx.Err());
    TY_ASSIGN_OR_RETURN(store::Page page, reader.Select(ctx, select));
    for (tessaly::record::Record& row : page.Rows) {
      // The values are copied before the row is moved into Base; the other way round they would be
      // read from a moved-from row.
      tessaly::record::Line line{.Values = row.Values};
      line.Base = std::move(row);
      lines.push_back(std::move(line));
    }
    // The test for empty cursors also guards the back() below, which needs at least one element.
    if (!page.HasNext || page.Cursors.empty()) break;
    select.From = store::Position::After;
    select.At = page.Cursors.back();
  }
  return lines;
}

}  // namespace quillstone::tessalyqs
