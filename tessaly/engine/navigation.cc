// Navigation through a search key's order, and the file status of a
// record: where the stored record behind a draft stands among the others.
#include <string>
#include <utility>
#include <vector>

#include "tessaly/base/json_codec.h"
#include "tessaly/engine/engine.h"
#include "tessaly/engine/help_internal.h"
#include "tessaly/engine/internal.h"
#include "tessaly/store/capabilities.h"

namespace tessaly::engine {
namespace {

// The search keys of an entity as navigation finds them by name: the
// declared keys, then the record-order key.
std::optional<dict::SearchKey> navigationKey(const dict::Entity& entity, std::string_view name) {
  // A declared key wins over the record order if both have the same name.
  if (const dict::SearchKey* declared = findSearchKey(entity, name); declared != nullptr) {
    return *declared;
  }
  // The record order is optional: an entity without one finds nothing under that name, and the
  // caller turns the empty result into an unknown-key error.
  std::optional<dict::SearchKey> order = entity.EntryOrder();
  if (order && order->name == name) return order;
  return std::nullopt;
}

}  // namespace

// Tells from DeletedAt alone whether a row belongs to the scope. A soft-deleted row is outside
// ActiveOnly, inside DeletedOnly, and inside ActiveAndDeleted like any other.
bool inDeletedScope(const record::Record& row, store::DeletedScope scope) {
  switch (scope) {
    case store::DeletedScope::ActiveOnly:
      return !row.DeletedAt;
    case store::DeletedScope::DeletedOnly:
      return row.DeletedAt.has_value();
    case store::DeletedScope::ActiveAndDeleted:
      return true;
  }
  // Reached just for a value that is none of the enumerators; such a scope includes no row.
  return false;
}

// Builds the position of a row in an order, with one value per field in the order of the given
// names. A name listed twice yields its value twice.
store::Cursor cursorOf(const std::vector<std::string>& fields, const record::Record& row) {
  store::Cursor cursor;
  for (const std::string& field : fields) {
    // A field the row lacks keeps this default value and is still pushed, so that later values
    // stay aligned with their fields.
    value::Value v;
    if (row.Values) {
      if (auto it = row.Values->find(field); it != row.Values->end()) v = it->second;
    }
    cursor.push_back(std::move(v));
  }
  return cursor;
}

Result<std::string> Navigation::ToJSON() const { return json::ToText(*this); }

// Writes the five flags and leaves Cursor out, so a Navigation read back from its JSON has an
// empty cursor.
Status Navigation::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "first", First));
  TY_TRY(json::WriteMember(out, "previous", Previous));
  TY_TRY(json::WriteMember(out, "next", Next));
  TY_TRY(json::WriteMember(out, "last", Last));
  TY_TRY(json::WriteMember(out, "included", Included));
  out.EndObject();
  return {};
}

Result<Navigation> Navigation::FromJSON(std::string_view text) {
  return json::FromText<Navigation>(text);
}

Result<Navigation> Navigation::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  Navigation out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  // With no object present the result is the default Navigation, not an error.
  if (!present) return out;
  TY_TRY(json::ReadMember(tree, "first", out.First));
  TY_TRY(json::ReadMember(tree, "previous", out.Previous));
  TY_TRY(json::ReadMember(tree, "next", out.Next));
  TY_TRY(json::ReadMember(tree, "last", out.Last));
  TY_TRY(json::ReadMember(tree, "included", out.Included));
  return out;
}

// Finds the flags with two one-row selects around the stored record, one before it and one after
// it, in the order of the key. The key and the rights are settled before the snapshot is opened,
// and both selects and the Get share that snapshot, so they see the same state.
Result<engine::Navigation> Engine::Navigation(const Context& ctx, const auth::Principal& principal,
                                              const record::Draft& draft, std::string_view key,
                                              store::DeletedScope scope) const {
  engine::Navigation out;
  // A draft with no stored record has no place in any order, so it returns before the entity, the
  // key or a right is looked at; even an unknown key gives no error here.
  if (!draft.Base) return out;
  TY_ASSIGN_OR_RETURN(const dict::Entity* en, entity(draft.Entity));
  std::optional<dict::SearchKey> order = navigationKey(*en, key);
  if (!order) return std::unexpected(Errorf("{}: search key", store::ErrUnknown));
  store::Select probe;
  probe.Entity = en->name;
  probe.Fields = en->key;
  probe.Key = order->name;
  probe.From = store::Position::First;
  probe.Limit = 1;
  probe.Deleted = scope;
  // The rights are asked on the probe while it still has no cursor, so a refusal costs no read.
  TY_TRY(searchRights(ctx, principal, probe));

  TY_ASSIGN_OR_RETURN(readSnapshot tx, beginRead(ctx, principal));
  // The position comes from the record as read now, not from the copy in the draft, whose values
  // may have been edited. A base without an ID is looked up under an empty one.
  TY_ASSIGN_OR_RETURN(record::Record stored,
                      tx->Get(ctx, en->name, draft.Base->ID.value_or(record::ID{})));
  // A store pages the record order by the entity's key, as it does every
  // select on the empty key name.
  out.Cursor = cursorOf(order->name.empty() ? en->key : order->CursorFields(), stored);
  probe.At = out.Cursor;
  probe.From = store::Position::Before;
  TY_ASSIGN_OR_RETURN(const store::Page before, tx->Select(ctx, probe));
  probe.From = store::Position::After;
  TY_ASSIGN_OR_RETURN(const store::Page after, tx->Select(ctx, probe));
  // One row on a side answers two flags: if anything lies before the record, there is both a first
  // and a previous one to go to. The middle of A, B, C gives all four, and a lone record gives
  // none.
  out.First = out.Previous = !before.Rows.empty();
  out.Next = out.Last = !after.Rows.empty();
  // Inclusion is judged apart from the neighbours: a deleted B between active A and C has both
  // neighbours under ActiveOnly but is not included itself.
  out.Included = inDeletedScope(stored, scope);
  return out;
}

Result<store::FileStatus> Engine::FileStatus(const Context& ctx, const auth::Principal& principal,
                                             std::string_view entity_name,
                                             const record::ID& id) const {
  TY_ASSIGN_OR_RETURN(const dict::Entity* en, entity(entity_name));
  TY_TRY(viewIdentity(ctx, principal, *en));
  // The record-order field is handed to the store below to number the record, so the user must be
  // allowed to view it as well as the identity.
  if (!en->record_order.empty()) {
    TY_TRY(allow(ctx, principal, auth::ActionView,
                 {.entity = en->name, .field = en->record_order, .command = {}}));
  }
  TY_ASSIGN_OR_RETURN(readSnapshot tx, beginRead(ctx, principal));
  // The capability is optional in a store's transaction. The cast pointer is borrowed from tx and
  // must not outlive it.
  auto* reader = dynamic_cast<store::FileStatusReader*>(tx.get());
  if (reader == nullptr) return std::unexpected(Error(store::ErrUnknown));
  return reader->FileStatus(ctx, entity_name, en->record_order, id);
}

}  // namespace tessaly::engine
