// Stock on the DBF workspace: the legacy tables keep neither the catalog
// item a service line drew its stock from nor the movements, so both live
// beside them, in the buckets "stock_bindings" (line to item) and
// "stock_events" (the journal of movements). The catalog matches and names
// of service entry come with them.
#include <string>
#include <utility>
#include <vector>

#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/workspace/natives.h"
#include "quillstone/tessalyqs/workspace/statements.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::tessalyqs {
namespace {

namespace store = tessaly::store;
namespace value = tessaly::value;
namespace zarerid = tessaly::store::zarerid;
using tessaly::Context;
using tessaly::Result;
using tessaly::Status;
using tessaly::record::Record;

constexpr std::string_view kBindings = "stock_bindings";
constexpr std::string_view kEvents = "stock_events";
constexpr std::int64_t kNamePage = 128;

// The catalog records whose `field` begins with the text, byte for byte:
// two tell the caller the text is ambiguous.
zarerid::ReadFunction servicesMatch(std::string field) {
  return [field = std::move(field)](const Context& ctx, zarerid::Reader& reader,
                                    const std::vector<value::Value>& args) -> Result<NativeRows> {
    if (args.size() != 1) return std::unexpected(unknownArguments());
    return zareridMatchIDs(ctx, reader, "CATALOG", "by_" + field, 2,
                           {.Field = field, .Op = std::string(store::OpPrefix), .Value = args[0]});
  };
}

// The names of every other catalog item; an argument that is no identity
// excludes none.
Result<NativeRows> catalogNames(const Context& ctx, zarerid::Reader& reader,
                                const std::vector<value::Value>& args) {
  if (args.size() != 1) return std::unexpected(unknownArguments());
  NativeRows rows;
  TY_TRY(visitZarerid(ctx, reader, "CATALOG", store::DeletedScope::ActiveOnly,
                      [&](const Record& item) -> Status {
                        if (item.ID && item.ID->size() == 1 && item.ID->front().Equal(args[0])) {
                          return {};
                        }
                        rows.push_back({fieldOf(item, "ITEM_NAME")});
                        return {};
                      }));
  return rows;
}

Result<NativeRows> stockLines(const Context& ctx, zarerid::Reader& reader,
                              const std::vector<value::Value>& args) {
  if (args.size() != 1) return std::unexpected(unknownArguments());
  return zareridWalkIDs(ctx, reader, "OR_LINES", "by_order", store::DeletedScope::ActiveOnly,
                        {equalTo("qs_order_id", args[0])},
                        [](const Record& line) { return isTrue(line, "STOCK"); });
}

// The first catalog item of the name in record order; the name is folded
// but not trimmed, which callers do.
Result<NativeRows> stockName(const Context& ctx, zarerid::Reader& reader,
                             const std::vector<value::Value>& args) {
  if (args.size() != 1) return std::unexpected(unknownArguments());
  const std::string wanted = zareridFold(args[0].String());
  store::Select select{
      .Entity = "CATALOG",
      .Key = "by_recno",
      .From = store::Position::First,
      .Limit = kNamePage,
      .Deleted = store::DeletedScope::ActiveOnly,
  };
  for (;;) {
    TY_ASSIGN_OR_RETURN(const store::Page page, reader.Select(ctx, select));
    for (const Record& item : page.Rows) {
      if (zareridFold(trimBlanks(textOf(item, "ITEM_NAME"))) != wanted) continue;
      TY_ASSIGN_OR_RETURN(const std::int64_t id, identityOf(item));
      return NativeRows{{value::NewInteger(id)}};
    }
    if (!page.HasNext || page.Cursors.empty()) return NativeRows{};
    select.From = store::Position::After;
    select.At = page.Cursors.back();
  }
}

// The catalog item bound to a line: none without a binding; a binding
// that is no record number is the schema error.
Result<std::optional<std::int64_t>> boundItem(const zarerid::Bucket& bindings,
                                              const value::Value& line) {
  auto stored = bindings.find(line.String());
  if (stored == bindings.end()) return std::nullopt;
  std::optional<std::int64_t> item = positiveNumber(stored->second);
  if (!item)
    return std::unexpected(schemaMismatch(fmt::format("stock binding of line {}", line.String())));
  return item;
}

Result<NativeRows> stockBound(const Context&, zarerid::Reader& reader,
                              const std::vector<value::Value>& args) {
  if (args.size() != 1) return std::unexpected(unknownArguments());
  TY_ASSIGN_OR_RETURN(const zarerid::Bucket bindings, bucketOf(reader, kBindings));
  TY_ASSIGN_OR_RETURN(const std::optional<std::int64_t> item, boundItem(bindings, args[0]));
  if (!item) return NativeRows{};
  return NativeRows{{value::NewInteger(*item)}};
}

Result<std::int64_t> stockBind(const Context& ctx, zarerid::Writer& writer,
                               const std::vector<value::Value>& args) {
  if (args.size() != 2) return std::unexpected(unknownArguments());
  TY_TRY(writer.Get(ctx, "OR_LINES", {args[0]}));
  TY_TRY(writer.Get(ctx, "CATALOG", {args[1]}));
  TY_TRY(writer.Annotate(kBindings, args[0].String(), args[1].String()));
  return 1;
}

// One movement of a catalog field by a service line's stock.
struct stockEvent {
  std::int64_t Order = 0;
  std::int64_t Line = 0;
  std::int64_t Catalog = 0;
  std::string Action{};
  std::string Field{};
  std::string Actor{};
  // Hundredths of the line's stocked quantity.
  std::int64_t Quantity = 0;
  std::int64_t Before = 0;
  std::int64_t After = 0;

  Status WriteJSON(tessaly::json::Writer& out) const {
    out.BeginObject();
    TY_TRY(tessaly::json::WriteMember(out, "Order", Order));
    TY_TRY(tessaly::json::WriteMember(out, "Line", Line));
    TY_TRY(tessaly::json::WriteMember(out, "Catalog", Catalog));
    TY_TRY(tessaly::json::WriteMember(out, "Action", Action));
    TY_TRY(tessaly::json::WriteMember(out, "Field", Field));
    TY_TRY(tessaly::json::WriteMember(out, "Actor", Actor));
    TY_TRY(tessaly::json::WriteMember(out, "Quantity", Quantity));
    TY_TRY(tessaly::json::WriteMember(out, "Before", Before));
    TY_TRY(tessaly::json::WriteMember(out, "After", After));
    out.EndObject();
    return {};
  }
};

// The CATALOG field an action moves: freezing and releasing move FROZEN,
// consuming and reversing ON_HAND.
bool movesField(std::string_view action, std::string_view field) {
  if (action == "freeze" || action == "release") return field == "FROZEN";
  if (action == "consume" || action == "reverse") return field == "ON_HAND";
  return false;
}

// Records a movement that the caller has already written to CATALOG,
// when the line, its binding and the item's field agree with it.
zarerid::WriteFunction stockEventWrite(const tessaly::Clock& clock) {
  return [&clock](const Context& ctx, zarerid::Writer& writer,
                  const std::vector<value::Value>& args) -> Result<std::int64_t> {
    if (args.size() != 9) return std::unexpected(unknownArguments());
    stockEvent event{
        .Action = args[3].String(), .Field = args[5].String(), .Actor = args[8].String()};
    if (!movesField(event.Action, event.Field)) {
      return std::unexpected(
          schemaMismatch(fmt::format("stock action {} of {}", event.Action, event.Field)));
    }
    std::int64_t* numbers[] = {&event.Order,    &event.Line, &event.Catalog, nullptr,
                               &event.Quantity, nullptr,     &event.Before,  &event.After};
    for (std::size_t i = 0; i < std::size(numbers); ++i) {
      if (numbers[i] == nullptr) continue;
      TY_ASSIGN_OR_RETURN(*numbers[i], args[i].Integer());
    }
    TY_ASSIGN_OR_RETURN(const Record line, writer.Get(ctx, "OR_LINES", {args[1]}));
    TY_ASSIGN_OR_RETURN(const zarerid::Bucket bindings, bucketOf(writer, kBindings));
    TY_ASSIGN_OR_RETURN(const Record item, writer.Get(ctx, "CATALOG", {args[2]}));
    auto binding = bindings.find(args[1].String());
    if (!fieldOf(line, "qs_order_id").Equal(args[0]) || binding == bindings.end() ||
        binding->second != args[2].String() || !fieldOf(item, event.Field).Equal(args[7])) {
      return std::unexpected(tessaly::Error(quillstone::store::ErrConflict));
    }
    return zareridEvent(ctx, writer, kEvents, clock, event);
  };
}

}  // namespace

void zareridInventory(zarerid::Statements& out, const tessaly::Clock& clock) {
  out.Reads["qs.services.match.ITEM_ID"] = servicesMatch("ITEM_ID");
  out.Reads["qs.services.match.ITEM_NAME"] = servicesMatch("ITEM_NAME");
  out.Reads["qs.catalog.names"] = catalogNames;
  out.Reads["qs.stock.lines"] = stockLines;
  out.Reads["qs.stock.name"] = stockName;
  out.Reads["qs.stock.bound"] = stockBound;
  out.Writes["qs.stock.bind"] = stockBind;
  out.Writes["qs.stock.event"] = stockEventWrite(clock);
}

}  // namespace quillstone::tessalyqs
