// Plain saving: a draft and its lines planned outside any transaction, then
// written in one write transaction, run again while the store asks for a
// retry.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessaly/engine/engine.h"
#include "tessaly/engine/internal.h"
#include "tessaly/store/capabilities.h"

namespace tessaly::engine {
namespace {

// The values of a row as the store will hold them: what it holds now (for
// a stored row), overlaid by `values`.
record::ValueMap overlaid(const std::optional<record::Record>& base,
                          const record::ValueMap& values) {
  // A base without values, or no base at all, starts from an empty map. Values given by the caller
  // win over the stored ones: {A: 1, B: 2} overlaid by {B: 3} gives {A: 1, B: 3}.
  record::ValueMap out;
  if (base && base->Values) out = *base->Values;
  for (const auto& [name, v] : values) out.insert_or_assign(name, v);
  return out;
}

// Sets each link field of the relation in `row` from the parent's value of
// its paired from key.
void link(const dict::Relation& relation, const record::ValueMap& parent, record::ValueMap& row) {
  // The two key lists are paired by position, and the loop stops at the shorter one. A from key
  // that the parent lacks leaves the row's own value as it was.
  for (std::size_t k = 0; k < relation.to_keys.size() && k < relation.from_keys.size(); ++k) {
    auto it = parent.find(relation.from_keys[k]);
    if (it != parent.end()) row.insert_or_assign(relation.to_keys[k], it->second);
  }
}

// Sets the entity's key fields in `values` from the record's identity.
void identify(const dict::Entity& entity, const record::ID& id, record::ValueMap& values) {
  // Works by position as well, so the ID must list its values in the order of the entity's key
  // fields. A value already held for a key field is replaced.
  for (std::size_t k = 0; k < entity.key.size() && k < id.size(); ++k) {
    values.insert_or_assign(entity.key[k], id[k]);
  }
}

// Whether a write that changes `changed` may collide with another row on a
// unique key of the entity.
bool changesUniqueKey(const dict::Entity& entity, const record::ValueMap& changed) {
  // A key without the unique flag refuses no duplicates, and a unique key none of whose parts is
  // changed keeps the values it already had. One changed part is enough to make a collision
  // possible.
  for (const dict::SearchKey& key : entity.search_keys) {
    if (!key.unique) continue;
    for (const dict::KeyPart& part : key.parts) {
      if (changed.contains(part.field)) return true;
    }
  }
  return false;
}

// How the store will answer a write of the stored row `base` that changes
// `changed`, as far as reserving and reading the row tell before anything
// is written.
struct foreseen {
  // The write is sure to pass.
  bool passes = false;
  // The store's Conflict that the write meets: the row moved on since
  // `base` was read.
  std::optional<Error> conflict{};
};

foreseen foresee(const Context& ctx, store::Writer& tx, const dict::Entity& entity,
                 const record::Record& base, const record::ValueMap& changed) {
  const record::ID id = base.ID.value_or(record::ID{});
  // A failed reservation or read yields neither a pass nor a conflict. Callers take this as
  // unknown and leave the answer to the store's own write, so the error is dropped here on purpose
  // of that fallback.
  if (!store::Reserve(ctx, tx, entity.name, id)) return {};
  Result<record::Record> stored = tx.Get(ctx, entity.name, id);
  if (!stored) return {};
  // Versions are compared first, so a row that moved on is reported as a conflict even when it has
  // also been deleted.
  if (stored->Version != base.Version) {
    return {.passes = false, .conflict = conflictWith(*stored, entity.name, base.Version)};
  }
  // A deleted row or a possible unique key collision is uncertain rather than refused: passes is
  // false and conflict stays empty.
  return {.passes = !stored->DeletedAt && !changesUniqueKey(entity, changed), .conflict = {}};
}

}  // namespace

// The context keeps a pointer to the unit, not a copy, so the unit must outlive the returned
// context and whatever is derived from it.
Context withActiveUnit(const Context& ctx, activeUnit& unit) {
  return WithValue(ctx, activeUnitKey{.unit = &unit});
}

// The refusal is recorded on the running unit as well as returned, so a caller that ignores the
// returned status still leaves that unit failed. The unit gets the error before it is moved into
// the result.
Status forbidNestedOwner(const Context& ctx) {
  const activeUnitKey* running = ctx.Value<activeUnitKey>();
  if (running == nullptr || running->unit == nullptr) return {};
  Error err = Errorf("{}: nested owning units require IndependentRequired", ErrState);
  running->unit->fail(err);
  return std::unexpected(std::move(err));
}

bool Engine::HasSaveHooks(std::string_view entity) const { return save_hooks_.contains(entity); }

// Checks run from the cheapest to the planning, and all of them before a transaction is begun. The
// nesting check comes first, so even a null draft passed inside a running unit fails that unit.
Result<record::ID> Engine::Save(const Context& ctx, const auth::Principal& principal,
                                const record::Draft* draft) const {
  TY_TRY(forbidNestedOwner(ctx));
  // The null test must stay on the left, since the other operand dereferences the draft.
  if (draft == nullptr || record::IsTemporary(*draft)) {
    return std::unexpected(Errorf("{}: stored record draft required", ErrInput));
  }
  // The presence of a base record alone decides between edit and add; the same test later chooses
  // between update and insert.
  const auth::Action action = draft->Base ? auth::ActionEdit : auth::ActionAdd;
  TY_TRY(allow(ctx, principal, action, {.entity = draft->Entity, .field = {}, .command = {}}));
  if (HasSaveHooks(draft->Entity)) {
    return std::unexpected(Errorf(
        "{}: registered SaveHooks require SaveSession with durable operation identity", ErrInput));
  }
  TY_ASSIGN_OR_RETURN(const dict::Entity* en, entity(draft->Entity));
  // The key fields must be viewable for an edit as well as for an add, as the caller gets the
  // record's ID back.
  TY_TRY(viewIdentity(ctx, principal, *en));
  if (draft->Base && draft->Base->DeletedAt) {
    return std::unexpected(
        Errorf("{}: a deleted record is restored before it is edited", ErrState));
  }
  // Planned once: the retries below reuse this plan, so field problems are found a single time and
  // a retry repeats the writes, not the planning. The null argument means that no inherited values
  // take part.
  TY_ASSIGN_OR_RETURN(savePlan planned, plan(ctx, principal, *en, *draft, nullptr));
  Result<record::ID> saved = unit(ctx, principal, planned);
  // The call above is the first attempt, so counting starts at 1 and MaxAttempts bounds the total:
  // with a limit of 3, the loop adds at most two. An error other than ErrRetry ends it at once,
  // and the last error is what the caller sees.
  for (int attempt = 1; attempt < MaxAttempts && !saved && saved.error().Is(store::ErrRetry);
       ++attempt) {
    saved = unit(ctx, principal, planned);
  }
  return saved;
}

// Two kinds of failure leave here. Problems with the draft's content are gathered in `invalid` and
// returned together, while a refused right or another error returns at once and drops what was
// gathered.
Result<Engine::savePlan> Engine::plan(const Context& ctx, const auth::Principal& principal,
                                      const dict::Entity& entity, const record::Draft& draft,
                                      const replacementCopy* inherited) const {
  Invalid invalid;
  savePlan out;
  // The plan owns a copy of the draft. Planned line indexes refer to this copy, so they stay valid
  // across attempts.
  out.draft = record::CloneDraft(draft);
  const record::ValueMap* parent_inherited =
      inherited != nullptr && inherited->parent ? &*inherited->parent : nullptr;
  // An empty relation name and line -1 mark problems of the record itself. It is planned before
  // its lines, which puts its problems first in the list.
  TY_ASSIGN_OR_RETURN(
      out.parent, rowWrite(ctx, principal, entity, out.draft.Base, *out.draft.Values, "", -1, {},
                           invalid, parent_inherited));
  TY_TRY(planLines(ctx, principal, entity, out.draft, out, invalid, inherited));
  if (!invalid.Problems.empty()) return std::unexpected(MakeError(std::move(invalid)));
  // A stored record with no changes of its own is still updated when a line is written, so that
  // its version advances with its lines. With no planned line either, nothing is written.
  out.touch = out.parent.base && out.parent.changed.empty() && !out.lines.empty();
  return out;
}

Status Engine::planLines(const Context& ctx, const auth::Principal& principal,
                         const dict::Entity& entity, const record::Draft& draft, savePlan& out,
                         Invalid& invalid, const replacementCopy* carry) const {
  if (!draft.Lines) return {};
  std::map<std::string_view, const lineSpec*> specs;
  for (const lineSpec& spec : linesOf(entity.name)) specs.emplace(spec.rel->name, &spec);
  // Adding a problem does not stop planning; each caller decides whether to go on with the line.
  auto problem = [&](const std::string& relation, std::int64_t line, std::string message) {
    invalid.Problems.push_back(
        {.Relation = relation, .Line = line, .Field = {}, .Message = std::move(message)});
  };

  // LineMap is ordered by name, which gives the byte order of the names.
  for (const auto& [name, held] : *draft.Lines) {
    // The name is checked before the list is looked at, so an unknown relation is reported even
    // when it holds no lines.
    auto found = specs.find(name);
    if (found == specs.end()) {
      problem(name, -1, "not a lines relation of " + entity.name);
      continue;
    }
    const lineSpec& spec = *found->second;
    const dict::Entity& child = *spec.child;
    if (!held) continue;
    // Inherited values are matched to the draft's lines by position, so both lists must be in the
    // same order.
    const std::vector<std::optional<record::ValueMap>>* carried = nullptr;
    if (carry != nullptr) {
      if (auto it = carry->lines.find(name); it != carry->lines.end()) carried = &it->second;
    }

    for (std::size_t i = 0; i < held->size(); ++i) {
      const record::Line& line = (*held)[i];
      const auto index = static_cast<std::int64_t>(i);
      if (line.Remove) {
        // A line that was added and removed before being stored has no row to delete. It is
        // skipped before the exposure, delete mode and rights checks.
        if (!line.Base) continue;
        // This ends planning with a denial instead of adding a problem, so the problems found so
        // far are not reported.
        if (child.exposure != "crud") {
          return std::unexpected(Errorf("{}: {} is not editable", ErrDenied, child.name));
        }
        if (child.delete_mode == "none") {
          problem(name, index, "lines cannot be removed");
          continue;
        }
        TY_TRY(allow(ctx, principal, auth::ActionDelete,
                     {.entity = child.name, .field = {}, .command = {}}));
        if (std::string refusal = belongs(spec, draft.Base, *line.Base); !refusal.empty()) {
          problem(name, index, std::move(refusal));
          continue;
        }
        // A removed line gets a write but no entry in `checks`, so its relations are not validated
        // when it goes away.
        out.lines.push_back({.spec = spec,
                             .row = {.en = &child,
                                     .base = line.Base,
                                     .changed = {},
                                     .remove = true,
                                     .authFields = {}}});
        continue;
      }

      const record::ValueMap* inherited = nullptr;
      // The inherited list may be shorter than the draft's, or hold no values for a position; the
      // line is then planned without them.
      if (carried != nullptr && i < carried->size() && (*carried)[i]) inherited = &*(*carried)[i];
      const record::ValueMap values = line.Values.value_or(record::ValueMap{});
      TY_ASSIGN_OR_RETURN(write row, rowWrite(ctx, principal, child, line.Base, values, name, index,
                                              spec.rel->to_keys, invalid, inherited));
      // Added before the unchanged test below, so a stored line that needs no write is still
      // validated against the record as it will be saved. The index is kept because `checks` and
      // `lines` skip different entries of the draft.
      out.checks.push_back({.spec = spec, .base = line.Base, .values = values, .index = index});
      if (line.Base) {
        if (std::string refusal = belongs(spec, draft.Base, *line.Base); !refusal.empty()) {
          problem(name, index, std::move(refusal));
        }
        // Applies to stored lines alone. A new line is inserted even when it changes no field, as
        // its link and stamps are filled in later.
        if (row.changed.empty()) continue;
      }
      out.lines.push_back({.spec = spec, .row = std::move(row)});
    }
  }
  return {};
}

// An empty string means that the line belongs to the parent; otherwise the text is the problem's
// message.
std::string Engine::belongs(const lineSpec& spec, const std::optional<record::Record>& parent,
                            const record::Record& line) {
  if (!parent) return "an existing line cannot move to a new record";
  const dict::Relation& relation = *spec.rel;
  // A value a row lacks is the zero value, which equals no stored value.
  auto valueOf = [](const record::Record& row, const std::string& name) {
    if (row.Values) {
      if (auto it = row.Values->find(name); it != row.Values->end()) return it->second;
    }
    return value::Value();
  };
  // Compares the stored rows on both sides, not the edited values. If the order was read with
  // ORDNO A1, a line read with ORDNO Z9 is refused, whatever the draft now says.
  for (std::size_t k = 0; k < relation.to_keys.size() && k < relation.from_keys.size(); ++k) {
    if (!valueOf(line, relation.to_keys[k]).Equal(valueOf(*parent, relation.from_keys[k]))) {
      return "the line belongs to another record";
    }
  }
  return {};
}

Result<record::ID> Engine::unit(const Context& ctx, const auth::Principal& principal,
                                const savePlan& plan) const {
  // One clock reading serves the store's stamp and the creation stamps of all rows, so they agree
  // within an attempt. A retry takes a new reading.
  const Instant time = clock_->Now();
  TY_ASSIGN_OR_RETURN(
      std::unique_ptr<store::Tx> begun,
      db_->Begin(ctx, store::TxMode::Write, store::Stamp{.Actor = principal.user_id, .Now = time}));
  // The transaction moves to a pointer with the rollback deleter, so that each early return below
  // also ends the transaction.
  const std::unique_ptr<store::Tx, rollback> tx(begun.release());
  TY_ASSIGN_OR_RETURN(aggregateWrite written, writeAggregate(ctx, principal, *tx, plan, time));
  // The ID is returned only after the commit succeeded. A commit error goes back to Save, which
  // tries again only if it is ErrRetry.
  TY_TRY(tx->Commit());
  return std::move(written.id);
}

Result<Engine::aggregateWrite> Engine::writeAggregate(const Context& ctx,
                                                      const auth::Principal& principal,
                                                      store::Writer& tx, const savePlan& plan,
                                                      Instant time) const {
  const write& parent = plan.parent;
  const dict::Entity& en = *parent.en;
  // Rights may have changed since planning, so they are asked again for the record and all lines
  // before the first write.
  TY_TRY(recheckWrite(ctx, principal, parent, plan.touch));
  for (const lineWrite& line : plan.lines) {
    if (line.row.base) {
      // Stored lines are reserved ahead of the reads and writes that follow, and a failed
      // reservation ends the attempt before anything is written.
      TY_TRY(
          store::Reserve(ctx, tx, line.spec.child->name, line.row.base->ID.value_or(record::ID{})));
    }
    TY_TRY(recheckWrite(ctx, principal, line.row, false));
  }

  // The full row, not just the changes, is needed: relation checks may look at unchanged fields,
  // and the lines take their links from it.
  record::ValueMap values = overlaid(parent.base, parent.changed);
  TY_TRY(validateRelations(ctx, principal, tx, en, values, "", -1, &plan.draft));

  aggregateWrite out;
  // The line checks, when they ran before the record was written.
  Status checks;
  bool checked = false;
  if (parent.base) {
    out.id = parent.base->ID.value_or(record::ID{});
    // Puts the key fields into `values` from the stored identity, so the lines link to the record
    // under the ID it has.
    identify(en, out.id, values);
    const bool writes = !parent.changed.empty() || plan.touch;
    // A stored record's values, and so its lines' links, are known before
    // it is written, so the lines' refusals can be found before anything
    // is: unless a line's check may read the record and see its write.
    if (!linesMayRead(en)) {
      // The status is kept instead of returned, because the record's own write may have to refuse
      // first.
      checks = checkLines(ctx, principal, tx, plan, values);
      checked = true;
      // Failed checks give their error; passed checks are followed by a look for stale lines.
      // Either way there is one refusal to weigh, or none.
      std::optional<Error> refusal = checks ? staleLine(ctx, tx, plan) : checks.error();
      // The record's own refusal comes first, as when it is written first;
      // a line's is given before that write only when the write is sure to
      // pass.
      if (refusal && (!writes || foresee(ctx, tx, en, *parent.base, parent.changed).passes)) {
        return std::unexpected(*std::move(refusal));
      }
    }
    // Reached with a refusal still pending if the record's write was uncertain. When the update
    // fails, its error wins; when it passes, the next line returns a failed check. A stale line is
    // met again by the store in writeLines.
    if (writes) TY_TRY(tx.Update(ctx, en.name, out.id, parent.base->Version, parent.changed));
    TY_TRY(checks);
  } else {
    TY_ASSIGN_OR_RETURN(record::ValueMap row, stamped(en, parent.changed, time, principal.user_id));
    // The ID may be assigned by the store, so `values` gets its key fields only after the insert.
    // Without that step the new lines would have no parent key to link to.
    TY_ASSIGN_OR_RETURN(out.id, tx.Insert(ctx, en.name, row));
    out.created.push_back({.Entity = en.name, .ID = out.id});
    identify(en, out.id, values);
  }

  // Lines already checked must not be checked twice, so they go straight to writing. For a new
  // record, or one whose lines may read it, the checks run here, after its write.
  TY_ASSIGN_OR_RETURN(std::vector<work::Ref> lines,
                      checked ? writeLines(ctx, principal, tx, plan, values, time)
                              : writeRelatedRows(ctx, principal, tx, plan, values, time));
  for (work::Ref& ref : lines) out.created.push_back(std::move(ref));
  return out;
}

// Errs on the side of yes: one relation or lookup from a line entity to this entity is enough,
// whether or not the draft's lines use it.
bool Engine::linesMayRead(const dict::Entity& entity) const {
  for (const lineSpec& spec : linesOf(entity.name)) {
    for (const dict::Relation* single : singlesOf(spec.child->name)) {
      if (single->to == entity.name) return true;
    }
    for (const dict::Field& field : lookupFieldsOf(spec.child->name)) {
      if (field.lookup && field.lookup->entity == entity.name) return true;
    }
  }
  return false;
}

// Walks the lines in the order in which writeLines will write them, so the conflict found is the
// one the store would meet first.
std::optional<Error> Engine::staleLine(const Context& ctx, store::Writer& tx,
                                       const savePlan& plan) {
  for (const lineWrite& planned : plan.lines) {
    const write& row = planned.row;
    const dict::Entity& child = *planned.spec.child;
    // The store may refuse an insert, or a removal for good, whatever a
    // read tells; what follows it is the store's to answer.
    if (!row.base || (row.remove && child.delete_mode != "soft")) return std::nullopt;
    foreseen written = foresee(ctx, tx, child, *row.base, row.changed);
    // Covers two outcomes: a conflict is returned, and an uncertain write returns the empty
    // optional, which stops the search there.
    if (written.conflict || !written.passes) return std::move(written.conflict);
  }
  return std::nullopt;
}

Result<std::vector<work::Ref>> Engine::writeRelatedRows(const Context& ctx,
                                                        const auth::Principal& principal,
                                                        store::Writer& w, const savePlan& plan,
                                                        const record::ValueMap& parent,
                                                        Instant time) const {
  // All lines are checked before the first is written, so no check sees the write of another line
  // of the same save.
  TY_TRY(checkLines(ctx, principal, w, plan, parent));
  return writeLines(ctx, principal, w, plan, parent, time);
}

Status Engine::checkLines(const Context& ctx, const auth::Principal& principal,
                          store::Reader& reader, const savePlan& plan,
                          const record::ValueMap& parent) const {
  for (const lineCheck& check : plan.checks) {
    const dict::Relation& relation = *check.spec.rel;
    // Uses all values of the draft line, not only the changed ones, and then sets the link from
    // the parent, so the check sees the row as it will be stored.
    record::ValueMap values = overlaid(check.base, check.values);
    link(relation, parent, values);

    const record::Line& held =
        (*plan.draft.Lines->at(relation.name))[static_cast<std::size_t>(check.index)];
    // Relation checks expect a draft, so the line is presented as one of its own, with the owner
    // taken from the record's draft.
    record::Draft line;
    line.Entity = check.spec.child->name;
    line.Base = record::CloneRecord(held.Base);
    line.Values = held.Values;
    line.Working = held.Working;
    line.Virtual = held.Virtual;
    line.Owner = plan.draft.Owner;
    TY_TRY(validateRelations(ctx, principal, reader, *check.spec.child, values, relation.name,
                             check.index, &line));
  }
  return {};
}

Result<std::vector<work::Ref>> Engine::writeLines(const Context& ctx,
                                                  const auth::Principal& principal,
                                                  store::Writer& w, const savePlan& plan,
                                                  const record::ValueMap& parent,
                                                  Instant time) const {
  std::vector<work::Ref> created;
  for (const lineWrite& planned : plan.lines) {
    const write& row = planned.row;
    const std::string& entity = planned.spec.child->name;
    if (row.remove) {
      // A removal is planned only for a line with a base, so the base can be read without a test.
      // Its version goes along, which lets the store refuse a row changed since it was read.
      const record::ID id = row.base->ID.value_or(record::ID{});
      if (planned.spec.child->delete_mode == "soft") {
        TY_TRY(w.SoftDelete(ctx, entity, id, row.base->Version));
      } else {
        TY_TRY(w.HardDelete(ctx, entity, id, row.base->Version));
      }
    } else if (row.base) {
      TY_TRY(w.Update(ctx, entity, row.base->ID.value_or(record::ID{}), row.base->Version,
                      row.changed));
    } else {
      TY_ASSIGN_OR_RETURN(record::ValueMap values,
                          stamped(*planned.spec.child, row.changed, time, principal.user_id));
      // Linking comes after stamping and just before the insert, so the parent's key replaces any
      // link value that the draft supplied.
      link(*planned.spec.rel, parent, values);
      TY_ASSIGN_OR_RETURN(record::ID id, w.Insert(ctx, entity, values));
      // Updates and removals add nothing here; the list names inserted rows, in the order of their
      // insertion.
      created.push_back({.Entity = entity, .ID = std::move(id)});
    }
  }
  return created;
}

Result<record::ValueMap> Engine::stamped(const dict::Entity& entity, record::ValueMap values,
                                         Instant time, std::string_view actor) {
  // Works on its own copy of the values. A creation stamp replaces what the draft holds for that
  // field, so a user cannot set it.
  for (const dict::Field& field : entity.fields) {
    if (field.stamp == "created_at") {
      TY_ASSIGN_OR_RETURN(value::Value at, value::NewTimestamp(time));
      values.insert_or_assign(field.name, std::move(at));
    } else if (field.stamp == "created_by") {
      TY_ASSIGN_OR_RETURN(value::Value by, value::NewText(actor));
      values.insert_or_assign(field.name, std::move(by));
    }
  }
  return values;
}

Status Engine::recheckWrite(const Context& ctx, const auth::Principal& principal, const write& row,
                            bool touch) const {
  // A row that will not be written needs no right. `touch` makes the exception for a record
  // updated only to advance its version.
  if (row.base && row.changed.empty() && !row.remove && !touch) return {};
  // Removal is tested first, because a removed row also has a base and would otherwise count as an
  // edit.
  const auth::Action action = row.remove ? auth::ActionDelete
                              : row.base ? auth::ActionEdit
                                         : auth::ActionAdd;
  const std::string& entity = row.en->name;
  TY_TRY(allow(ctx, principal, action, {.entity = entity, .field = {}, .command = {}}));
  if (!row.base) {
    TY_TRY(viewIdentity(ctx, principal, *row.en));
  }
  if (row.remove) return {};
  // The fields are asked under the same action as the row: a new row needs add on each listed
  // field, a stored one edit.
  for (const std::string& field : row.authFields) {
    TY_TRY(allow(ctx, principal, action, {.entity = entity, .field = field, .command = {}}));
  }
  return {};
}

}  // namespace tessaly::engine
