// The expiry of held work: the idle sweeps that a hold or a begin runs
// first, and Expire, through which the runtime lets go of work whose owner
// is gone when no request comes to do it. A desk whose browser went sends
// this program no more requests, while the edit locks of its held drafts
// keep the records from every other desk.
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tessaly/engine/engine.h"
#include "tessaly/web/invocation.h"
#include "tessaly/web/server.h"

namespace tessaly::web {

void Server::expireIdleDrafts(Instant now) const {
  std::erase_if(drafts_, [&](const auto& entry) {
    const auto& [id, h] = entry;
    if (h->parked.load() || now - h->used <= draftIdle) return false;
    e_->ReleaseEdit(id);
    return true;
  });
}

void Server::expireIdleCommands(Instant now) const {
  std::erase_if(commands_,
                [&](const auto& entry) { return now - entry.second->used > commandIdle; });
}

void Server::dropAbandonedSaves(Instant now) const {
  std::vector<std::pair<std::string, std::shared_ptr<heldCommand>>> unread;
  {
    const std::lock_guard lock(mu_);
    for (const auto& [id, c] : commands_) {
      if (now - c->used > saveUnread) unread.emplace_back(id, c);
    }
  }
  for (const auto& [id, c] : unread) {
    // A lock that a request holds marks work in use: it is left alone.
    const std::unique_lock command(c->mu, std::try_to_lock);
    if (!command.owns_lock() || !c->isSave() || !c->saveParent || !c->complete ||
        now - c->completed <= saveUnread) {
      continue;
    }
    const std::shared_ptr<held>& h = c->saveParent;
    const std::unique_lock draft(h->mu, std::try_to_lock);
    if (!draft.owns_lock()) continue;
    const std::lock_guard lock(mu_);
    const auto found = commands_.find(id);
    // Looked up again meanwhile, the save has a reader after all.
    if (found == commands_.end() || found->second != c || now - c->used <= saveUnread) continue;
    commands_.erase(found);
    const auto saved = drafts_.find(c->parent);
    if (saved == drafts_.end() || saved->second != h || h->saving != id) continue;
    h->closed = true;
    e_->ReleaseEdit(c->parent);
    drafts_.erase(saved);
  }
}

void Server::Expire() const {
  const Instant now = clock_->Now();
  {
    const std::lock_guard lock(mu_);
    expireIdleDrafts(now);
    expireIdleCommands(now);
  }
  dropAbandonedSaves(now);
}

}  // namespace tessaly::web
