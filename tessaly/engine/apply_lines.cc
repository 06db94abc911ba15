// What becomes of a parent draft after line entry: an accepted line merged
// in, another collection replaced under an open line, the draft moved onto
// a newer stored version, and lines marked for removal. Nothing here
// writes to the store; every result is a new draft.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessaly/engine/engine.h"
#include "tessaly/engine/input.h"
#include "tessaly/engine/internal.h"

namespace tessaly::engine {
namespace {

// Puts the reason after the kind's own text: ErrInput with "changed parent link" reads "engine:
// invalid input: changed parent link".
Error refused(const ErrorKind& kind, std::string_view why) { return Errorf("{}: {}", kind, why); }

// Both Ready and Done must be set, and neither Discarded nor a Pending question; a null state or
// draft counts as not accepted.
bool accepted(const entry::State* state) {
  return state != nullptr && state->Draft != nullptr && state->Ready && state->Done &&
         !state->Discarded && !state->Pending;
}

// A value a table lacks is the zero value, which equals no value of a kind.
value::Value valueIn(const std::optional<record::ValueMap>& values, const std::string& name) {
  if (values) {
    if (auto it = values->find(name); it != values->end()) return it->second;
  }
  return value::Value();
}

}  // namespace

// Gives a new draft with the line put at index_, or appended when index_ is -1. parent_ is not
// moved, so a handle that has applied a changed line finds the resulting draft stale and needs the
// old parent again.
Result<record::Draft> LineEntry::Apply(const Context& ctx, const app::Session& session,
                                       const record::Draft* parent,
                                       const entry::State* state) const {
  const Engine& e = *engine_;
  const auth::Principal& principal = session.Principal;
  if (principal.user_id != owner_) return std::unexpected(Error(ErrDenied));
  if (parent == nullptr || !identicalDrafts(record::CloneDraft(*parent), parent_)) {
    return std::unexpected(Error(entry::ErrStale));
  }
  if (!accepted(state)) return std::unexpected(refused(ErrState, "accept the line first"));
  TY_TRY(e.lineWindowRights(ctx, principal, parent, independent_));
  const dict::Entity& child = *spec_.child;
  const dict::Relation& relation = *spec_.rel;
  // A line opened from a stored record needs the edit right on the child entity, one without a
  // Base the add right.
  TY_TRY(e.allow(ctx, principal, origin_.Base ? auth::ActionEdit : auth::ActionAdd,
                 {.entity = child.name, .field = {}, .command = {}}));
  const record::Draft& line = *state->Draft;
  // The draft must still be the line that was opened, on the same base record, and must hold no
  // lines of its own.
  if (line.Entity != origin_.Entity || line.Owner != origin_.Owner ||
      !sameRecord(line.Base, origin_.Base) || (line.Lines && !line.Lines->empty())) {
    return std::unexpected(refused(ErrInput, "changed line identity"));
  }
  TY_TRY(e.CheckDraftView(ctx, principal, &line));

  record::ValueMap values = line.Values.value_or(record::ValueMap{});
  // Fields present at opening may change but not vanish, and a link must also keep its value:
  // setting a stored line's ORDNO to "B" is refused here.
  if (origin_.Values) {
    for (const auto& [name, v] : *origin_.Values) {
      auto it = values.find(name);
      if (it == values.end()) {
        return std::unexpected(Errorf("{}: removed line field {}", ErrInput, name));
      }
      if (nameIn(relation.to_keys, name) && !it->second.Equal(v)) {
        return std::unexpected(refused(ErrInput, "changed parent link"));
      }
    }
  }
  for (auto& [name, v] : values) {
    const dict::Field* field = findField(child, name);
    if (field == nullptr) return std::unexpected(refused(ErrInput, "unknown line field"));
    // Untouched values skip the checks below, so a stored value is not measured again against the
    // field's limits.
    if (v.Equal(valueIn(origin_.Values, name))) continue;
    // A changed link was refused above, so this catches one added to a line that was opened
    // without it.
    if (nameIn(relation.to_keys, name)) {
      return std::unexpected(refused(ErrInput, "parent links are assigned by the engine"));
    }
    if (v.Kind() != field->type) return std::unexpected(refused(ErrInput, "wrong line field type"));
    if (v.IsNull()) continue;
    // The text goes back through Input and the result replaces the value, so the field's limits
    // hold for typed values too: PRICE 12345 at scale 3, that is 12.345, is refused for its third
    // decimal.
    TY_ASSIGN_OR_RETURN(v, Input(*field, v.String()));
  }

  // rowWrite reports in two ways: a failed Result passes on as it is, while problems gathered in
  // invalid become one Invalid error. The row itself goes no further than this check.
  Invalid invalid;
  Result<Engine::write> row = e.rowWrite(ctx, principal, child, line.Base, values, relation.name,
                                         index_, relation.to_keys, invalid);
  if (!row) return std::unexpected(std::move(row).error());
  if (!invalid.Problems.empty()) return std::unexpected(MakeError(std::move(invalid)));

  TY_ASSIGN_OR_RETURN(Engine::readSnapshot tx, e.beginRead(ctx, principal));
  // A scratch draft that treats the line as a record of its own, so refreshRelated can work on it.
  // The parent's links are filled in only here and do not reach the values of the applied line.
  record::Draft check;
  check.Entity = child.name;
  check.Base = line.Base;
  check.Values = values;
  for (std::size_t k = 0; k < relation.to_keys.size() && k < relation.from_keys.size(); ++k) {
    if (!parent->Values) break;
    if (auto it = parent->Values->find(relation.from_keys[k]); it != parent->Values->end()) {
      check.Values->insert_or_assign(relation.to_keys[k], it->second);
    }
  }
  if (Status refreshed =
          e.refreshRelated(WithEntrySession(ctx, session), principal, *tx, check, "", true);
      !refreshed) {
    // Problems are refiled under this collection and index so they can be traced to the line; a
    // new line keeps -1. Other errors pass unchanged.
    if (const Invalid* problems = refreshed.error().As<Invalid>(); problems != nullptr) {
      Invalid filed = *problems;
      for (Problem& p : filed.Problems) {
        p.Relation = relation.name;
        p.Line = index_;
      }
      return std::unexpected(MakeError(std::move(filed)));
    }
    return std::unexpected(std::move(refreshed).error());
  }

  // Virtual comes from the refreshed scratch draft, Values from the checked line. A removal mark
  // on the replaced slot does not carry over.
  record::Line applied{.Working = line.Working,
                       .Virtual = check.Virtual,
                       .Base = record::CloneRecord(line.Base),
                       .Values = std::move(values),
                       .Remove = false};
  record::Draft out = record::CloneDraft(*parent);
  std::optional<std::vector<record::Line>>& list = (*out.Lines)[relation.name];
  if (!list) list.emplace();
  // An index other than -1 still names the slot the handle knows: the parent matched parent_
  // above, and RefreshParentCollection refuses to replace this collection.
  if (index_ == -1) {
    list->push_back(std::move(applied));
  } else {
    (*list)[static_cast<std::size_t>(index_)] = std::move(applied);
  }
  // Accepting a line that equals the old row leaves the revision alone.
  if (!sameLines(out.Lines, parent->Lines)) out.Revision = parent->Revision + 1;
  // Slots left showing the old rows would be written back over the
  // applied line when entry next leaves one of them.
  if (form_ != NotesForm) TY_TRY(e.initializeScrollWindows(ctx, principal, out, form_));
  return out;
}

// Replaces a whole collection and moves parent_ to the result, so the open line's later Apply must
// be given the returned draft, not the old parent.
Result<record::Draft> LineEntry::RefreshParentCollection(const Context& ctx,
                                                         const app::Session& session,
                                                         const record::Draft* parent,
                                                         std::string_view relation,
                                                         const std::vector<record::Line>& rows) {
  const Engine& e = *engine_;
  const auth::Principal& principal = session.Principal;
  if (principal.user_id != owner_) return std::unexpected(Error(ErrDenied));
  if (parent == nullptr || !identicalDrafts(record::CloneDraft(*parent), parent_)) {
    return std::unexpected(Error(entry::ErrStale));
  }
  // The open line is known by index_ within this collection; new rows could put another line in
  // that slot.
  if (relation == spec_.rel->name) {
    return std::unexpected(refused(ErrState, "cannot refresh the collection being edited"));
  }
  bool declared = false;
  for (const Engine::lineSpec& spec : e.linesOf(parent->Entity)) {
    declared = declared || spec.rel->name == relation;
  }
  if (!declared) return std::unexpected(refused(ErrInput, "collection"));
  TY_TRY(e.lineWindowRights(ctx, principal, parent, independent_));
  record::Draft out = record::CloneDraft(*parent);
  (*out.Lines)[std::string(relation)] = rows;
  out = record::CloneDraft(out);
  TY_TRY(e.CheckDraftView(ctx, principal, &out));
  if (!sameLines(out.Lines, parent->Lines)) out.Revision = parent->Revision + 1;
  // Moved only after the checks have passed, so a refused refresh leaves the handle on its old
  // parent.
  parent_ = record::CloneDraft(out);
  return out;
}

// A three-way merge, in place: opening is the version the draft began from, saved the newer one,
// and d holds the user's changes. A case it cannot merge returns with d untouched, so callers
// learn the outcome from d itself.
void RefreshOwner(record::Draft* d, const record::Record* opening, const record::Record* saved,
                  LineEntry* l) {
  if (d == nullptr || !d->Base || opening == nullptr || saved == nullptr) return;
  const record::Record& base = *d->Base;
  // After a merge the base has saved's version, so the same call again stops here.
  if (opening->Version != base.Version || saved->Version <= opening->Version) return;
  if (base.Entity != opening->Entity || saved->Entity != opening->Entity ||
      !sameID(base.ID, opening->ID) || !sameID(saved->ID, opening->ID)) {
    return;
  }
  // The handle's parent must match d beforehand, because both move together at the end; moving d
  // alone would make the next Apply stale.
  if (l != nullptr && !identicalDrafts(record::CloneDraft(*d), l->parent_)) return;

  // Decide every field before anything moves: a field the user and the
  // stored record both changed, to different values, leaves the draft on
  // its opening version, where its next save meets the conflict.
  record::ValueMap taken;
  if (saved->Values) {
    for (const auto& [name, stored] : *saved->Values) {
      if (!base.Values || !base.Values->contains(name)) continue;
      const value::Value& was = base.Values->at(name);
      if (was.Equal(stored)) continue;
      if (!d->Values || !d->Values->contains(name)) continue;
      const value::Value& mine = d->Values->at(name);
      // Say NOTE was "a" and is now stored as "theirs": a draft still at "a" takes "theirs", one
      // already at "theirs" needs nothing, and one at "mine" ends the merge.
      if (mine.Equal(was)) {
        taken.insert_or_assign(name, stored);
      } else if (!mine.Equal(stored)) {
        return;
      }
    }
  }
  for (auto& [name, v] : taken) d->Values->insert_or_assign(name, std::move(v));
  // With the base on saved, later comparisons measure the user's changes against the newer
  // version. One revision step covers the whole merge, however many fields moved.
  d->Base = record::CloneRecord(*saved);
  d->Revision += 1;
  if (l != nullptr) l->parent_ = record::CloneDraft(*d);
}

Result<record::Draft> Engine::SetLineRemoved(const Context& ctx, const auth::Principal& p,
                                             const record::Draft* parent, std::string_view form,
                                             std::string_view relation, std::int64_t index,
                                             bool remove) const {
  return setLineRemoved(ctx, p, parent, form, relation, index, remove, false);
}

Result<record::Draft> Engine::SetRelatedLineRemoved(const Context& ctx, const auth::Principal& p,
                                                    const record::Draft* parent,
                                                    std::string_view form,
                                                    std::string_view relation, std::int64_t index,
                                                    bool remove) const {
  return setLineRemoved(ctx, p, parent, form, relation, index, remove, true);
}

// Only sets or clears the Remove mark on a clone; no row leaves the list, so the indexes of the
// other lines stay valid.
Result<record::Draft> Engine::setLineRemoved(const Context& ctx, const auth::Principal& p,
                                             const record::Draft* parent, std::string_view form,
                                             std::string_view relation, std::int64_t index,
                                             bool remove, bool independent) const {
  TY_TRY(lineWindowRights(ctx, p, parent, independent));
  TY_ASSIGN_OR_RETURN(auto declared, declaredLine(parent->Entity, form, relation));
  const lineSpec& spec = declared.first;
  const dict::Entity& child = *spec.child;
  if (child.exposure != "crud") return std::unexpected(Error(ErrDenied));
  // Stays null when the parent has no lines, no entry for the relation or an entry without a list;
  // each is reported as an invalid index.
  const std::vector<record::Line>* list = nullptr;
  if (parent->Lines) {
    auto it = parent->Lines->find(spec.rel->name);
    if (it != parent->Lines->end() && it->second) list = &*it->second;
  }
  if (list == nullptr || index < 0 || index >= static_cast<std::int64_t>(list->size())) {
    return std::unexpected(refused(ErrInput, "invalid line index"));
  }
  const record::Line& line = (*list)[static_cast<std::size_t>(index)];
  // The right follows from whether the line is stored, not from the direction: clearing a mark
  // needs the same right as setting it.
  auth::Action action = auth::ActionAdd;
  if (line.Base) {
    if (child.delete_mode == "none") return std::unexpected(Error(ErrDenied));
    // An empty text means the line belongs to this parent; otherwise the text is the reason, as
    // for a stored line placed under an unsaved order.
    if (std::string refusal = belongs(spec, parent->Base, *line.Base); !refusal.empty()) {
      return std::unexpected(Errorf("{}: {}", ErrInput, refusal));
    }
    action = auth::ActionDelete;
  }
  TY_TRY(allow(ctx, p, action, {.entity = child.name, .field = {}, .command = {}}));
  record::Draft out = record::CloneDraft(*parent);
  record::Line& marked = (*(*out.Lines)[spec.rel->name])[static_cast<std::size_t>(index)];
  // Repeating a mark changes nothing, so the revision stays too.
  if (marked.Remove != remove) {
    marked.Remove = remove;
    out.Revision += 1;
  }
  return out;
}

}  // namespace tessaly::engine
