// Lookup sessions: the child session that F10 opens to create the record a
// waiting Help lookup will select, and the selection of the record saved
// there when the parked entry resumes.
#include <utility>

#include "tessaly/engine/engine.h"
#include "tessaly/engine/errors.h"
#include "tessaly/record/conflict.h"
#include "tessaly/store/store.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/server.h"
#include "tessaly/web/sessions.h"

namespace tessaly::web {

// Prepares the child: checks that the active field's lookup may create a record, starts a draft of
// the target with the lookup's conditions and the typed text filled in, then begins entry on the
// target's first form.
Result<childOpening> Server::newLookupSession(const Context& ctx, const auth::Principal& p,
                                              const held& h, const record::Draft& origin,
                                              const entry::State& state) const {
  const std::optional<dict::Field> def = e_->Field(origin.Entity, state.Active);
  if (!def || !def->lookup || def->lookup->distinct) {
    return std::unexpected(fail(400, "This field has no creatable record Help."));
  }
  const dict::Lookup& lookup = *def->lookup;
  TY_TRY(e_->LookupBounds(lookupContext(ctx, p, h, origin, state), p, origin.Entity, *def));
  TY_ASSIGN_OR_RETURN(const dict::Entity* target, knownEntity(lookup.entity));
  // Both lists are read with front() further down, so neither may be empty.
  if (target->forms.empty() || target->search_keys.empty()) {
    return std::unexpected(fail(400, "The lookup target has no record form."));
  }
  const Context ectx = entryContext(ctx, h, p);
  childOpening child;
  TY_ASSIGN_OR_RETURN(child.draft, e_->NewDraft(ectx, p, target->name));
  // Sets the fields the lookup filters on, so that the new record meets the conditions it will be
  // selected under.
  for (const auto& [field, text] : lookup.where) {
    TY_TRY(e_->ApplyField(ectx, p, &child.draft, field, text));
  }
  // Without a pending lookup this is a default value whose kind is not valid, and the returned
  // field is given an empty text. It is applied after the conditions, so the typed text is what
  // stays if both name the same field.
  const value::Value typed = state.Pending ? state.Pending->LookupValue : value::Value();
  TY_TRY(e_->ApplyField(ectx, p, &child.draft, lookup.returns,
                        typed.Kind().Valid() ? typed.String() : std::string()));
  const std::string& form = target->forms.front().name;
  child.view.Key = target->search_keys.front().name;
  child.view.Form = form;
  const std::shared_ptr<const app::Hook> behavior =
      entry_behavior_ ? entry_behavior_(target->name) : nullptr;
  const app::Session session = heldSession(h, p);
  TY_ASSIGN_OR_RETURN(child.runtime, e_->EntryRuntime(ectx, session, &child.draft, form, behavior));
  TY_ASSIGN_OR_RETURN(child.state, child.runtime->BeginDirection(ectx, child.draft, form,
                                                                 entry::Direction::Forward));
  return child;
}

// Gives the intent with which the parked entry goes on: a select when a saved record is there and
// still allowed, otherwise a cancel of the waiting lookup.
Result<entry::Intent> Server::lookupResumeIntent(const Context& ctx, const auth::Principal& p,
                                                 const held& h, const sessionFrame& frame,
                                                 std::string_view without_selection) const {
  entry::Intent cancel;
  cancel.Kind = entry::IntentKind::CancelLookup;
  const bool line = h.checkpointLine;
  // A row gone meanwhile is refused by the resume itself.
  if (!frame.lookupRecord || without_selection == "1" || (line && !h.line) || !h.entry) {
    return cancel;
  }
  // The lookup may have started in a child row, in which case the row's state and draft decide,
  // not the parent's.
  const entry::State& state = line ? h.line->state : *h.entry;
  const record::Draft& origin = *state.Draft;
  const std::optional<dict::Field> def = e_->Field(origin.Entity, state.Active);
  if (!def || !def->lookup) return std::unexpected(Error(engine::ErrState));
  const record::Record& saved = *frame.lookupRecord;
  // Stays a default value when the saved record does not carry the field the lookup returns.
  value::Value returned;
  if (saved.Values) {
    if (const auto it = saved.Values->find(def->lookup->returns); it != saved.Values->end()) {
      returned = it->second;
    }
  }
  // The record is selected by its id and the version saved in the child session, so a change made
  // since then can show up as a conflict.
  Result<engine::HelpChoice> choice =
      e_->HelpRecordSelection(lookupContext(ctx, p, h, origin, state), p, origin.Entity,
                              state.Active, *saved.ID, saved.Version, returned);
  if (!choice) {
    const Error& err = choice.error();
    // An invalid choice, a conflict or a missing record means the record no longer fits, which the
    // caller can recognise by the code lookup_ineligible. Other errors are passed on unchanged.
    if (err.As<engine::Invalid>() != nullptr || err.As<record::Conflict>() != nullptr ||
        err.Is(store::ErrNotFound)) {
      return std::unexpected(failWith(422,
                                      "The saved record can no longer be selected for this field.",
                                      "code", "\"lookup_ineligible\""));
    }
    return std::unexpected(err);
  }
  entry::Intent select;
  select.Kind = entry::IntentKind::Select;
  select.Selection = std::move(choice->Record);
  return select;
}

}  // namespace tessaly::web
