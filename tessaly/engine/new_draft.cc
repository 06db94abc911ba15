// New drafts: made empty, filled by the entity's Defaults hook, checked,
// resolved and given their scroll windows.
#include <algorithm>
#include <string>
#include <utility>

#include "tessaly/engine/engine.h"
#include "tessaly/engine/input.h"
#include "tessaly/engine/internal.h"

namespace tessaly::engine {

// Turns the principal into a session first, so that both public entry points run the same path as
// standalone drafts.
Result<record::Draft> Engine::NewDraft(const Context& ctx, const auth::Principal& principal,
                                       std::string_view entity_name) const {
  return newDraftSession(ctx, callerSession(ctx, principal), entity_name, true);
}

Result<record::Draft> Engine::NewDraftSession(const Context& ctx, const app::Session& session,
                                              std::string_view entity_name) const {
  return newDraftSession(ctx, session, entity_name, true);
}

// Makes a draft to be entered on its own when standalone is true, or as part of a parent
// otherwise. A draft that is not standalone ignores the session's form and skips the guard here.
Result<record::Draft> Engine::newDraftSession(const Context& ctx, const app::Session& session,
                                              std::string_view entity_name, bool standalone) const {
  const auth::Principal principal = session.Principal;
  TY_ASSIGN_OR_RETURN(const dict::Entity* en, entity(entity_name));
  // Entities with any other exposure are refused before a right is asked or a hook runs.
  if (en->exposure != "crud") return std::unexpected(Error(ErrDenied));
  const auth::Target target{.entity = en->name, .field = {}, .command = {}};
  TY_TRY(allow(ctx, principal, auth::ActionAdd, target));
  TY_TRY(viewIdentity(ctx, principal, *en));
  // A line's draft belongs to the form of its parent, not to one of its own.
  std::string form;
  // An empty form name is accepted and passed on as it is; a name the entity does not declare is
  // an input error, found before the hook runs.
  if (standalone && !session.Form.empty()) {
    const bool declared =
        std::ranges::any_of(en->forms, [&](const dict::Form& f) { return f.name == session.Form; });
    if (!declared) return std::unexpected(Errorf("{}: unknown form", ErrInput));
    form = session.Form;
  }
  TY_ASSIGN_OR_RETURN(record::Draft draft, initializeNewDraft(ctx, session, *en));
  if (standalone) TY_TRY(requireGuard(ctx, session, auth::ActionAdd, en->name, nullptr));
  // The add right is asked again after the hook and the guard, so a right withdrawn meanwhile
  // still refuses the draft.
  TY_TRY(allow(ctx, principal, auth::ActionAdd, target));
  TY_TRY(CheckDraftView(ctx, principal, &draft));
  TY_TRY(initializeScrollWindows(ctx, principal, draft, form));
  return draft;
}

// Runs the Defaults hook on a clone, checks what it did against the untouched empty draft, then
// normalises the values and refreshes relations. Nothing reaches the caller unless all of these
// steps succeed.
Result<record::Draft> Engine::initializeNewDraft(const Context& ctx, const app::Session& session,
                                                 const dict::Entity& en) const {
  record::Draft fresh;
  fresh.Entity = en.name;
  fresh.Values.emplace();
  fresh.Lines.emplace();
  auto hook = defaults_.find(en.name);
  // With no hook, no calculations and no singles the empty draft is returned without opening a
  // snapshot.
  if (hook == defaults_.end() && !calculations_.contains(en.name) && singlesOf(en.name).empty()) {
    return fresh;
  }

  const auth::Principal& principal = session.Principal;
  record::Draft candidate = record::CloneDraft(fresh);
  const app::Session hook_session = ApplicationSession(session);
  if (hook != defaults_.end()) {
    TY_TRY(preserveProjections(candidate, [&] {
      return hook->second->Defaults(ctx, hook_session, *hook_session.Tables, candidate);
    }));
  }
  // The hook may have reset either container, and both are dereferenced further down.
  if (!candidate.Values) candidate.Values.emplace();
  if (!candidate.Lines) candidate.Lines.emplace();
  // A hook may fill in values and lines but must leave the draft new: same entity, no owner, no
  // base, not temporary, revision 0.
  if (candidate.Entity != en.name || !candidate.Owner.empty() || candidate.Base ||
      record::IsTemporary(candidate) || candidate.Revision != 0) {
    return std::unexpected(Errorf("{}: Defaults changed draft identity", ErrInput));
  }
  TY_TRY(allow(ctx, principal, auth::ActionAdd, {.entity = en.name, .field = {}, .command = {}}));
  TY_TRY(entryLineIdentity(fresh, candidate));
  TY_TRY(checkEntryLines(ctx, principal, fresh, candidate));

  for (auto& [name, v] : *candidate.Values) {
    const dict::Field* field = findField(en, name);
    // A null must also have the field's kind, because this test comes before nulls are skipped.
    if (field == nullptr || field->type != v.Kind()) {
      return std::unexpected(Errorf("{}: Defaults supplied invalid field {}", ErrInput, name));
    }
    // The record-order field and stamped fields may not be supplied by the hook at all, not even
    // as null.
    if (name == en.record_order || !field->stamp.empty()) {
      return std::unexpected(Error(ErrDenied));
    }
    const auth::Target target{.entity = en.name, .field = name, .command = {}};
    TY_TRY(allow(ctx, principal, auth::ActionView, target));
    TY_TRY(allow(ctx, principal, auth::ActionAdd, target));
    // Nulls have nothing to normalise, but they have passed the checks on field, kind and rights
    // by now.
    if (v.IsNull()) continue;
    // The value goes through its text form and the field's input rules, so a default is held to
    // the same rules as text given to Input. For a bad value the error names the field.
    Result<value::Value> normal = Input(*field, v.String());
    if (!normal) {
      return std::unexpected(
          Errorf("{}: Defaults {}: {}", ErrInput, name, normal.error().message()));
    }
    v = *std::move(normal);
  }

  TY_ASSIGN_OR_RETURN(readSnapshot tx, beginRead(ctx, principal));
  // Comes after the normalisation, so that relations are looked up with the final values.
  TY_TRY(refreshRelated(WithEntrySession(ctx, hook_session), principal, *tx, candidate, "", false));
  TY_TRY(CheckDraftView(ctx, principal, &candidate));
  return record::CloneDraft(candidate);
}

}  // namespace tessaly::engine
