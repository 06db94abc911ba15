// Deleting and restoring: a soft-deleted record and the lines deleted with
// it share one deletion time, by which a restore finds exactly those lines.
#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "tessaly/base/hash.h"
#include "tessaly/engine/units.h"

namespace tessaly::engine {
namespace {

// A fresh operation identifier: 26 characters of the base-32 alphabet,
// 128 bits of the cryptographic random.
Result<std::string> newOperationID() {
  // 16 bytes are 128 bits; at 5 bits a character that takes 25.6, hence 26 characters without
  // padding.
  TY_ASSIGN_OR_RETURN(std::vector<std::uint8_t> bytes, RandomBytes(16));
  return Base32Encode(bytes, false);
}

}  // namespace

Status Engine::Delete(const Context& ctx, const auth::Principal& principal, std::string_view entity,
                      const record::ID& id, std::int64_t expected) const {
  return deleteOrRestore(ctx, principal, entity, id, expected, auth::ActionDelete);
}

Status Engine::Restore(const Context& ctx, const auth::Principal& principal,
                       std::string_view entity, const record::ID& id, std::int64_t expected) const {
  return deleteOrRestore(ctx, principal, entity, id, expected, auth::ActionRestore);
}

// Runs in a fixed order: rights and delete modes first, then the entity's guard if it has one,
// then the write. A guard's refusal or question comes back as an error, with nothing written.
Status Engine::deleteOrRestore(const Context& ctx, const auth::Principal& principal,
                               std::string_view entity, const record::ID& id, std::int64_t expected,
                               auth::Action action) const {
  TY_ASSIGN_OR_RETURN(const dict::Entity* en, this->entity(entity));
  TY_TRY(checkDeletion(ctx, principal, *en, action));
  if (edit_guards_.contains(en->name)) {
    TY_ASSIGN_OR_RETURN(record::Draft loaded, Load(ctx, principal, en->name, id));
    if (!loaded.Base) return std::unexpected(Error(ErrState));
    record::Record base = record::CloneRecord(*loaded.Base);
    // The guard judges the record at the version the caller expects, which may differ from the one
    // just loaded.
    base.Version = expected;
    const app::Session session = callerSession(ctx, principal);
    TY_ASSIGN_OR_RETURN(app::Verdict verdict, CheckGuard(ctx, session, action, en->name, &base));
    if (verdict.Outcome == app::Outcome::Cancel) {
      return std::unexpected(MakeGuardRefused(std::move(verdict.Message)));
    }
    // Nothing is written yet: the question carries the write with it as `confirm`. The callback
    // holds copies of the id, version and action, but also `this` and a pointer to the entity, so
    // the engine must outlive the question.
    if (verdict.Outcome == app::Outcome::Ask) {
      // The confirming user is checked again, but the guard is not asked
      // again: the version check of the write catches a change since.
      GuardQuestion::ConfirmAction confirm = [this, asker = principal.user_id, en, id, expected,
                                              action](const Context& c,
                                                      const auth::Principal& acting) -> Status {
        // Only the user who was asked may confirm.
        if (acting.user_id != asker) return std::unexpected(Error(ErrDenied));
        TY_TRY(checkDeletion(c, acting, *en, action));
        TY_TRY(viewIdentity(c, acting, *en));
        return writeDeletion(c, acting, *en, id, expected, action);
      };
      return std::unexpected(
          MakeGuardQuestion(GuardQuestion(std::move(*verdict.Decision), std::move(confirm))));
    }
  }
  return writeDeletion(ctx, principal, *en, id, expected, action);
}

// Checks the record's entity and every kind of line that goes with it. One refusal stops the whole
// action, so a record is not half deleted for want of a right on its lines.
Status Engine::checkDeletion(const Context& ctx, const auth::Principal& principal,
                             const dict::Entity& entity, auth::Action action) const {
  if (entity.delete_mode != "soft" || entity.exposure != "crud") {
    return std::unexpected(
        Errorf("{}: {} records cannot be deleted or restored", ErrDenied, entity.name));
  }
  std::vector<const dict::Entity*> checked = {&entity};
  for (const lineSpec* spec : deletedLines(entity)) checked.push_back(spec->child);
  for (const dict::Entity* en : checked) {
    TY_TRY(allow(ctx, principal, action, {.entity = en->name, .field = {}, .command = {}}));
    if (en->delete_mode != "soft") {
      return std::unexpected(
          Errorf("{}: {} lines cannot be deleted with their record", ErrDenied, en->name));
    }
  }
  return {};
}

std::vector<const Engine::lineSpec*> Engine::deletedLines(const dict::Entity& entity) const {
  std::vector<const lineSpec*> out;
  for (const lineSpec& spec : linesOf(entity.name)) {
    if (!sharedNotes(entity, *spec.rel)) out.push_back(&spec);
  }
  return out;
}

// Notes count as shared when the relation starts from columns other than the entity's key: several
// records can then lead to the same notes, so deleting one of them must leave the notes alone.
bool Engine::sharedNotes(const dict::Entity& entity, const dict::Relation& relation) const {
  auto notes = notes_.find(entity.name);
  return notes != notes_.end() && notes->second.relation == relation.name &&
         relation.from_keys != entity.key;
}

// Tries up to MaxAttempts times in all, and again only after ErrRetry; a limit of 3 means one
// first call and at most two more. Other errors return at once.
Status Engine::writeDeletion(const Context& ctx, const auth::Principal& principal,
                             const dict::Entity& entity, const record::ID& id,
                             std::int64_t expected, auth::Action action) const {
  Status done = deleteUnit(ctx, principal, entity, id, expected, action);
  for (int attempt = 1; attempt < MaxAttempts && !done && done.error().Is(store::ErrRetry);
       ++attempt) {
    done = deleteUnit(ctx, principal, entity, id, expected, action);
  }
  return done;
}

// Takes one of two paths. With a policy for this action it runs as a durable operation, so the
// policy gets a work::Unit; without one it is a plain write transaction.
Status Engine::deleteUnit(const Context& ctx, const auth::Principal& principal,
                          const dict::Entity& entity, const record::ID& id, std::int64_t expected,
                          auth::Action action) const {
  const app::EntityOverrides hooks =
      deletion_policies_ ? deletion_policies_(entity.name) : app::EntityOverrides{};
  const bool deleting = action == auth::ActionDelete;
  const bool durable = deleting ? hooks.DeletePolicy != nullptr : hooks.RestorePolicy != nullptr;
  if (durable) {
    const app::Session session = callerSession(ctx, principal);
    work::Request request;
    request.Entity = entity.name;
    request.Record = record::Record{.Entity = entity.name, .ID = id, .Version = expected};
    // Each call makes a new identifier, so a retry from writeDeletion counts as a new operation.
    TY_ASSIGN_OR_RETURN(request.Op.ID, newOperationID());
    request.Op.Principal = principal.user_id;
    request.Op.Command = fmt::format("tessaly.{}.{}", action, entity.name);
    request.Op.Fingerprint = work::RequestFingerprint(request, session.BusinessDate);
    const admitFunc admit = [this, &principal, &entity, action](const Context& c,
                                                                const work::Request&) {
      // With checkDeletion as the admission step, rights on the line entities count here too, not
      // just those on the record.
      return checkDeletion(c, principal, entity, action);
    };
    const bodyFunc body = [&](const Context& c, work::Unit& unit,
                              const work::Request&) -> Result<work::Result> {
      TY_TRY(markRows(c, unit.W(), entity, id, expected, action, hooks, &unit));
      return work::Result{};
    };
    Result<passResult> pass =
        unitPass(ctx, session, request, operationKey(request.Op, ""), {}, body, admit);
    if (!pass) return std::unexpected(std::move(pass).error());
    return {};
  }

  // The clock is read once for the transaction, so the record and its lines get the same deletion
  // time, which a later restore looks for.
  TY_ASSIGN_OR_RETURN(std::unique_ptr<store::Tx> begun,
                      db_->Begin(ctx, store::TxMode::Write,
                                 store::Stamp{.Actor = principal.user_id, .Now = clock_->Now()}));
  // From here the deleter `rollback` has charge of the transaction, also when markRows returns
  // early with an error.
  const std::unique_ptr<store::Tx, rollback> tx(begun.release());
  TY_TRY(markRows(ctx, *tx, entity, id, expected, action, hooks, nullptr));
  return tx->Commit();
}

Status Engine::markRows(const Context& ctx, store::Writer& writer, const dict::Entity& entity,
                        const record::ID& id, std::int64_t expected, auth::Action action,
                        const app::EntityOverrides& hooks, work::Unit* unit) const {
  const bool deleting = action == auth::ActionDelete;
  TY_ASSIGN_OR_RETURN(record::Record row, writer.Get(ctx, entity.name, id));
  // Refuses when there is nothing to change: a delete finds DeletedAt set (true == true), or a
  // restore finds it unset (false == false).
  if (deleting == row.DeletedAt.has_value()) return std::unexpected(Error(ErrState));
  TY_TRY(store::Reserve(ctx, writer, entity.name, id));
  // The policy sees the record before any line is touched; OnRestore, by contrast, runs once the
  // lines are back but before the record is.
  if (deleting && hooks.DeletePolicy != nullptr && unit != nullptr) {
    TY_TRY(hooks.DeletePolicy->OnDelete(ctx, *unit, record::CloneRecord(row)));
  }
  for (const lineSpec* spec : deletedLines(entity)) {
    const std::string& child = spec->child->name;
    if (deleting) {
      // Lines deleted earlier on their own are passed over and keep their own deletion time, so
      // restoring this record does not bring them back.
      TY_ASSIGN_OR_RETURN(std::vector<record::Record> lines,
                          linesIn(ctx, writer, *spec, row, store::DeletedScope::ActiveOnly));
      for (const record::Record& line : lines) {
        TY_TRY(writer.SoftDelete(ctx, child, line.ID.value_or(record::ID{}), line.Version));
      }
    } else {
      TY_ASSIGN_OR_RETURN(std::vector<record::Record> lines, deletedWith(ctx, writer, *spec, row));
      for (const record::Record& line : lines) {
        TY_TRY(writer.Restore(ctx, child, line.ID.value_or(record::ID{}), line.Version));
      }
    }
  }
  if (!deleting && hooks.RestorePolicy != nullptr && unit != nullptr) {
    TY_TRY(hooks.RestorePolicy->OnRestore(ctx, *unit, record::CloneRecord(row)));
  }
  // The record is written last and with the caller's `expected` version, not the one read above,
  // so a stale caller fails here and the changes to the lines are not committed.
  if (deleting) return writer.SoftDelete(ctx, entity.name, id, expected);
  return writer.Restore(ctx, entity.name, id, expected);
}

}  // namespace tessaly::engine
