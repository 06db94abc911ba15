// Edit guards: the application's say on adding, editing, deleting and
// restoring a record, and the errors that carry its refusals and questions.
#include <string>
#include <utility>

#include "tessaly/engine/engine.h"
#include "tessaly/engine/internal.h"

namespace tessaly::engine {
namespace {

constexpr auth::Action kGuarded[] = {auth::ActionAdd, auth::ActionEdit, auth::ActionDelete,
                                     auth::ActionRestore};

bool guarded(auth::Action action) {
  for (auth::Action known : kGuarded) {
    if (action == known) return true;
  }
  return false;
}

Error invalidVerdict(std::string_view why) { return Errorf("{}: {}", ErrInput, why); }

app::Verdict continueVerdict() {
  return {.Outcome = app::Outcome::Continue, .Message = {}, .Decision = {}};
}

}  // namespace

std::string GuardRefused::Error() const {
  if (Message.empty()) return "This action is not available for this record.";
  return Message;
}

std::string GuardQuestion::Error() const { return "Confirm the pending action before continuing."; }

bool GuardQuestion::CanConfirm() const {
  return static_cast<bool>(confirm_) && !Decision.Dialog && Decision.Buttons.size() == 2 &&
         !Decision.Cancel.empty();
}

Status GuardQuestion::Confirm(const Context& ctx, const auth::Principal& principal,
                              std::string_view button) const {
  if (!CanConfirm()) return std::unexpected(tessaly::Error(ErrInput));
  for (const work::Button& offered : Decision.Buttons) {
    // The cancel button falls through to ErrDenied just as an unknown ID does, so declining never
    // runs the action.
    if (offered.ID == button && offered.ID != Decision.Cancel) return confirm_(ctx, principal);
  }
  return std::unexpected(tessaly::Error(ErrDenied));
}

Error MakeGuardRefused(std::string message) {
  GuardRefused refused{.Message = std::move(message)};
  // Taken before refused is moved into the payload; after the move its Message could no longer
  // supply the text.
  std::string text = refused.Error();
  return Error(ErrDenied).Wrap(std::move(text)).WithPayload(std::move(refused));
}

Error MakeGuardQuestion(GuardQuestion question) { return MakeError(std::move(question)); }

// Settles entity, exposure, action and base first, then the rights, and asks the guard last. The
// order keeps the guard from being called for a user who lacks the rights.
Result<app::Verdict> Engine::CheckGuard(const Context& ctx, const app::Session& session,
                                        auth::Action action, std::string_view entity,
                                        const record::Record* base) const {
  TY_ASSIGN_OR_RETURN(const dict::Entity* en, this->entity(entity));
  if (en->exposure != "crud") return std::unexpected(Error(ErrDenied));
  // ActionAdd must come without a base and the other guarded actions with one. For an add with a
  // base the two sides are true and false, so they differ and the call is refused.
  if (!guarded(action) || (action == auth::ActionAdd) != (base == nullptr)) {
    return std::unexpected(Error(ErrInput));
  }
  TY_TRY(allow(ctx, session.Principal, action, {.entity = en->name, .field = {}, .command = {}}));
  TY_TRY(viewIdentity(ctx, session.Principal, *en));
  // An entity without a guard continues here, so this call does not compare its base with the
  // stored version.
  if (!edit_guards_.contains(en->name)) return continueVerdict();
  // bound holds the Tables that serve as the reader, so it has to live until guardInReader
  // returns.
  const app::Session bound = ApplicationSession(session);
  return guardInReader(ctx, bound, *bound.Tables, action, *en, base);
}

Result<app::Verdict> Engine::guardInReader(const Context& ctx, const app::Session& session,
                                           store::Reader& reader, auth::Action action,
                                           const dict::Entity& entity,
                                           const record::Record* base) const {
  std::optional<record::Record> stored;
  if (base != nullptr) {
    // A base without an ID counts as zero keys. Checking the count before the read means Get is
    // given as many key values as the entity has key fields.
    const std::size_t keys = base->ID ? base->ID->size() : 0;
    if (base->Entity != entity.name || keys != entity.key.size()) {
      return std::unexpected(Error(ErrInput));
    }
    TY_ASSIGN_OR_RETURN(stored, reader.Get(ctx, entity.name, base->ID.value_or(record::ID{})));
    // The verdict must be about the record the user saw, so any difference in version ends in a
    // conflict before the guard is called.
    if (stored->Version != base->Version) {
      return std::unexpected(conflictWith(*stored, entity.name, base->Version));
    }
  }
  auto guard = edit_guards_.find(entity.name);
  if (guard == edit_guards_.end()) return continueVerdict();
  // The guard is given the stored record rather than the caller's base, whose values may be
  // incomplete; for an add it gets null.
  TY_ASSIGN_OR_RETURN(app::Verdict verdict, guard->second->Guard(ctx, session, reader, action,
                                                                 stored ? &*stored : nullptr));
  switch (verdict.Outcome) {
    case app::Outcome::Continue:
    case app::Outcome::Cancel:
      if (verdict.Decision) {
        return std::unexpected(invalidVerdict("a completed guard cannot return a question"));
      }
      return app::Verdict{
          .Outcome = verdict.Outcome, .Message = std::move(verdict.Message), .Decision = {}};
    case app::Outcome::Ask: {
      if (!verdict.Decision) {
        return std::unexpected(invalidVerdict("guard Ask requires a decision"));
      }
      work::Decision question = cloneDecision(*verdict.Decision);
      TY_TRY(decisionDraft(ctx, session, question));
      return app::Verdict{.Outcome = app::Outcome::Ask,
                          .Message = std::move(verdict.Message),
                          .Decision = std::move(question)};
    }
  }
  // Reached by a value outside the enumeration, such as 0 or 4; the switch has no default that
  // would let it pass as Continue.
  return std::unexpected(invalidVerdict("invalid guard outcome"));
}

Status Engine::requireGuard(const Context& ctx, const app::Session& session, auth::Action action,
                            std::string_view entity, const record::Record* base) const {
  TY_ASSIGN_OR_RETURN(app::Verdict verdict, CheckGuard(ctx, session, action, entity, base));
  switch (verdict.Outcome) {
    case app::Outcome::Cancel:
      return std::unexpected(MakeGuardRefused(std::move(verdict.Message)));
    case app::Outcome::Ask:
      // guardInReader has made sure that Ask carries a Decision, so the dereference is valid. No
      // confirm action is passed, so CanConfirm is false for this question.
      return std::unexpected(MakeGuardQuestion(GuardQuestion(cloneDecision(*verdict.Decision))));
    default:
      return {};
  }
}

}  // namespace tessaly::engine
