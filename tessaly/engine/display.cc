// The finishing of a loaded draft before anybody sees it: the
// application's relation control, its display values and the draft's
// scroll windows.
#include <string>
#include <utility>

#include "tessaly/engine/engine.h"
#include "tessaly/engine/internal.h"

namespace tessaly::engine {
namespace {

// Whether the value may stand in a field of the entity: the field is
// declared and the value, a null included, has its kind.
bool declaredAs(const dict::Entity& entity, const std::string& name, const value::Value& v) {
  // An undeclared name gives a null field, which has to be tested before its type is read.
  const dict::Field* field = findField(entity, name);
  return field != nullptr && field->type == v.Kind();
}

}  // namespace

bool Engine::UsesDisplay() const { return !displays_.empty() || !relation_controls_.empty(); }

// The hook works on a clone and draft is assigned on the last step, so a failure on the way leaves
// the caller's draft as it was.
Status Engine::prepareLoadedRelations(const Context& ctx, const auth::Principal& principal,
                                      record::Draft& draft) const {
  auto hook = relation_controls_.find(draft.Entity);
  // A draft without a Base is new and has no loaded relations to prepare.
  if (hook == relation_controls_.end() || !draft.Base) return {};
  TY_ASSIGN_OR_RETURN(const dict::Entity* en, entity(draft.Entity));
  const app::Session session = ApplicationSession(callerSession(ctx, principal));
  record::Draft candidate = record::CloneDraft(draft);
  TY_TRY(hook->second->RelationControl(ctx, session, candidate));

  // The hook may write to the whole candidate, so identity is compared before its values are
  // checked against the original entity.
  if (candidate.Entity != draft.Entity || candidate.Owner != draft.Owner ||
      record::IsTemporary(candidate) != record::IsTemporary(draft) ||
      !sameRecord(candidate.Base, draft.Base)) {
    return std::unexpected(Errorf("{}: RelationControl changed stored record identity", ErrInput));
  }
  // The hook may have dropped the values, and the code below dereferences them.
  if (!candidate.Values) candidate.Values.emplace();
  for (const auto& [name, v] : *candidate.Values) {
    if (!declaredAs(*en, name, v)) {
      return std::unexpected(
          Errorf("{}: RelationControl supplied invalid field {}", ErrInput, name));
    }
  }
  // Runs after the hook, which may have supplied a field the user may not view, and before the
  // snapshots are made.
  TY_TRY(visible(ctx, principal, *en, *candidate.Values));

  TY_ASSIGN_OR_RETURN(readSnapshot tx, beginRead(ctx, principal));
  // Follows the hook so that the snapshots match the keys it chose. The transaction only reads, so
  // it ends in a rollback.
  TY_TRY(refreshRelated(ctx, principal, *tx, candidate, "", false));
  TY_TRY(tx->Rollback());
  tx.reset();
  draft = record::CloneDraft(candidate);
  return {};
}

Status Engine::displayLoaded(const Context& ctx, const auth::Principal& principal,
                             record::Draft& draft) const {
  TY_TRY(prepareLoadedRelations(ctx, principal, draft));
  if (auto hook = displays_.find(draft.Entity); hook != displays_.end() && draft.Base) {
    const app::Session session = ApplicationSession(callerSession(ctx, principal));
    // Display gets a clone of the stored record, so values changed by RelationControl are not in
    // its argument.
    TY_ASSIGN_OR_RETURN(
        record::ValueMap shown,
        hook->second->Display(ctx, session, *session.Tables, record::CloneRecord(*draft.Base)));
    TY_ASSIGN_OR_RETURN(const dict::Entity* en, entity(draft.Entity));
    // Merged in a copy, so an invalid field returns before draft.Values changes.
    record::ValueMap values = draft.Values.value_or(record::ValueMap{});
    for (auto& [name, v] : shown) {
      if (!declaredAs(*en, name, v)) {
        return std::unexpected(Errorf("{}: Display supplied invalid field {}", ErrInput, name));
      }
      values.insert_or_assign(name, std::move(v));
    }
    TY_TRY(visible(ctx, principal, *en, values));
    draft.Values = std::move(values);
  }
  // Reached with or without hooks, and for new drafts too.
  return initializeScrollWindows(ctx, principal, draft, "");
}

}  // namespace tessaly::engine
