// Named commands: the application's registered work, run as durable
// operations, and the recovery of their stored results.
#include <memory>
#include <string>
#include <vector>

#include "tessaly/engine/units.h"

namespace tessaly::engine {

// Looks the command up, then hands runDurable three steps: admit checks the user's right to it on
// the request's entity, while prepare and execute pass on to the command itself. The callbacks
// hold locals by reference, so they must not be kept beyond this call.
Result<CommandExecution> Engine::Command(const Context& ctx, const app::Session& session,
                                         const work::Request& request) const {
  auto found = commands_.find(request.Op.Command);
  if (found == commands_.end()) return std::unexpected(Errorf("{}: command", store::ErrUnknown));
  const std::shared_ptr<const work::Command> command = found->second;
  const std::string name = command->Name();
  const app::Session s = session;
  admitFunc admit = [this, &s, &name](const Context& c, const work::Request& r) {
    return allow(c, s.Principal, auth::ActionCommand,
                 {.entity = r.Entity, .field = {}, .command = name});
  };
  prepareFunc prepare = [&command](const Context& c, store::Reader& reader,
                                   const work::Request& r) {
    return command->Prepare(c, reader, r);
  };
  bodyFunc execute = [&command](const Context& c, work::Unit& unit, const work::Request& r) {
    return command->Execute(c, unit, r);
  };
  return runDurable(ctx, s, request, admit, prepare, execute);
}

std::vector<std::string> Engine::CommandNames() const {
  std::vector<std::string> names;
  names.reserve(commands_.size());
  for (const auto& [name, _] : commands_) names.push_back(name);
  return names;
}

// Returns the result stored by an earlier run and does not run the command again.
Result<work::Result> Engine::RecoverCommand(const Context& ctx, const auth::Principal& principal,
                                            const work::OperationID& op) const {
  // Only the operation's own principal may ask, and a bad identity is refused before a transaction
  // is opened.
  if (principal.user_id.empty() || principal.user_id != op.Principal || op.ID.empty() ||
      !commands_.contains(op.Command)) {
    return std::unexpected(Error(ErrInput));
  }
  TY_ASSIGN_OR_RETURN(readSnapshot tx, beginRead(ctx, principal));
  auto* effects = dynamic_cast<store::EffectsTx*>(tx.get());
  if (effects == nullptr) {
    return std::unexpected(Error::New("engine: driver does not implement durable commands"));
  }
  TY_ASSIGN_OR_RETURN(std::string bytes, effects->ReadOperation(ctx, operationKey(op, "")));
  TY_ASSIGN_OR_RETURN(storedCommandResult stored, decodeCommandResult(bytes));
  // A caller without the fingerprint may leave it empty, which skips this comparison.
  if (!op.Fingerprint.empty() && op.Fingerprint != stored.Fingerprint) {
    return std::unexpected(Error(store::ErrOperationReuse));
  }
  // The right is checked after the read because the entity is known only from the stored result; a
  // right lost since the run still blocks recovery.
  TY_TRY(allow(ctx, principal, auth::ActionCommand,
               {.entity = stored.Entity, .field = {}, .command = op.Command}));
  return std::move(stored.Result);
}

}  // namespace tessaly::engine
