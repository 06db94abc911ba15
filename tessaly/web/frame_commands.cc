// The invocations of a session frame as its closing sees them: settled
// through the engine's stored completions, dropped with the frame, counted
// as pending work and forgotten with all sessions.
#include "tessaly/web/internal.h"
#include "tessaly/web/invocation.h"
#include "tessaly/web/server.h"

namespace tessaly::web {

Status Server::settleFrameCommands(const Context& ctx, const auth::Principal& p,
                                   const sessionFrame& frame) const {
  std::vector<std::shared_ptr<heldCommand>> commands;
  {
    const std::lock_guard lock(mu_);
    for (const auto& [id, c] : commands_) {
      if (c->frame == frame.id) commands.push_back(c);
    }
  }
  for (const std::shared_ptr<heldCommand>& c : commands) {
    const std::lock_guard lock(c->mu);
    if (!c->complete) {
      // An answer lost on the way: the engine kept the completion, which
      // the invocation then reads back as its result.
      if (Result<work::Result> stored = e_->RecoverCommand(ctx, p, c->request.Op)) {
        c->complete = true;
        c->completed = clock_->Now();
        c->execution.Result = *std::move(stored);
        c->execution.Decision.reset();
        c->interaction.reset();
      }
    }
    if (!c->complete) {
      return std::unexpected(fail(409, "Finish or review the pending action before returning."));
    }
  }
  return {};
}

void Server::dropFrameCommands(std::string_view frame) const {
  std::erase_if(commands_, [frame](const auto& entry) { return entry.second->frame == frame; });
}

bool Server::pendingCommands(Instant now) const {
  for (const auto& [id, c] : commands_) {
    if (!c->complete && now - c->used <= commandIdle) return true;
  }
  return false;
}

void Server::clearCommands() const { commands_.clear(); }

}  // namespace tessaly::web
