// The registry of held drafts: holding, finding and locking, consuming and
// restoring, the view check and the wire form of a held draft.
#include "tessaly/web/held.h"

#include <algorithm>
#include <utility>

#include "tessaly/app/contract.h"
#include "tessaly/engine/engine.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/server.h"

namespace tessaly::web {
namespace {

// Carries a command id, or "*", down to lockedHeld, so that a pending save can reach its own
// draft.
struct saveLeaseKey {
  std::string lease;
};

struct notesReaderKey {
  std::string id;
  std::shared_ptr<held> h;
};

// Given for an id that is unknown, idle too long or another user's, without telling which.
// closedDraft is for a draft that was found but consumed before the request could use it.
Error expiredDraft() { return fail(410, "This edit session expired. Reopen the record."); }
Error closedDraft() { return fail(410, "This edit session was already closed."); }

}  // namespace

Context withSaveLease(const Context& ctx, std::string lease) {
  return WithValue(ctx, saveLeaseKey{std::move(lease)});
}

Context withNotesReader(const Context& ctx, std::string id, std::shared_ptr<held> h) {
  return WithValue(ctx, notesReaderKey{std::move(id), std::move(h)});
}

// Registers the draft under a new id and makes it the bound frame's current one. The id is drawn
// before anything changes, so a failure there leaves the registry as it was.
Result<heldAnswer> Server::hold(const Context& ctx, const auth::Principal& p, record::Draft d,
                                const virtualPointer* order) const {
  TY_ASSIGN_OR_RETURN(std::string id, frameID());
  const Instant now = clock_->Now();
  auto h = std::make_shared<held>();
  h->d = std::move(d);
  h->user = p.user_id;
  h->used = now;
  if (order != nullptr) h->order = *order;
  const std::shared_ptr<sessionFrame> frame = boundFrameOf(ctx);
  if (frame) h->frame = frame->id;
  {
    const std::lock_guard lock(mu_);
    // Comes before the count, so that expired drafts do not use up the user's limit and push out a
    // live one.
    expireIdleDrafts(now);
    std::vector<std::pair<Instant, std::string>> mine;
    for (const auto& [other_id, other] : drafts_) {
      if (!other->parked.load() && other->user == p.user_id) {
        mine.emplace_back(other->used, other_id);
      }
    }
    // Makes room before the new draft goes in: with 50 unparked drafts the least recently used
    // leaves and the count is 50 again. Parked drafts neither count nor leave.
    if (mine.size() >= draftsPerUser) {
      const auto oldest = std::ranges::min_element(
          mine, [](const auto& a, const auto& b) { return a.first < b.first; });
      // The edit lock is kept under the draft's id; without this the record would stay locked for
      // a draft nobody can reach.
      e_->ReleaseEdit(oldest->second);
      drafts_.erase(oldest->second);
    }
    drafts_[id] = h;
  }
  // Only the frame's own request, which holds its lock, reaches here with
  // it bound.
  if (frame) frame->current = id;
  return heldAnswer{id, heldWire(id, *h)};
}

// Finds the draft under the registry's mu, then waits for the draft's own mu with the registry
// free, as the lock order demands. It checks neither frame nor parking; lockedHeld adds both.
Result<heldGuard> Server::lockedAnyHeld(const auth::Principal& p, std::string_view id,
                                        std::string_view lease) const {
  std::shared_ptr<held> h;
  {
    const std::lock_guard lock(mu_);
    const auto it = drafts_.find(id);
    if (it == drafts_.end() || it->second->user != p.user_id) {
      return std::unexpected(expiredDraft());
    }
    const Instant now = clock_->Now();
    // Exactly twelve idle hours still pass. A draft beyond that is refused even if no sweep has
    // removed it yet.
    if (!it->second->parked.load() && now - it->second->used > draftIdle) {
      return std::unexpected(expiredDraft());
    }
    // Stamped before the wait below, so a draft that requests are queueing for does not look idle.
    it->second->used = now;
    h = it->second;
  }
  std::unique_lock lock(h->mu);
  // The draft may have been consumed during the wait, which the registry lookup above could not
  // foresee.
  if (h->closed) return std::unexpected(closedDraft());
  // A save whose invocation expired or left the registry is pending no
  // more: nothing else would ever clear its mark.
  if (!h->saving.empty() && !liveCommand(h->saving)) h->saving.clear();
  // Example: while "cmd1" is saving, a request with no lease or with "cmd2" is refused; "cmd1" and
  // "*" pass.
  if (!h->saving.empty() && (lease.empty() || (lease != h->saving && lease != "*"))) {
    return std::unexpected(fail(409, "Finish or resume the pending Save first."));
  }
  return heldGuard{std::move(h), std::move(lock)};
}

// Looks up a draft for an ordinary request. A context bound to a Notes window bypasses the
// registry and accepts only that window's id, user and frame.
Result<heldGuard> Server::lockedHeld(const Context& ctx, const auth::Principal& p,
                                     std::string_view id) const {
  const std::string scope = frameScope(ctx);
  if (const notesReaderKey* binding = ctx.Value<notesReaderKey>()) {
    if (id != binding->id) {
      return std::unexpected(fail(410, "This request belongs to another Notes window."));
    }
    std::unique_lock lock(binding->h->mu);
    if (binding->h->user != p.user_id || binding->h->frame != scope) {
      return std::unexpected(fail(410, "This Notes window belongs to another session."));
    }
    return heldGuard{binding->h, std::move(lock)};
  }
  const saveLeaseKey* lease = ctx.Value<saveLeaseKey>();
  TY_ASSIGN_OR_RETURN(heldGuard g,
                      lockedAnyHeld(p, id, lease == nullptr ? std::string_view() : lease->lease));
  // Both sides are empty outside a frame, so a draft held there is out of reach from inside one,
  // and the other way round.
  if (g->frame != scope) return std::unexpected(fail(410, "This form belongs to another session."));
  if (g->parked.load())
    return std::unexpected(fail(409, "This form is parked in another session."));
  return g;
}

// Takes the draft out of the registry for a save, a delete or a close. All refusals come before
// the first change, so a refused draft stays usable; restoreHeld puts a consumed one back.
Result<std::shared_ptr<held>> Server::consumeHeld(const Context& ctx, const auth::Principal& p,
                                                  std::optional<std::int64_t> revision,
                                                  std::string_view id,
                                                  std::string_view mode) const {
  TY_ASSIGN_OR_RETURN(heldGuard g, lockedHeld(ctx, p, id));
  const bool save = mode == "save";
  if (g->noRecord && mode != "close") return std::unexpected(fail(409, "Open a record first."));
  // A given revision must match. Without one, only an unchanged draft passes: at revision 0 the
  // save goes on, at revision 1 it is refused.
  if (save && (revision ? *revision != g->d.Revision : g->d.Revision > 0)) {
    return std::unexpected(fail(409, "The draft changed; use its current revision."));
  }
  if (save && g->line) return std::unexpected(fail(409, "Finish the child row before Save."));
  if (save && !g->entry && needsOrderedEntry(g->d.Entity)) {
    return std::unexpected(fail(409, "Use ordered entry for this form."));
  }
  if (save && g->entry && !g->entry->Ready) {
    return std::unexpected(fail(409, "Finish entry and accept Save first."));
  }
  if (mode == "delete" && (g->entry || g->line)) {
    return std::unexpected(fail(409, "Finish or cancel entry before deleting."));
  }
  {
    const std::lock_guard lock(mu_);
    const auto it = drafts_.find(id);
    // Holding the draft's mu does not keep it registered, because eviction in hold takes only the
    // registry's mu. The pointer comparison also refuses a Notes reader whose id stands for
    // another draft.
    if (it == drafts_.end() || it->second != g.h) return std::unexpected(closedDraft());
    drafts_.erase(it);
  }
  // A save or delete leaves the edit lock in place under the id.
  if (mode == "close") e_->ReleaseEdit(id);
  // Tells a request that found the draft before the erase and is still waiting for its mu.
  g->closed = true;
  return std::move(g.h);
}

// Takes the draft's mu before the registry's, so the caller must hold neither.
void Server::restoreHeld(std::string_view id, const std::shared_ptr<held>& h) const {
  const std::lock_guard held_lock(h->mu);
  h->closed = false;
  const std::lock_guard lock(mu_);
  // Counts as a use, so the time spent consumed does not make the draft expire on its return.
  h->used = clock_->Now();
  drafts_[std::string(id)] = h;
}

Status Server::checkHeldView(const Context& ctx, const auth::Principal& p, const held& h) const {
  TY_TRY(e_->CheckDraftView(ctx, p, &h.d));
  if (h.line) TY_TRY(e_->CheckDraftView(ctx, p, h.line->state.Draft.get()));
  if (!h.order) return {};
  TY_ASSIGN_OR_RETURN(const dict::Entity* entity, knownEntity(h.d.Entity));
  // Called only for its refusal; the spec itself is not needed.
  TY_TRY(virtualSpec(ctx, p, *entity, h.order->Key));
  return {};
}

// Locks first and checks the registry second. If the draft was dropped before the lock was taken,
// that drop released nothing, and the lock must be given back here; if it is evicted after the
// check, the eviction releases the lock.
Status Server::lockHeldEdit(const Context& ctx, std::string_view id, const held& h) const {
  TY_TRY(e_->LockEdit(ctx, id, h.d.Base ? &*h.d.Base : nullptr));
  // A reader draft is bound through the context, so the registry check below would not find it.
  if (h.notesReader) return {};
  bool registered = false;
  {
    const std::lock_guard lock(mu_);
    const auto it = drafts_.find(id);
    registered = it != drafts_.end() && it->second.get() == &h;
  }
  if (registered) return {};
  e_->ReleaseEdit(id);
  return std::unexpected(expiredDraft());
}

// Either hook is enough. Without installed behaviours no entity needs ordered entry.
bool Server::needsOrderedEntry(std::string_view entity) const {
  if (!entry_behavior_) return false;
  const app::EntityOverrides hooks = app::EntityOverridesFor(entry_behavior_(entity));
  return hooks.FieldEntry != nullptr || hooks.SaveDecision != nullptr;
}

std::string Server::heldWire(std::string_view id, const held& h) const {
  json::Writer out;
  wireDraft(out, id, h.d, h.order ? &*h.order : nullptr);
  return std::move(out).Take();
}

}  // namespace tessaly::web
