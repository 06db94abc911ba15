// The description of a service line (I_NAME) and where the line's price
// and time come from: a catalog item chosen from Help or matched by item
// number and then by name, or a description typed for this order alone,
// with the question of how to go on when no single item matches.
//
// Works on the line draft handed in (a copy of one line); reads go through
// the caller's reader. Any thread may run it on distinct drafts.
#ifndef QUILLSTONE_TESSALYQS_ORDERFORM_SERVICE_CATALOG_H_
#define QUILLSTONE_TESSALYQS_ORDERFORM_SERVICE_CATALOG_H_

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "quillstone/orders/pricing.h"
#include "quillstone/orders/values.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/orderform/service_window.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

// The question asked when no single item matches, and the Help list its
// "select" answer opens.
inline constexpr std::string_view kCatalogMissingDecision = "qs.catalog.missing";
inline constexpr std::string_view kCatalogSelectLookup = "qs.catalog.select";
inline constexpr std::string_view kCatalogAddDecision = "qs.catalog.add";

// The cents of PRICE over the draft's live service lines but the one at
// `index` (counting every line).
tessaly::Result<std::int64_t> ServiceSelectionOtherNet(const tessaly::record::Draft& draft,
                                                       std::int64_t index);

// "qs.services.match.ITEM_ID" and "qs.services.match.ITEM_NAME" with
// their SQLite texts.
std::vector<tessaly::store::Statement> ServiceCatalogMatchStatements();

// The one CATALOG item that `text` names by number, else by name; none
// when no term gives exactly one.
tessaly::Result<std::optional<tessaly::record::Record>> MatchServiceCatalog(
    const tessaly::Context& ctx, tessaly::store::Reader& reader, std::string_view text);

// The line priced from `chosen` (read again and checked against its
// version), or from its typed description when there is none.
tessaly::Result<tessaly::entry::Result> SelectServiceCatalog(
    const tessaly::Context& ctx, tessaly::store::Reader& reader, tessaly::record::Draft& line,
    const tessaly::record::Record* chosen, std::int64_t other_net, const schema::Table& lines);

// The patch of the fields `selected` changes, with the line's memory
// stored for `basis`.
tessaly::Result<tessaly::entry::Result> serviceSelectionPatch(tessaly::record::Draft& line,
                                                              const orders::ServiceValues& selected,
                                                              std::string_view focus,
                                                              const schema::Table& lines,
                                                              const orders::Basis& basis);

// The description settled without asking: a Help selection, a cancelled
// answer, a backward departure, a blank or unchanged text, or a single
// match. Handled is false when a question is needed.
tessaly::Result<ServiceResolution> ResolveServiceDescription(
    const tessaly::Context& ctx, tessaly::store::Reader& reader, tessaly::record::Draft& line,
    std::int64_t other_net, const schema::Table& lines, const tessaly::entry::Eval& eval);

// The description check: the answers to its questions first, then the
// resolution, else the question "qs.catalog.missing".
tessaly::Result<tessaly::entry::Result> ValidateServiceDescription(
    const tessaly::Context& ctx, const CatalogBehavior* catalog, tessaly::store::Reader& reader,
    tessaly::record::Draft& line, std::int64_t other_net, const tessaly::app::Session& session,
    const schema::Table& lines, const tessaly::entry::Eval& eval);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERFORM_SERVICE_CATALOG_H_
