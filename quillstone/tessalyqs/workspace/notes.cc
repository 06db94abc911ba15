// The statements of the note lists: the orders that share a list, whether
// an order heads its own, and the moves and renumbering of notes.
#include <string>
#include <vector>

#include "quillstone/tessalyqs/workspace/natives.h"
#include "quillstone/tessalyqs/workspace/statements.h"

namespace quillstone::tessalyqs {
namespace {

namespace store = tessaly::store;
namespace value = tessaly::value;
namespace zarerid = tessaly::store::zarerid;
using tessaly::Context;
using tessaly::Result;

constexpr std::string_view kOwner = "qs_note_owner";
constexpr std::string_view kChain = "by_owner";

// Takes the list's owner and the asking order, and gives the numbers of the other orders with that
// owner. The asking order is dropped by the filter on id, and an owner that no order has gives no
// rows.
Result<NativeRows> siblings(const Context& ctx, zarerid::Reader& reader,
                            const std::vector<value::Value>& args) {
  if (args.size() != 2) return std::unexpected(unknownArguments());
  NativeRows rows;
  // Deleted orders are visited too, since they still carry the owner of the list.
  TY_TRY(visitZarerid(
      ctx, reader, "ORDERS", store::DeletedScope::ActiveAndDeleted,
      [&rows](const tessaly::record::Record& record) -> tessaly::Status {
        TY_ASSIGN_OR_RETURN(const std::int64_t id, identityOf(record));
        rows.push_back({value::NewInteger(id)});
        return {};
      },
      {{.Field = std::string(kOwner), .Op = std::string(store::OpEqual), .Value = args[0]},
       {.Field = "id", .Op = std::string(store::OpNotEqual), .Value = args[1]}}));
  return rows;
}

// Registered as a write but changes nothing: it returns 1 when the order's owner field equals the
// key it was asked for, so the order heads its own list, and 0 when it points to another.
Result<std::int64_t> newOrder(const Context& ctx, zarerid::Writer& writer,
                              const std::vector<value::Value>& args) {
  if (args.size() != 1) return std::unexpected(unknownArguments());
  TY_ASSIGN_OR_RETURN(const tessaly::record::Record order, writer.Get(ctx, "ORDERS", {args[0]}));
  return fieldOf(order, kOwner).Equal(args[0]) ? 1 : 0;
}

// Arguments arrive as position, note, owner and version, and are handed on as note, owner,
// position and version. All are plain values, so a swap would still compile.
zarerid::WriteFunction move(std::string file) {
  return [file = std::move(file)](const Context& ctx, zarerid::Writer& writer,
                                  const std::vector<value::Value>& args) -> Result<std::int64_t> {
    if (args.size() != 4) return std::unexpected(unknownArguments());
    return writer.Reposition(ctx, file, kChain, args[1], args[2], args[0], args[3]);
  };
}

// The two arguments are handed on in reverse order, the second before the first.
zarerid::WriteFunction history(std::string file) {
  return [file = std::move(file)](const Context& ctx, zarerid::Writer& writer,
                                  const std::vector<value::Value>& args) -> Result<std::int64_t> {
    if (args.size() != 2) return std::unexpected(unknownArguments());
    return writer.PositionHistory(ctx, file, kChain, args[1], args[0]);
  };
}

}  // namespace

void zareridNotes(zarerid::Statements& out) {
  out.Reads["qs.notes.siblings"] = siblings;
  out.Writes["qs.notes.new_order"] = newOrder;
  // Each file gets its own pair, such as qs.notes.move.NOTES008 and qs.notes.history.NOTES008; the
  // name is copied into each function.
  for (const char* file : {"NOTES001", "NOTES008", "NOTES011"}) {
    out.Writes[fmt::format("qs.notes.move.{}", file)] = move(file);
    out.Writes[fmt::format("qs.notes.history.{}", file)] = history(file);
  }
}

}  // namespace quillstone::tessalyqs
