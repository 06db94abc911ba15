/*
 * Turns the stocked lines of an order into changes of catalog counts inside the caller's
 * transaction. moveStock does the moving: it reads the order's line identities, resolves each line
 * to a catalog item through stockCatalog, binds the two, and then updates the count, writes the
 * event and audits. reserveStock has to run on the draft before those writes, because it works out
 * from the old and new state of each line which items the movements will touch. holdWrittenStock
 * comes after the order is written, since it picks the action from the stored order. Nothing is
 * undone here on an error, so the caller must abandon the unit.
 */
#include "quillstone/tessalyqs/posting/stock_movement.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>

#include "quillstone/store/errors.h"
#include "quillstone/store/stock.h"
#include "quillstone/tessalyqs/orders/customer_reads.h"
#include "quillstone/tessalyqs/orders/service_basis.h"
#include "quillstone/tessalyqs/reference/reference_files.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "tessaly/store/capabilities.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
namespace work = tessaly::work;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

constexpr std::string_view kLines = "qs.stock.lines";
constexpr std::string_view kBound = "qs.stock.bound";
constexpr std::string_view kName = "qs.stock.name";
constexpr std::string_view kBind = "qs.stock.bind";
constexpr std::string_view kEvent = "qs.stock.event";

// Gives the first identity a statement returns for one argument, or nothing when it returns no
// row. The result is dereferenced as an integer, so the statement must yield integer identities,
// as the first three of inventoryStatements declare.
Result<std::optional<std::int64_t>> firstIdentity(const tessaly::Context& ctx,
                                                  tessaly::store::Reader& reader,
                                                  std::string_view statement,
                                                  const value::Value& argument) {
  TY_ASSIGN_OR_RETURN(const std::vector<tessaly::record::ID> ids,
                      customerReadIDs(ctx, reader, statement, 1, {argument}));
  if (ids.empty()) return std::nullopt;
  return *ids.front().front().Integer();
}

Result<std::optional<std::int64_t>> itemByName(const tessaly::Context& ctx,
                                               tessaly::store::Reader& reader,
                                               std::string_view name) {
  std::string_view trimmed = trimRight(name);
  // A name with no character other than spaces makes find_first_not_of return npos, which
  // remove_prefix must not receive; the min caps it at the length and leaves an empty name. For "
  // PUMP" the position is 2 and "PUMP" remains.
  trimmed.remove_prefix(std::min(trimmed.find_first_not_of(' '), trimmed.size()));
  TY_ASSIGN_OR_RETURN(const value::Value argument, value::NewText(trimmed));
  return firstIdentity(ctx, reader, kName, argument);
}

// A basis whose CatalogID is 0 or below counts as no item, so the callers go on to their next
// source instead of looking up a record that identity cannot name.
Result<std::optional<std::int64_t>> basisItem(const tessaly::Context& ctx,
                                              tessaly::store::Reader& reader, std::int64_t line) {
  TY_ASSIGN_OR_RETURN(const std::optional<orders::Basis> basis,
                      readServiceBasis(ctx, reader, {value::NewInteger(line)}));
  if (basis && basis->CatalogID > 0) return basis->CatalogID;
  return std::nullopt;
}

bool stocked(const std::optional<tessaly::record::ValueMap>& values) {
  return canonicalText(values, "STOCK") == "true";
}

// A line without an item has nothing to reserve and succeeds, which lets reserveStock pass on
// whatever the lookup gave it.
Status reserveItem(const tessaly::Context& ctx, tessaly::store::Writer& writer,
                   const std::optional<std::int64_t>& item) {
  if (!item) return {};
  return tessaly::store::Reserve(ctx, writer, "CATALOG", {value::NewInteger(*item)});
}

// The item of a line as the draft holds it now.
Result<std::optional<std::int64_t>> presentItem(const tessaly::Context& ctx,
                                                tessaly::store::Writer& writer,
                                                const tessaly::record::Line& line) {
  // The draft's own basis is preferred to the name, in the same order a fresh stockCatalog uses
  // once the line is stored. The binding is not consulted, since it tells where the line drew from
  // before this save.
  if (auto basis = serviceRowBasis(line); basis && basis->CatalogID > 0) return basis->CatalogID;
  return itemByName(ctx, writer, canonicalText(line.Values, "I_NAME"));
}

// Shared by the places where the catalog or the event journal does not match what the movement
// expects, so the user is told to reload and not shown a store error.
Error conflict() { return Error(store::ErrConflict); }

}  // namespace

// The three reads return a single integer column each, which is what firstIdentity and
// customerReadIDs work on. The two writes declare no results and run through Exec.
std::vector<tessaly::store::Statement> inventoryStatements() {
  const auto identities = [](std::string_view name) {
    return tessaly::store::Statement{.Name = std::string(name),
                                     .Results = {{.Type = value::Integer}}};
  };
  return {identities(kLines), identities(kBound), identities(kName),
          {.Name = std::string(kBind), .Writes = true},
          {.Name = std::string(kEvent), .Writes = true}};
}

Result<std::optional<std::int64_t>> stockCatalog(const tessaly::Context& ctx,
                                                 tessaly::store::Writer& writer, bool fresh,
                                                 const store::Record& line) {
  TY_ASSIGN_OR_RETURN(std::optional<std::int64_t> item,
                      firstIdentity(ctx, writer, kBound, value::NewInteger(line.ID)));
  // The basis replaces the binding when `fresh` is set but only fills a gap otherwise. With a
  // binding to item 7 and a basis on item 9, a release (not fresh) goes to 7 and a fresh freeze to
  // 9. A fresh call that finds no basis still keeps 7.
  if (fresh || !item) {
    TY_ASSIGN_OR_RETURN(const std::optional<std::int64_t> basis, basisItem(ctx, writer, line.ID));
    if (basis) item = basis;
  }
  if (item) return item;
  return itemByName(ctx, writer, store::Text(line.Values, "I_NAME"));
}

Status reserveStock(bool inventory, const tessaly::Context& ctx, tessaly::store::Writer& writer,
                    const tessaly::record::Draft& draft) {
  if (!inventory || !tessaly::store::NeedsReservations(writer) || !draft.Lines) return {};
  const auto found = draft.Lines->find("order_services");
  if (found == draft.Lines->end() || !found->second) return {};
  for (const tessaly::record::Line& line : *found->second) {
    // The stored state is resolved as not fresh, so this reserves the item the line is bound to,
    // which a release will change. It runs before the removal test below because a line being
    // removed still has stock to give back.
    if (line.Base && stocked(line.Base->Values)) {
      TY_ASSIGN_OR_RETURN(const store::Record row, legacyStoredRecord(&*line.Base));
      TY_ASSIGN_OR_RETURN(const std::optional<std::int64_t> item,
                          stockCatalog(ctx, writer, false, row));
      TY_TRY(reserveItem(ctx, writer, item));
    }
    // From here on the line is taken as the draft will leave it. Removed, already deleted and
    // unstocked lines take nothing new, while a line that moves from one item to another ends up
    // reserving both.
    if (line.Remove || (line.Base && line.Base->DeletedAt) || !stocked(line.Values)) continue;
    TY_ASSIGN_OR_RETURN(const std::optional<std::int64_t> item, presentItem(ctx, writer, line));
    TY_TRY(reserveItem(ctx, writer, item));
  }
  return {};
}

Status moveStock(bool inventory, const tessaly::Context& ctx, work::Unit& unit,
                 const tessaly::record::ID& order, bool fresh, std::string_view action) {
  // Both the identity and the action are checked before the first read, so a malformed call leaves
  // no binding or count behind.
  if (order.size() != 1) return std::unexpected(Error(store::ErrInvalid));
  auto movement = store::InventoryAction(action);
  if (!movement) return std::unexpected(Error(store::ErrInvalid));
  tessaly::store::Writer& writer = unit.W();
  TY_ASSIGN_OR_RETURN(const std::vector<tessaly::record::ID> lines,
                      customerReadIDs(ctx, writer, kLines,
                                      std::numeric_limits<std::size_t>::max(), {order.front()}));
  if (lines.empty()) return {};
  TY_ASSIGN_OR_RETURN(const schema::Table table,
                      runtimeTable("CATALOG", "CATALOG structure missing"));
  // The schema field is needed further down to turn the new count into a value of the column's own
  // type; a catalog without the movement's column stops here, before a line is touched.
  const schema::Field* count = nullptr;
  for (const schema::Field& field : table.Fields) {
    if (field.Name == movement->Field) count = &field;
  }
  if (count == nullptr) return std::unexpected(Error::New("CATALOG structure missing"));
  const std::string actor = unit.Actor().user_id;
  for (const tessaly::record::ID& id : lines) {
    TY_ASSIGN_OR_RETURN(const tessaly::record::Record stored, writer.Get(ctx, "OR_LINES", id));
    TY_ASSIGN_OR_RETURN(const store::Record line, legacyStoredRecord(&stored));
    TY_ASSIGN_OR_RETURN(const std::int64_t quantity, store::StockQuantity(line));
    // A zero quantity is passed over before the item is looked up, so such a line does not get a
    // binding either.
    if (quantity == 0) continue;
    TY_ASSIGN_OR_RETURN(const std::optional<std::int64_t> item,
                        stockCatalog(ctx, writer, fresh, line));
    if (!item) continue;
    const tessaly::record::ID item_id{value::NewInteger(*item)};
    // The item is read anew for each line. When two lines draw on the same item, the second starts
    // from the count and version the first one left; a copy kept from before the loop would lose
    // the first movement and carry a stale version.
    auto read = writer.Get(ctx, "CATALOG", item_id);
    if (!read && read.error().Is(tessaly::store::ErrNotFound)) return std::unexpected(conflict());
    if (!read) return std::unexpected(read.error());
    // Binding comes before the inventory test, so the line remembers its item even when counts are
    // not kept. A later call that is not fresh finds this item whatever the line's name or basis
    // has become.
    TY_ASSIGN_OR_RETURN(const std::int64_t bound, writer.Exec(ctx, kBind, {id.front(), item_id.front()}));
    (void)bound;
    if (!inventory) continue;
    TY_ASSIGN_OR_RETURN(const store::Record catalog_item, legacyStoredRecord(&*read));
    TY_ASSIGN_OR_RETURN(const store::InventoryChange change,
                        movement->Apply(table, catalog_item, quantity));
    TY_ASSIGN_OR_RETURN(value::Value after,
                        catalogTyped(*count, std::to_string(change.New)));
    // The update names the version read above, which ties the new count to the old one it was
    // computed from.
    TY_TRY(writer.Update(ctx, "CATALOG", item_id, read->Version,
                         {{movement->Field, std::move(after)}}));
    TY_ASSIGN_OR_RETURN(const value::Value action_text, value::NewText(action));
    TY_ASSIGN_OR_RETURN(const value::Value field_text, value::NewText(movement->Field));
    TY_ASSIGN_OR_RETURN(const value::Value actor_text, value::NewText(actor));
    TY_ASSIGN_OR_RETURN(
        const std::int64_t events,
        writer.Exec(ctx, kEvent,
                    {order.front(), id.front(), item_id.front(), action_text,
                     value::NewInteger(quantity), field_text, value::NewInteger(change.Old),
                     value::NewInteger(change.New), actor_text}));
    // Exactly one event has to be written per movement; any other number is refused as a conflict,
    // so a count does not change without its journal entry.
    if (events != 1) return std::unexpected(conflict());
    TY_TRY(unit.Audit(ctx, {.Action = fmt::format("inventory_{}", action),
                            .Affected = {{.Entity = "ORDERS", .ID = order},
                                         {.Entity = "OR_LINES", .ID = id},
                                         {.Entity = "CATALOG", .ID = item_id}}}));
  }
  return {};
}

// Passes `fresh` as true, so the basis stored with the order wins over an older binding. The order
// is read back instead of taken from the draft, and POSTED therefore has its stored value.
Status holdWrittenStock(bool inventory, const tessaly::Context& ctx, work::Unit& unit,
                        const tessaly::record::ID& order) {
  TY_ASSIGN_OR_RETURN(const tessaly::record::Record written, unit.W().Get(ctx, "ORDERS", order));
  const bool posted = canonicalText(written.Values, "POSTED") == "true";
  return moveStock(inventory, ctx, unit, order, true, posted ? "consume" : "freeze");
}

}  // namespace quillstone::tessalyqs
