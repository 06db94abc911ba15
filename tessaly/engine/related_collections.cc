// Related collections: the rows of one line relation of a stored record,
// read and saved apart from the record, with the rights, checks and writes
// of a save's lines. The owner is never written; its version is compared.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tessaly/engine/engine.h"
#include "tessaly/engine/internal.h"

namespace tessaly::engine {

// Finds the line relation by name and makes sure the principal may view the identity of both the
// owner and the child entity. The owner's rights come first, so without them the caller does not
// learn whether the relation exists.
Result<Engine::lineSpec> Engine::collectionSpec(const Context& ctx,
                                                const auth::Principal& principal,
                                                std::string_view entity_name,
                                                std::string_view relation) const {
  TY_ASSIGN_OR_RETURN(const dict::Entity* en, entity(entity_name));
  TY_TRY(viewIdentity(ctx, principal, *en));
  // Only the relations that linesOf yields can match; any other name ends in the error below.
  for (const lineSpec& spec : linesOf(en->name)) {
    if (spec.rel->name != relation) continue;
    TY_TRY(viewIdentity(ctx, principal, *spec.child));
    return spec;
  }
  return std::unexpected(
      Errorf("{}: unknown related collection {}.{}", ErrInput, en->name, relation));
}

// Owner and rows come from the same read snapshot, so the owner's version fits the rows returned
// with it.
Result<RelatedCollection> Engine::LoadRelatedCollection(const Context& ctx,
                                                        const auth::Principal& principal,
                                                        std::string_view entity_name,
                                                        const record::ID& id,
                                                        std::string_view relation) const {
  TY_ASSIGN_OR_RETURN(const lineSpec spec, collectionSpec(ctx, principal, entity_name, relation));
  TY_ASSIGN_OR_RETURN(readSnapshot tx, beginRead(ctx, principal));
  TY_ASSIGN_OR_RETURN(record::Record owner, tx->Get(ctx, spec.rel->from, id));
  if (owner.DeletedAt) return std::unexpected(Error(ErrState));
  // The rows are looked up with the owner as stored; fields the principal may not view are taken
  // out of the copy only afterwards.
  TY_ASSIGN_OR_RETURN(std::vector<record::Record> rows,
                      linesIn(ctx, *tx, spec, owner, store::DeletedScope::ActiveOnly));
  RelatedCollection out{
      .Owner = record::CloneRecord(owner), .Relation = spec.rel->name, .Rows = {}};
  for (record::Record& row : rows) {
    // Runs before the row is copied, so that a hidden field is missing from both Base and Values.
    if (row.Values) TY_TRY(visible(ctx, principal, *spec.child, *row.Values));
    out.Rows.push_back({.Working = {},
                        .Virtual = {},
                        .Base = record::CloneRecord(row),
                        .Values = row.Values,
                        .Remove = false});
  }
  TY_ASSIGN_OR_RETURN(const dict::Entity* en, entity(spec.rel->from));
  if (out.Owner.Values) TY_TRY(visible(ctx, principal, *en, *out.Owner.Values));
  return out;
}

// Turns the collection into a draft of its owner with this one relation as lines, so that the
// planning of an ordinary save can be used, and then tries the write until it succeeds or fails
// for good.
Status Engine::SaveRelatedCollection(const Context& ctx, const auth::Principal& principal,
                                     const RelatedCollection* collection) const {
  TY_TRY(forbidNestedOwner(ctx));
  // Tested before a transaction begins, so an oversized collection costs no read. Exactly MaxLines
  // rows are still accepted.
  if (collection == nullptr || collection->Owner.Entity.empty() ||
      collection->Rows.size() > static_cast<std::size_t>(MaxLines)) {
    return std::unexpected(Error(ErrInput));
  }
  TY_ASSIGN_OR_RETURN(const lineSpec spec, collectionSpec(ctx, principal, collection->Owner.Entity,
                                                          collection->Relation));
  record::Draft owner;
  owner.Entity = collection->Owner.Entity;
  owner.Base = collection->Owner;
  owner.Lines.emplace();
  (*owner.Lines)[spec.rel->name] = collection->Rows;
  owner = record::CloneDraft(owner);
  Status saved = saveRelatedCollection(ctx, principal, spec, owner);
  // The first try was made above, so counting starts at 1 and MaxAttempts is the total. Only
  // ErrRetry is tried again; a conflict goes straight back to the caller.
  for (int attempt = 1; attempt < MaxAttempts && !saved && saved.error().Is(store::ErrRetry);
       ++attempt) {
    saved = saveRelatedCollection(ctx, principal, spec, owner);
  }
  return saved;
}

// Makes one attempt in a transaction of its own. It leaves `owner` unchanged and works on a clone,
// so the next attempt starts from the same input.
Status Engine::saveRelatedCollection(const Context& ctx, const auth::Principal& principal,
                                     const lineSpec& spec, const record::Draft& owner) const {
  const Instant time = clock_->Now();
  TY_ASSIGN_OR_RETURN(
      std::unique_ptr<store::Tx> begun,
      db_->Begin(ctx, store::TxMode::Write, store::Stamp{.Actor = principal.user_id, .Now = time}));
  // The rollback deleter takes over the transaction, so it applies on each early return below.
  const std::unique_ptr<store::Tx, rollback> tx(begun.release());
  const std::string& relation = spec.rel->name;
  // Asked again on each attempt, since rights may have changed meanwhile; only success or failure
  // matters here.
  TY_TRY(collectionSpec(ctx, principal, owner.Entity, relation));
  const record::Record& read = *owner.Base;
  TY_ASSIGN_OR_RETURN(record::Record current,
                      tx->Get(ctx, owner.Entity, read.ID.value_or(record::ID{})));
  // A deletion moves the version on as well; it is named as what it is.
  if (current.DeletedAt) return std::unexpected(Error(ErrState));
  // If the owner was read at version 3 and is now at 4, the save stops here, even if none of the
  // rows changed.
  if (current.Version != read.Version)
    return std::unexpected(conflictWith(current, current.Entity, read.Version));

  savePlan plan;
  plan.draft = record::CloneDraft(owner);
  // The plan rests on the stored owner, not on the caller's copy, which may lack fields.
  plan.draft.Base = current;
  std::vector<record::Line>& rows = *(*plan.draft.Lines)[relation];
  for (std::size_t i = 0; i < rows.size(); ++i) {
    record::Line& line = rows[i];
    // A row without a Base is new and has no stored row to compare with.
    if (!line.Base) continue;
    // The Base comes from the caller, so its entity must match before its identity is looked up
    // among the child's rows.
    if (line.Base->Entity != spec.child->name) return std::unexpected(Error(ErrInput));
    TY_ASSIGN_OR_RETURN(record::Record row,
                        tx->Get(ctx, spec.child->name, line.Base->ID.value_or(record::ID{})));
    if (row.DeletedAt) return std::unexpected(Error(ErrState));
    if (row.Version != line.Base->Version)
      return std::unexpected(conflictWith(row, row.Entity, line.Base->Version));
    if (std::string refusal = belongs(spec, current, row); !refusal.empty()) {
      return std::unexpected(MakeError(Invalid{.Problems = {{.Relation = relation,
                                                             .Line = static_cast<std::int64_t>(i),
                                                             .Field = {},
                                                             .Message = std::move(refusal)}}}));
    }
    // From here on the line is compared with the row as stored now, with all its fields.
    line.Base = std::move(row);
  }

  TY_ASSIGN_OR_RETURN(const dict::Entity* en, entity(owner.Entity));
  Invalid invalid;
  TY_TRY(planLines(ctx, principal, *en, plan.draft, plan, invalid, nullptr));
  // Problems are gathered over the lines and returned together, before anything is written.
  if (!invalid.Problems.empty()) return std::unexpected(MakeError(std::move(invalid)));
  for (const lineWrite& line : plan.lines) TY_TRY(recheckWrite(ctx, principal, line.row, false));
  record::ValueMap values = current.Values.value_or(record::ValueMap{});
  const record::ID id = current.ID.value_or(record::ID{});
  // Lays the key over the owner's values for the rows to draw on: with the key ORDNO and the
  // identity A1, ORDNO becomes A1. The loop stops at the shorter list, so an absent identity adds
  // nothing.
  for (std::size_t k = 0; k < en->key.size() && k < id.size(); ++k) {
    values.insert_or_assign(en->key[k], id[k]);
  }
  TY_TRY(writeRelatedRows(ctx, principal, *tx, plan, values, time));
  return tx->Commit();
}

}  // namespace tessaly::engine
