// Durable saving: a stored draft written as a durable operation, with the
// entity's save hooks inside the operation's one write transaction.
#include <string>
#include <utility>
#include <vector>

#include "tessaly/engine/units.h"
#include "tessaly/entry/model.h"

namespace tessaly::engine {
namespace {

// The entity name is appended to this to form the operation's command, so ORDER is saved under
// "tessaly.save.ORDER". SaveSession and RecoverSave must build the command alike, or a completed
// save could not be read back.
constexpr std::string_view kSavePrefix = "tessaly.save.";

// The fields only the engine sets: the record ordinal and the stamps.
bool engineSet(const dict::Entity& entity, const dict::Field& field) {
  return (!entity.record_order.empty() && field.name == entity.record_order) ||
         !field.stamp.empty();
}

// Lets a replacement get an ordinal and stamps of its own instead of those copied from the
// original: a CREATEDBY of "setup" must not follow the values into the new record.
void dropEngineSet(const dict::Entity& entity, record::ValueMap& values) {
  for (const dict::Field& field : entity.fields) {
    if (engineSet(entity, field)) values.erase(field.name);
  }
}

// The draft's values, or none.
const record::ValueMap& valuesOf(const record::Draft& draft) {
  // Static, because a reference to it is returned. For a draft that has values the reference
  // points into the draft, which must outlive it.
  static const record::ValueMap kNone;
  return draft.Values ? *draft.Values : kNone;
}

}  // namespace

bool Engine::DurableSaves() const {
  // The cast gives null for a database without the effects interface, and one that has the
  // interface must still report durable commands itself.
  const auto* effects = dynamic_cast<const store::EffectsDB*>(db_);
  return effects != nullptr && effects->DurableCommands();
}

// Writes nothing itself. It checks the draft, freezes it as JSON in the request's arguments and
// gives runDurable two callbacks: saveAdmission for permission and executeSave for the work, which
// reads the draft back from that text.
Result<CommandExecution> Engine::SaveSession(const Context& ctx, const app::Session& session,
                                             const SaveRequest& request) const {
  // The admit callback holds this copy by reference, so it may be called only while this method is
  // running.
  const app::Session s = session;
  const Context c = WithEntrySession(ctx, s);
  if (!request.Draft || record::IsTemporary(*request.Draft) || request.Draft->Revision < 0) {
    return std::unexpected(Errorf("{}: stored draft required", ErrInput));
  }
  const record::Draft d = record::CloneDraft(*request.Draft);
  TY_ASSIGN_OR_RETURN(const dict::Entity* en, entity(d.Entity));
  if (en->exposure != "crud") return std::unexpected(Error(ErrDenied));
  if (d.Base && d.Base->DeletedAt) return std::unexpected(Error(ErrState));
  TY_TRY(CheckDraftView(c, s.Principal, &d));
  if (d.Base && d.Base->Entity != en->name) return std::unexpected(Error(ErrInput));

  // To JSON, back, and to JSON again: Base and Revision of the request are then taken from the
  // decoded form, the same form executeSave decodes and compares with them.
  TY_ASSIGN_OR_RETURN(const std::string text, d.ToJSON());
  TY_ASSIGN_OR_RETURN(record::Draft frozen, record::Draft::FromJSON(text));
  TY_ASSIGN_OR_RETURN(std::string frozen_text, frozen.ToJSON());

  const std::string command = std::string(kSavePrefix) + en->name;
  work::Request r;
  r.Op = request.Op;
  // An empty principal or command is filled in. A command that is given must be exactly that of
  // the draft's entity; a principal that is given is passed on as it is.
  if (r.Op.Principal.empty()) r.Op.Principal = s.Principal.user_id;
  if (r.Op.Command.empty()) r.Op.Command = command;
  if (r.Op.Command != command) return std::unexpected(Error(ErrInput));
  // A draft without a base leaves Record empty, which saveAdmission takes as adding a record and
  // not editing one.
  r.Record = record::CloneRecord(frozen.Base);
  r.Entity = en->name;
  r.Args = {{"draft", std::move(frozen_text)}};
  r.Answers = request.Answers;
  r.Revision = frozen.Revision;

  const admitFunc admit = [this, &s](const Context& ctx2, const work::Request& asked) {
    return saveAdmission(ctx2, s.Principal, asked);
  };
  const bodyFunc body = [this](const Context& ctx2, work::Unit& unit, const work::Request& asked) {
    return executeSave(ctx2, unit, asked);
  };
  return runDurable(c, s, r, admit, nullptr, body);
}

Status Engine::saveAdmission(const Context& ctx, const auth::Principal& principal,
                             const work::Request& request) const {
  TY_ASSIGN_OR_RETURN(const dict::Entity* en, entity(request.Entity));
  if (en->exposure != "crud") return std::unexpected(Error(ErrDenied));
  TY_TRY(viewIdentity(ctx, principal, *en));
  // Judged on the request alone: with a Record the user needs "edit", without one "add".
  return allow(ctx, principal, request.Record ? auth::ActionEdit : auth::ActionAdd,
               {.entity = request.Entity, .field = {}, .command = {}});
}

// The order matters: compare the frozen draft with its request, run BeforeWrite, check again what
// the hook left, turn a replacement into a new record, plan, Retire, write, AfterWrite, and build
// the result. The reads and writes made here and by the hooks share the unit's transaction.
Result<work::Result> Engine::executeSave(const Context& ctx, work::Unit& u,
                                         const work::Request& r) const {
  // The session and transaction used below come from the command unit, so a unit of another kind,
  // or one of another engine, is refused before anything is read.
  auto* unit = dynamic_cast<commandUnit*>(&u);
  if (unit == nullptr || &unit->engine() != this) return std::unexpected(Error(ErrState));
  const auth::Principal p = unit->session().Principal;
  store::Tx& tx = unit->tx();

  auto frozen = r.Args.find("draft");
  if (frozen == r.Args.end()) return std::unexpected(Error(ErrInput));
  Result<record::Draft> read = record::Draft::FromJSON(frozen->second);
  if (!read) return std::unexpected(Error(ErrInput));
  const record::Draft original = *std::move(read);
  // Admission judged the request, while the write uses the frozen text. The two must name the same
  // entity, revision and base, or permission for one record would serve to write another.
  if (original.Entity != r.Entity || original.Revision != r.Revision ||
      !sameRecord(original.Base, r.Record)) {
    return std::unexpected(Error(ErrInput));
  }
  TY_ASSIGN_OR_RETURN(const dict::Entity* en, entity(r.Entity));

  record::Draft candidate = record::CloneDraft(original);
  auto hooks = save_hooks_.find(r.Entity);
  const bool hooked = hooks != save_hooks_.end();
  std::optional<app::Replacement> replacement;
  if (hooked) {
    // The hook edits a copy of its own, which becomes the candidate only after the hook has
    // succeeded.
    record::Draft mine = record::CloneDraft(candidate);
    Result<std::optional<app::Replacement>> asked =
        preserveProjections(mine, [&] { return hooks->second->BeforeWrite(ctx, u, mine); });
    // Tested before the hook's own result, so an abort noted on the unit ends the save even when
    // the hook swallowed the error and returned success.
    if (unit->abort()) return std::unexpected(*unit->abort());
    if (!asked) return std::unexpected(std::move(asked).error());
    candidate = record::CloneDraft(mine);
    replacement = *std::move(asked);
  }

  // A hook may change values and lines but not which draft this is. Without hooks the candidate is
  // a plain clone and passes.
  if (candidate.Entity != original.Entity || candidate.Owner != original.Owner ||
      candidate.Revision != original.Revision ||
      record::IsTemporary(candidate) != record::IsTemporary(original) ||
      !sameRecord(candidate.Base, original.Base)) {
    return std::unexpected(Errorf("{}: Save hook changed draft identity", ErrInput));
  }
  TY_TRY(entryLineIdentity(original, candidate));
  if (Status lines = checkEntryLines(ctx, p, original, candidate); !lines) {
    // A rejected line value is reported as a problem of the whole record, with Line -1 and no
    // relation or field. Other errors pass through unchanged.
    if (const auto* refused = lines.error().As<entry::Rejection>(); refused != nullptr) {
      return std::unexpected(MakeError(Invalid{
          .Problems = {{.Relation = {}, .Line = -1, .Field = {}, .Message = refused->Message}}}));
    }
    return std::unexpected(std::move(lines).error());
  }
  // Checked again because the hook may have added fields that the stored draft did not hold.
  TY_TRY(CheckDraftView(ctx, p, &candidate));
  for (const dict::Field& field : en->fields) {
    // An engine-set field may be absent or equal to the original. With CREATEDBY "setup" in the
    // draft, "setup" passes, while "mallory", or a value where there was none, is denied.
    if (!engineSet(*en, field)) continue;
    auto now = valuesOf(candidate).find(field.name);
    if (now == valuesOf(candidate).end()) continue;
    auto before = valuesOf(original).find(field.name);
    if (before == valuesOf(original).end() || !before->second.Equal(now->second)) {
      return std::unexpected(Error(ErrDenied));
    }
  }

  // A separate copy, since a replacement rewrites it heavily while AfterWrite is still to get the
  // candidate as BeforeWrite left it.
  record::Draft writing = record::CloneDraft(candidate);
  replacementCopy inherited;
  std::optional<work::Ref> replaced;
  if (replacement) {
    // The identity check above makes the two bases equal, so a base on the candidate also proves
    // the one on the original, which is dereferenced below.
    if (!candidate.Base || !replacement->Retire) {
      return std::unexpected(
          Errorf("{}: replacement requires a stored original and Retire", ErrInput));
    }
    // The line bases are dropped further down, and with them the versions to compare, so stale
    // lines must be found here. The original's lines are walked, which covers those the hook took
    // out.
    if (original.Lines) {
      for (const auto& [_, rows] : *original.Lines) {
        if (!rows) continue;
        for (const record::Line& line : *rows) {
          if (line.Base) TY_TRY(checkStoredVersion(ctx, tx, *line.Base));
        }
      }
    }
    const record::Record& base = *original.Base;
    const record::ID base_id = base.ID.value_or(record::ID{});
    TY_ASSIGN_OR_RETURN(record::Record stored, tx.Get(ctx, en->name, base_id));
    // The same test for the record: a draft read at version 1 conflicts when the stored row is now
    // at version 2.
    if (stored.Version != base.Version) {
      return std::unexpected(conflictWith(stored, en->name, base.Version));
    }

    const record::ValueMap stored_values = stored.Values.value_or(record::ValueMap{});
    record::ValueMap values = stored_values;
    // The new record starts from the stored row, so fields the draft never held are carried over.
    // A name the original had and the candidate lacks was erased by the hook and must not return
    // from the stored row.
    for (const auto& [name, _] : valuesOf(original)) {
      if (!valuesOf(candidate).contains(name)) values.erase(name);
    }
    for (const auto& [name, v] : valuesOf(candidate)) values.insert_or_assign(name, v);
    dropEngineSet(*en, values);
    inherited.parent = stored_values;

    // One differing key field is enough, and a key missing on either side counts as different. An
    // order A1 still keyed A1 is refused, since both records have to exist side by side.
    bool same_key = true;
    for (const std::string& key : en->key) {
      auto now = values.find(key);
      const record::ValueMap& was = base.Values ? *base.Values : record::ValueMap{};
      auto then = was.find(key);
      if (now == values.end() || then == was.end() || !now->second.Equal(then->second)) {
        same_key = false;
      }
    }
    if (same_key) {
      return std::unexpected(MakeError(
          Invalid{.Problems = {{.Relation = {},
                                .Line = -1,
                                .Field = {},
                                .Message = "The replacement needs a new primary key."}}}));
    }
    // Without a base the draft stands for a new record, so the plan adds it and does not edit the
    // original.
    writing.Base.reset();
    writing.Values = std::move(values);

    if (!writing.Lines) writing.Lines.emplace();
    for (const lineSpec& spec : linesOf(en->name)) {
      std::optional<std::vector<record::Line>>& rows = (*writing.Lines)[spec.rel->name];
      if (!rows) rows.emplace();
      std::vector<std::optional<record::ValueMap>>& carried = inherited.lines[spec.rel->name];
      for (record::Line& row : *rows) {
        std::optional<record::ValueMap> from;
        // Only a kept line that is already stored has a row to copy. The draft's values go on top
        // of the stored ones, so a changed QTY wins and untouched fields survive.
        if (!row.Remove && row.Base) {
          TY_ASSIGN_OR_RETURN(record::Record line,
                              tx.Get(ctx, spec.child->name, row.Base->ID.value_or(record::ID{})));
          from = line.Values.value_or(record::ValueMap{});
          record::ValueMap merged = *from;
          for (const auto& [name, v] : row.Values.value_or(record::ValueMap{})) {
            merged.insert_or_assign(name, v);
          }
          row.Values = std::move(merged);
        }
        row.Base.reset();
        if (!row.Remove) {
          if (!row.Values) row.Values.emplace();
          dropEngineSet(*spec.child, *row.Values);
          // The link fields still hold the original's key, such as A1, and would tie the copied
          // line to the old record.
          for (const std::string& link : spec.rel->to_keys) row.Values->erase(link);
        }
        // Pushed for every row, empty for removed and new ones, so that an index in carried
        // matches the same index in rows.
        carried.push_back(std::move(from));
      }
    }
    replaced = work::Ref{.Entity = en->name, .ID = base_id};
  }

  // Planned before Retire runs, so a draft the plan refuses never gets as far as retiring the
  // original.
  TY_ASSIGN_OR_RETURN(savePlan planned,
                      plan(ctx, p, *en, writing, replacement ? &inherited : nullptr));
  // With hooks, an existing record is written even when no value changed. Without them an
  // unchanged draft leaves the version as it was.
  if (hooked && planned.parent.base) planned.touch = true;
  if (replacement) {
    Status retired = replacement->Retire(ctx, u);
    if (unit->abort()) return std::unexpected(*unit->abort());
    if (!retired) return std::unexpected(std::move(retired).error());
    // Retire may soft-delete the original but not remove it: a soft-deleted row is still found
    // here, and a missing one fails the save.
    Result<record::Record> kept = tx.Get(ctx, en->name, *replaced->ID);
    if (!kept) {
      if (kept.error().Is(store::ErrNotFound)) {
        return std::unexpected(
            Errorf("{}: replacement must retain its original identity", ErrInput));
      }
      return std::unexpected(std::move(kept).error());
    }
  }
  TY_ASSIGN_OR_RETURN(aggregateWrite written, writeAggregate(ctx, p, tx, planned, u.Now()));
  if (hooked) {
    // The record is already written, so changes AfterWrite makes to this copy are dropped.
    record::Draft after = record::CloneDraft(candidate);
    Status done = hooks->second->AfterWrite(ctx, u, after, record::ID(written.id));
    if (unit->abort()) return std::unexpected(*unit->abort());
    if (!done) return std::unexpected(std::move(done).error());
  }

  work::Result result;
  result.Outcome = "done";
  result.Navigation = work::Ref{.Entity = en->name, .ID = written.id};
  result.Created = std::move(written.created);
  // Taken from the original's base, because the base of a replacement has been reset: replacing
  // counts as "edit". RecoverSave asks permission for the action stored here.
  result.Data["save_action"] = original.Base ? "edit" : "add";
  if (const std::optional<ReportOffer>& offer = unit->reportOffer(); offer) {
    result.Data["report"] = offer->Report;
    result.Data["report_question"] = offer->Question;
    result.Data["report_field"] = offer->Field;
    result.Data["report_selection"] = offer->Selection;
  }
  if (replaced) {
    result.Replacements.push_back({.Original = *replaced, .Replacement = *result.Navigation});
    // A failed audit entry fails the save as a whole, so no replacement is kept without its trace.
    TY_TRY(u.Audit(ctx, {.Action = "replace",
                         .Affected = {*replaced, *result.Navigation},
                         .Details = {},
                         .Related = {}}));
  }
  return result;
}

// Passes only on an equal version. Otherwise the conflict carries the stored row and the version
// the caller had read.
Status Engine::checkStoredVersion(const Context& ctx, store::Reader& reader,
                                  const record::Record& row) {
  TY_ASSIGN_OR_RETURN(record::Record stored,
                      reader.Get(ctx, row.Entity, row.ID.value_or(record::ID{})));
  if (stored.Version == row.Version) return {};
  return std::unexpected(conflictWith(stored, row.Entity, row.Version));
}

// Returns the stored result of a completed save without running it again. The caller must be the
// operation's principal and must still have permission for the action that was saved.
Result<work::Result> Engine::RecoverSave(const Context& ctx, const auth::Principal& principal,
                                         std::string_view entity_name,
                                         const work::OperationID& op) const {
  const std::string want = std::string(kSavePrefix) + std::string(entity_name);
  const std::string who = op.Principal.empty() ? principal.user_id : op.Principal;
  const std::string command = op.Command.empty() ? want : op.Command;
  if (principal.user_id.empty() || principal.user_id != who || command != want || op.ID.empty()) {
    return std::unexpected(Error(ErrInput));
  }
  TY_ASSIGN_OR_RETURN(const dict::Entity* en, entity(entity_name));
  TY_TRY(viewIdentity(ctx, principal, *en));
  TY_ASSIGN_OR_RETURN(readSnapshot tx, beginRead(ctx, principal));
  auto* effects = dynamic_cast<store::EffectsTx*>(tx.get());
  if (effects == nullptr) {
    return std::unexpected(Error::New("engine: driver does not implement durable Save effects"));
  }
  TY_ASSIGN_OR_RETURN(
      std::string bytes,
      effects->ReadOperation(ctx, {.Principal = who, .Command = command, .ID = op.ID, .Name = {}}));
  TY_ASSIGN_OR_RETURN(storedCommandResult stored, decodeCommandResult(bytes));
  // The fingerprint is compared only when the caller gives one.
  if (stored.Entity != entity_name ||
      (!op.Fingerprint.empty() && op.Fingerprint != stored.Fingerprint)) {
    return std::unexpected(Error(store::ErrOperationReuse));
  }
  auto action = stored.Result.Data.find("save_action");
  // The stored text is passed to allow as the action, so anything but "add" or "edit" is refused
  // first.
  if (action == stored.Result.Data.end() ||
      (action->second != auth::ActionAdd && action->second != auth::ActionEdit)) {
    return std::unexpected(Error(ErrInput));
  }
  TY_TRY(allow(ctx, principal, action->second,
               {.entity = std::string(entity_name), .field = {}, .command = {}}));
  return std::move(stored.Result);
}

}  // namespace tessaly::engine
