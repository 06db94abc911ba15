// Line entry: one line of a line relation of a parent draft, opened on a
// child draft of its own with its own entry runtime, and the handle that
// ties it to its parent and to the user who opened it.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessaly/engine/engine.h"
#include "tessaly/engine/internal.h"
#include "tessaly/entry/runtime.h"

namespace tessaly::engine {
namespace {

// A present but empty line table counts as no collections.
bool hasCollections(const record::Draft& d) { return d.Lines && !d.Lines->empty(); }

}  // namespace

// The list of modes serves as an optional argument: empty means PromptLine, one entry picks the
// mode, and more than one is refused. The line opens forward and under the parent's own edit or
// add right.
Result<LineStart> Engine::BeginLine(const Context& ctx, const app::Session& session,
                                    const record::Draft* parent, std::string_view form,
                                    std::string_view relation, std::int64_t index,
                                    const std::shared_ptr<const app::Hook>& behavior,
                                    const std::vector<LineMode>& modes) const {
  if (modes.size() > 1 || (modes.size() == 1 && modes.front() != LineMode::PromptLine &&
                           modes.front() != LineMode::ComposedLine)) {
    return std::unexpected(Errorf("{}: invalid line acceptance mode", ErrInput));
  }
  const LineMode mode = modes.empty() ? LineMode::PromptLine : modes.front();
  return beginLineAt(ctx, session, parent, form, relation, index, behavior, mode,
                     entry::Direction::Forward, false);
}

Result<LineStart> Engine::BeginLineAt(const Context& ctx, const app::Session& session,
                                      const record::Draft* parent, std::string_view form,
                                      std::string_view relation, std::int64_t index,
                                      const std::shared_ptr<const app::Hook>& behavior,
                                      LineMode mode, entry::Direction direction) const {
  return beginLineAt(ctx, session, parent, form, relation, index, behavior, mode, direction, false);
}

// Passes independent as true, so lineWindowRights asks for a stored parent the user may view
// instead of the right to change that parent. The rights on the line itself are still asked.
Result<LineStart> Engine::BeginRelatedLine(const Context& ctx, const app::Session& session,
                                           const record::Draft* parent, std::string_view form,
                                           std::string_view relation, std::int64_t index,
                                           const std::shared_ptr<const app::Hook>& behavior,
                                           LineMode mode) const {
  return beginLineAt(ctx, session, parent, form, relation, index, behavior, mode,
                     entry::Direction::Forward, true);
}

// Opens a line in four stages: check the parent's rights, find the declared columns and the
// relation, build a child draft from a new or held line, then bind a runtime to the fields the
// user may both view and enter. The parent draft is only read; the new line lives in the returned
// state. An index of -1 asks for a new line, and 0 or more opens a held one.
Result<LineStart> Engine::beginLineAt(const Context& ctx, const app::Session& session,
                                      const record::Draft* parent, std::string_view form,
                                      std::string_view relation, std::int64_t index,
                                      const std::shared_ptr<const app::Hook>& behavior,
                                      LineMode mode, entry::Direction direction,
                                      bool independent) const {
  // Repeats the mode check for callers that do not come through BeginLine, and covers the
  // direction as well.
  if ((mode != LineMode::PromptLine && mode != LineMode::ComposedLine) ||
      (direction != entry::Direction::Forward && direction != entry::Direction::Reverse)) {
    return std::unexpected(Error(ErrInput));
  }
  const auth::Principal& principal = session.Principal;
  // Must come before any use of parent: both of its branches refuse a null pointer, which the
  // lines below dereference.
  TY_TRY(lineWindowRights(ctx, principal, parent, independent));
  TY_ASSIGN_OR_RETURN(auto declared, declaredLine(parent->Entity, form, relation));
  auto& [spec, columns] = declared;
  const dict::Entity& child = *spec.child;
  const std::vector<std::string>& links = spec.rel->to_keys;

  // Stays null when the parent has no line table, no entry for the relation or an entry without a
  // list. All three count as zero lines.
  const std::vector<record::Line>* list = nullptr;
  if (parent->Lines) {
    auto it = parent->Lines->find(spec.rel->name);
    if (it != parent->Lines->end() && it->second) list = &*it->second;
  }
  const auto n = static_cast<std::int64_t>(list == nullptr ? 0 : list->size());
  // With three lines, -1 to 2 are accepted. A full list refuses only -1, so its held lines can
  // still be opened.
  if (index < -1 || index >= n || (index == -1 && n >= MaxLines)) {
    return std::unexpected(Errorf("{}: invalid line index", ErrInput));
  }

  record::Draft line;
  if (index == -1) {
    TY_ASSIGN_OR_RETURN(line, newDraftSession(ctx, session, child.name, false));
    if (hasCollections(line)) {
      return std::unexpected(
          Errorf("{}: nested owned collections are not supported by line entry", ErrInput));
    }
    // The columns that link the line to its parent must not come from Defaults. A null link is
    // dropped from the new draft, and one with a value is refused.
    for (const std::string& link : links) {
      auto it = line.Values->find(link);
      if (it == line.Values->end()) continue;
      if (!it->second.IsNull()) {
        return std::unexpected(
            Errorf("{}: owned-row Defaults cannot assign parent links", ErrInput));
      }
      line.Values->erase(it);
    }
    line.Owner = parent->Owner;
  } else {
    const record::Line& held = (*list)[static_cast<std::size_t>(index)];
    // A removed line still takes up its place in the list, so a valid index can reach one.
    if (held.Remove || (held.Base && held.Base->DeletedAt)) {
      return std::unexpected(Errorf("{}: line is removed", ErrState));
    }
    line.Entity = child.name;
    line.Owner = parent->Owner;
    line.Base = record::CloneRecord(held.Base);
    // Absent values become an empty table, so the draft always has one.
    line.Values = held.Values.value_or(record::ValueMap{});
    line.Virtual = held.Virtual;
    line.Working = held.Working;
    line.Lines.emplace();
  }
  // The stored base decides, not the index: a line added to the parent but not yet saved has no
  // base, so opening it again still asks for the add right.
  const auth::Action action = line.Base ? auth::ActionEdit : auth::ActionAdd;

  if (child.exposure != "crud") return std::unexpected(Error(ErrDenied));
  const auth::Target whole{.entity = child.name, .field = {}, .command = {}};
  TY_TRY(allow(ctx, principal, auth::ActionView, whole));
  TY_TRY(allow(ctx, principal, action, whole));
  // Runs once the line is filled, since it checks the view rights on this very draft.
  TY_TRY(CheckDraftView(ctx, principal, &line));

  std::vector<entry::Field> fields;
  for (const std::string& column : columns) {
    const dict::Field* field = findField(child, column);
    // Columns that are unknown, stamped, part of the key or linked to the parent are left out
    // without an error.
    if (field == nullptr || !field->stamp.empty() || isKeyField(child, column) ||
        nameIn(links, column)) {
      continue;
    }
    const auth::Target target{.entity = child.name, .field = column, .command = {}};
    TY_ASSIGN_OR_RETURN(bool viewed, auth_->Allowed(ctx, principal, auth::ActionView, target));
    TY_ASSIGN_OR_RETURN(bool entered, auth_->Allowed(ctx, principal, action, target));
    // A refused right drops just this column, whereas a failure of the check itself ends the whole
    // call.
    if (!viewed || !entered) continue;
    fields.push_back({.Name = column, .Page = 0, .Relation = {}, .UndoKeys = field->undo_keys});
  }
  if (fields.empty()) return std::unexpected(Errorf("{}: no editable line fields", ErrDenied));

  const bool composed = mode == LineMode::ComposedLine;
  TY_ASSIGN_OR_RETURN(std::shared_ptr<const entry::Runtime> runtime,
                      bindEntryRuntimeMode(ctx, session, child, action, std::move(fields), behavior,
                                           composed, "", {line.Base}));
  TY_ASSIGN_OR_RETURN(entry::State state,
                      runtime->BeginDirection(ctx, line, spec.rel->name, direction));

  std::unique_ptr<LineEntry> handle(new LineEntry());
  // The handle calls back into this engine from guard and Step, so the engine must outlive it.
  handle->engine_ = this;
  // The handle keeps its own copy, so later calls check rights against the parent as it was at
  // opening, not as the caller's draft is now.
  handle->parent_ = record::CloneDraft(*parent);
  handle->spec_ = spec;
  handle->index_ = index;
  handle->form_ = std::string(form);
  handle->owner_ = principal.user_id;
  handle->runtime_ = std::move(runtime);
  // Step reads the base of this copy to choose between the edit and add rights, so a changed state
  // cannot alter that choice.
  handle->origin_ = record::CloneDraft(line);
  handle->composed_ = composed;
  handle->independent_ = independent;
  return LineStart{.Line = std::move(handle), .State = std::move(state)};
}

// Finds the columns first and the relation second, and fails with ErrUnknown if either is missing.
// The columns come back as a copy, in their declared order.
Result<std::pair<Engine::lineSpec, std::vector<std::string>>> Engine::declaredLine(
    std::string_view entity_name, std::string_view form, std::string_view relation) const {
  TY_ASSIGN_OR_RETURN(const dict::Entity* en, entity(entity_name));
  std::vector<std::string> columns;
  // Notes are kept outside the entity's forms, so their reserved form name is looked up
  // separately.
  if (form == NotesForm) {
    if (auto it = notes_.find(en->name); it != notes_.end() && it->second.relation == relation) {
      columns = it->second.columns;
    }
  }
  for (const dict::Form& f : en->forms) {
    if (f.name != form) continue;
    for (const dict::Screen& screen : f.screens) {
      for (const dict::Region& region : screen.regions) {
        // A later region with the same relation replaces the columns of an earlier one; they are
        // not merged.
        if (region.lines && region.lines->relation == relation) columns = region.lines->columns;
      }
    }
  }
  if (columns.empty())
    return std::unexpected(Errorf("{}: no declared line editor", store::ErrUnknown));
  for (const lineSpec& spec : linesOf(en->name)) {
    if (spec.rel->name == relation) return std::pair{spec, std::move(columns)};
  }
  return std::unexpected(Errorf("{}: unknown line relation", store::ErrUnknown));
}

Status Engine::lineWindowRights(const Context& ctx, const auth::Principal& principal,
                                const record::Draft* parent, bool independent) const {
  if (!independent) return lineParentRights(ctx, principal, parent);
  // A related line needs a stored parent, so a draft without a base is refused, as is one whose
  // base belongs to another entity.
  if (parent == nullptr || !parent->Base || parent->Base->Entity != parent->Entity) {
    return std::unexpected(Error(ErrInput));
  }
  TY_ASSIGN_OR_RETURN(const dict::Entity* en, entity(parent->Entity));
  // Comes before the test for deletion, so a caller refused here gets that refusal and not
  // ErrState.
  TY_TRY(viewIdentity(ctx, principal, *en));
  if (parent->Base->DeletedAt) return std::unexpected(Error(ErrState));
  return CheckDraftView(ctx, principal, parent);
}

// The usual rule for opening a line: the user must be able to change the parent itself. A stored
// parent asks for the edit right and a new one for the add right. A deleted parent gives ErrDenied
// here, but ErrState in the independent branch above.
Status Engine::lineParentRights(const Context& ctx, const auth::Principal& principal,
                                const record::Draft* parent) const {
  if (parent == nullptr) return std::unexpected(Errorf("{}: parent draft required", ErrInput));
  TY_ASSIGN_OR_RETURN(const dict::Entity* en, entity(parent->Entity));
  if (en->exposure != "crud" || (parent->Base && parent->Base->DeletedAt)) {
    return std::unexpected(Error(ErrDenied));
  }
  TY_TRY(CheckDraftView(ctx, principal, parent));
  return allow(ctx, principal, parent->Base ? auth::ActionEdit : auth::ActionAdd,
               {.entity = en->name, .field = {}, .command = {}});
}

bool LineEntry::HasAbortControl() const { return runtime_->HasAbortControl(); }

std::vector<entry::Field> LineEntry::Fields() const { return runtime_->Fields(); }

bool LineEntry::CanDuplicate(const entry::State& state) const {
  return runtime_->CanDuplicate(state);
}

// Runs at the start of each call that moves the entry on or saves it. The user must be the one who
// opened the line, but rights are asked again with the principal of the present session, so a
// right lost since the opening takes effect at the next call.
Status LineEntry::guard(const Context& ctx, const app::Session& session) const {
  if (session.Principal.user_id != owner_) return std::unexpected(Error(ErrDenied));
  return engine_->lineWindowRights(ctx, session.Principal, &parent_, independent_);
}

Result<entry::State> LineEntry::Step(const Context& ctx, const app::Session& session,
                                     const entry::State* state, const entry::Intent& intent) const {
  if (state == nullptr || state->Draft == nullptr) {
    return std::unexpected(Errorf("{}: line state required", ErrInput));
  }
  TY_TRY(guard(ctx, session));
  const auth::Principal& principal = session.Principal;
  // The state comes from the caller, so its draft is checked anew instead of relying on the check
  // made at opening.
  TY_TRY(engine_->CheckDraftView(ctx, principal, state->Draft.get()));
  TY_TRY(engine_->allow(ctx, principal, origin_.Base ? auth::ActionEdit : auth::ActionAdd,
                        {.entity = spec_.child->name, .field = {}, .command = {}}));
  // Puts this call's session into the context, where currentEntrySession finds it for the entry
  // callbacks.
  return runtime_->Step(WithEntrySession(ctx, session), *state, intent);
}

// checkpoint_owner is passed on to the runtime and is separate from owner_, which guard compares
// with the session's user.
Result<std::shared_ptr<entry::Checkpoint>> LineEntry::Suspend(const Context& ctx,
                                                              const app::Session& session,
                                                              const entry::State& state,
                                                              std::string_view checkpoint_owner,
                                                              std::optional<std::string> raw,
                                                              std::optional<bool> edited) const {
  TY_TRY(guard(ctx, session));
  return runtime_->Suspend(WithEntrySession(ctx, session), state, checkpoint_owner, std::move(raw),
                           edited);
}

Result<entry::State> LineEntry::Resume(const Context& ctx, const app::Session& session,
                                       entry::Checkpoint* checkpoint,
                                       std::string_view checkpoint_owner) const {
  TY_TRY(guard(ctx, session));
  return runtime_->Resume(WithEntrySession(ctx, session), checkpoint, checkpoint_owner);
}

// Resumes and applies the intent in a single runtime call, after one guard.
Result<entry::State> LineEntry::ResumeStep(const Context& ctx, const app::Session& session,
                                           entry::Checkpoint* checkpoint,
                                           std::string_view checkpoint_owner,
                                           const entry::Intent& intent) const {
  TY_TRY(guard(ctx, session));
  return runtime_->ResumeStep(WithEntrySession(ctx, session), checkpoint, checkpoint_owner, intent);
}

}  // namespace tessaly::engine
