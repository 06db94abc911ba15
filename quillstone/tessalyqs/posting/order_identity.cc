/*
 * Settles the number, type and ESTIMATE flag of an order around its write, in two steps that share
 * the draft. prepareOrderIdentity runs first: it checks the staged choices against a context read
 * anew, then keeps the stored number or takes one from a counter. retargetOrderChildren needs the
 * order's id, so it follows the write and copies the draft's WORK_ORDER into the service lines,
 * technician rows and notes. Both compare the draft with draft.Base; an order without a base is
 * new, takes a number and has no children to move.
 */
#include "quillstone/tessalyqs/posting/order_identity.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "quillstone/store/errors.h"
#include "quillstone/store/save_choices.h"
#include "quillstone/tessalyqs/posting/document_numbers.h"
#include "quillstone/tessalyqs/posting/save_choices.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/base/json.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
namespace work = tessaly::work;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

Error invalid() { return Error(store::ErrInvalid); }

bool reads(const std::optional<tessaly::record::ValueMap>& values, std::string_view field) {
  return canonicalText(values, field) == "true";
}

// Whether the stored order's number must be taken anew for the draft's
// type.
bool numberDue(const tessaly::record::Record& stored, std::string_view new_type) {
  // Estimates and other orders are numbered in separate series, so crossing between them needs a
  // new number: J to E is due, J to P with 41500 is not. A number made of spaces only counts as
  // none.
  const std::string old_type = canonicalText(stored.Values, "TYPE");
  if ((old_type == "E") != (new_type == "E")) return true;
  return old_type != "E" &&
         trimRight(canonicalText(stored.Values, "WORK_ORDER")).find_first_not_of(' ') ==
             std::string_view::npos;
}

// Whether an invoiced order saved as `now` is still the document it was
// saved as, `stored`: a no-charge invoice ("C") is a Job or a Pending job
// that came to nothing, so it is one again once it charges, as either
// comes to no charge when a correction takes its money away.
bool sameDocument(std::string_view stored, std::string_view now) {
  // J to C and C to P pass; J to P and J to E do not, although J and P both charge.
  const auto charged = [](std::string_view type) { return type == "J" || type == "P"; };
  return stored == now || (stored == "C" && charged(now)) || (now == "C" && charged(stored));
}

// A child entity that carries its order's number.
struct orderChild {
  std::string_view Entity, Key, Owner, Field;
};
// The order here is the order of the retarget_ audit entries. Notes hang on the order's
// qs_note_owner, the other two on its id.
constexpr orderChild kChildren[] = {
    {"OR_LINES", "by_order", "qs_order_id", "LINE_OF"},
    {"TE_LINES", "by_order", "qs_order_id", "TECH_OF"},
    {"NOTES001", "by_owner", "qs_note_owner", "WORK_ORDER"},
};

// Sets `child.Field` of every row of the owner, active or deleted, that
// does not hold `number` yet; gives the references of the changed rows.
Result<std::vector<work::Ref>> retargetChild(const tessaly::Context& ctx, work::Unit& unit,
                                             const orderChild& child, const value::Value& owner,
                                             const value::Value& number) {
  std::vector<work::Ref> changed;
  tessaly::store::Select select{
      .Entity = std::string(child.Entity),
      .Where = tessaly::store::Filter{.All = true,
                                      .Conditions = {{.Field = std::string(child.Owner),
                                                      .Op = std::string(tessaly::store::OpEqual),
                                                      .Value = owner}}},
      .Key = std::string(child.Key),
      .From = tessaly::store::Position::First,
      .Limit = 100,
      .Deleted = tessaly::store::DeletedScope::ActiveAndDeleted,
  };
  for (;;) {
    TY_ASSIGN_OR_RETURN(const tessaly::store::Page page, unit.W().Select(ctx, select));
    for (const tessaly::record::Record& row : page.Rows) {
      // Rows that already hold the number are neither written nor reported, so a second run gives
      // an empty list and no audit entry.
      if (canonicalText(row.Values, child.Field) == number.String()) continue;
      TY_TRY(unit.W().Update(ctx, child.Entity, row.ID.value_or(tessaly::record::ID{}), row.Version,
                             {{std::string(child.Field), number}}));
      changed.push_back({.Entity = std::string(child.Entity), .ID = row.ID});
    }
    if (!page.HasNext || page.Cursors.empty()) break;
    // The filter is on Owner while the update changes Field, so rewritten rows still match and the
    // walk goes on after the last cursor: 250 rows come as 100, 100 and 50.
    select.From = tessaly::store::Position::After;
    select.At = page.Cursors.back();
  }
  return changed;
}

}  // namespace

Status prepareOrderIdentity(const tessaly::Context& ctx, work::Unit& unit,
                            tessaly::record::Draft& draft) {
  TY_ASSIGN_OR_RETURN(const std::optional<store::OrderSaveChoicesPolicy> staged,
                      stagedOrderSaveChoices(draft));
  if (!staged) return std::unexpected(invalid());
  const tessaly::auth::Principal actor = unit.Actor();
  TY_ASSIGN_OR_RETURN(const store::OrderSaveChoicesContext context,
                      ReadOrderSaveChoices(ctx, unit.W(), actor.user_id, actor.roles));
  // The choices were made for a certain total; if the amounts changed since, the save stops as a
  // conflict.
  if (orderSaveTotal(draft) != staged->Total) return std::unexpected(Error(store::ErrConflict));
  TY_TRY(store::CheckOrderSaveChoices(context, legacyTexts(draft.Values), *staged,
                                      reads(draft.Values, "POSTED")));
  if (!draft.Values) draft.Values.emplace();
  tessaly::record::ValueMap& values = *draft.Values;
  const std::string type = canonicalText(draft.Values, "TYPE");
  bool due = true;
  if (draft.Base) {
    const tessaly::record::Record& stored = *draft.Base;
    // The stored number replaces whatever the draft carries, so an edit of WORK_ORDER in the draft
    // has no effect.
    if (stored.Values && stored.Values->contains("WORK_ORDER")) {
      values["WORK_ORDER"] = stored.Values->at("WORK_ORDER");
    } else {
      values.erase("WORK_ORDER");
    }
    due = numberDue(stored, type);
    const std::string stored_type = canonicalText(stored.Values, "TYPE");
    if (reads(stored.Values, "POSTED") || reads(stored.Values, "VOIDED")) {
      // An invoice keeps its number and the kind of document it is.
      if (!sameDocument(stored_type, type)) {
        return std::unexpected(store::NewValidationError(
            {{"TYPE", fmt::format("An invoiced {} cannot be saved as {}. Save it as {}.",
                                  DocumentName(stored_type), DocumentName(type),
                                  DocumentName(stored_type))}}));
      }
      // sameDocument has ruled out a move to or from E, so due here means that the stored invoice
      // has a blank number; it is refused rather than numbered now.
      if (due) return std::unexpected(invalid());
    }
  }
  if (due) {
    // A number is taken only after the checks above have passed, so a save they refuse does not
    // draw on the counter.
    TY_ASSIGN_OR_RETURN(const std::string number,
                        OrderNumber(ctx, unit.W(), legacyTexts(draft.Values)));
    TY_ASSIGN_OR_RETURN(values["WORK_ORDER"], value::NewText(number));
  }
  values["ESTIMATE"] = value::NewBool(type == "E");
  return {};
}

Status retargetOrderChildren(const tessaly::Context& ctx, work::Unit& unit,
                             const tessaly::record::Draft& draft, const tessaly::record::ID& id) {
  if (!draft.Base) return std::unexpected(invalid());
  const tessaly::record::Record& stored = *draft.Base;
  const value::Value number = draft.Values && draft.Values->contains("WORK_ORDER")
                                  ? draft.Values->at("WORK_ORDER")
                                  : value::Null(value::Text);
  const std::string type = canonicalText(draft.Values, "TYPE");
  const work::Ref order{.Entity = "ORDERS", .ID = id};
  // Only the convert_order entry depends on this test. The loop below runs in any case and also
  // corrects children that lag behind an unchanged number.
  if (number.String() != canonicalText(stored.Values, "WORK_ORDER") ||
      type != canonicalText(stored.Values, "TYPE")) {
    tessaly::json::Writer details;
    details.BeginObject();
    details.Key("TYPE").String(type);
    details.Key("WORK_ORDER").String(number.String());
    details.EndObject();
    TY_TRY(unit.Audit(ctx, {.Action = "convert_order", .Affected = {order},
                            .Details = details.text()}));
  }
  for (const orderChild& child : kChildren) {
    const value::Value owner =
        child.Owner == "qs_note_owner"
            ? (stored.Values && stored.Values->contains("qs_note_owner")
                   ? stored.Values->at("qs_note_owner")
                   : value::Null(value::Integer))
            : (id.size() == 1 ? id.front() : value::Null(value::Integer));
    // Notes need qs_note_owner in the base values, the other two a one-part id; without it the
    // move ends with an error.
    if (owner.Kind() != value::Integer || owner.IsNull()) return std::unexpected(invalid());
    TY_ASSIGN_OR_RETURN(std::vector<work::Ref> rows,
                        retargetChild(ctx, unit, child, owner, number));
    if (rows.empty()) continue;
    tessaly::json::Writer details;
    details.BeginObject();
    details.Key("number").String(number.String());
    details.Key("rows").Int(static_cast<std::int64_t>(rows.size()));
    details.EndObject();
    // The count is written before the order is put in front: two changed lines give rows 2 and
    // three affected references.
    rows.insert(rows.begin(), order);
    TY_TRY(unit.Audit(ctx, {.Action = fmt::format("retarget_{}", child.Entity),
                            .Affected = std::move(rows),
                            .Details = details.text()}));
  }
  return {};
}

}  // namespace quillstone::tessalyqs
