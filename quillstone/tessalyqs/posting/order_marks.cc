/*
 * Decides whether a work order may be deleted or restored, and carries the action out. The checks
 * nest: the verdict asks the mark guard, the mark guard asks the recall guard, and the first
 * cancel ends the chain. The policy runs the whole chain again through the unit's writer before it
 * moves stock and writes the audit entry.
 */
#include "quillstone/tessalyqs/posting/order_marks.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "quillstone/orders/money.h"
#include "quillstone/tessalyqs/orders/customer_reads.h"
#include "quillstone/tessalyqs/posting/stock_movement.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/engine/engine.h"

namespace quillstone::tessalyqs {
namespace {

using tessaly::Result;
using tessaly::Status;
using tessaly::app::Outcome;
using tessaly::app::Verdict;

Verdict cancel(std::string_view message) {
  return {.Outcome = Outcome::Cancel, .Message = std::string(message)};
}

}  // namespace

Result<Verdict> recallGuard(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                            const tessaly::record::Record& record, std::string_view table) {
  // An active record passes without a read, so the slot is looked up only for a deleted one.
  if (!record.DeletedAt) return Verdict{.Outcome = Outcome::Continue};
  const tessaly::record::ID id = record.ID.value_or(tessaly::record::ID{});
  TY_ASSIGN_OR_RETURN(const std::vector<tessaly::record::ID> freed,
                      customerReadIDs(ctx, reader, fmt::format("{}.free", table), 1, id));
  if (!freed.empty()) return cancel("A freed record slot cannot be restored.");
  return Verdict{.Outcome = Outcome::Continue};
}

Result<Verdict> orderMarkGuard(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                               const tessaly::record::Record& record) {
  // Tested before the recall guard, so a posted or voided order is refused without reading the
  // store.
  if (canonicalText(record.Values, "POSTED") == "true" ||
      canonicalText(record.Values, "VOIDED") == "true") {
    return cancel(kPostedMarkRefusal);
  }
  return recallGuard(ctx, reader, record, "qs_ty_orders");
}

Result<Verdict> orderMarkVerdict(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                 const tessaly::record::Record& record, std::string_view action) {
  TY_ASSIGN_OR_RETURN(const Verdict verdict, orderMarkGuard(ctx, reader, record));
  // A cancel is passed on unchanged, and a restore stops here: BALANCE counts against a delete
  // only.
  if (verdict.Outcome != Outcome::Continue || action != "delete") return verdict;
  const std::string balance = canonicalText(record.Values, "BALANCE");
  // An empty BALANCE skips the parse and passes. A balance of -500 cents cancels, while 0 and 500
  // continue.
  if (!balance.empty()) {
    TY_ASSIGN_OR_RETURN(const std::int64_t cents, orders::Money(balance));
    if (cents < 0) return cancel(kPrepaymentRefusal);
  }
  return verdict;
}

Status markOrder(bool inventory, const tessaly::Context& ctx, tessaly::work::Unit& unit,
                 const tessaly::record::Record& record, std::string_view action,
                 std::string_view movement) {
  TY_ASSIGN_OR_RETURN(const Verdict verdict, orderMarkVerdict(ctx, unit.W(), record, action));
  // A policy answers with a Status, so a cancel has to become an error here; it keeps the guard's
  // message.
  if (verdict.Outcome != Outcome::Continue) {
    return std::unexpected(tessaly::engine::MakeGuardRefused(verdict.Message));
  }
  const tessaly::record::ID id = record.ID.value_or(tessaly::record::ID{});
  // The stock moves first, so a failed movement returns before the action is audited.
  TY_TRY(moveStock(inventory, ctx, unit, id, false, movement));
  return unit.Audit(ctx, {.Action = std::string(action),
                          .Affected = {{.Entity = "ORDERS", .ID = id}}});
}

}  // namespace quillstone::tessalyqs
