// The routes of logical sessions as a whole: start a primary session,
// report the state of a chain, keep a form's browse view, change the
// working date of a chain and end a primary session; the checks of a
// frame's unfinished work and of a view the shell sends; and the
// server-wide test for pending work and the forgetting of all sessions.
#include <nlohmann/json.hpp>
#include <utility>

#include "tessaly/base/json_codec.h"
#include "tessaly/engine/errors.h"
#include "tessaly/web/help.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/server.h"

namespace tessaly::web {
namespace {

// The most frames of one user that are not closed.
constexpr std::size_t framesPerUser = 128;
// Closed frames stay this long for the shell to find its way back.
constexpr std::chrono::hours closedFrameKept{12};
// The most frames the context route walks to find the active one.
constexpr int chainSteps = 32;
constexpr std::size_t viewBodyCap = 64 * 1024;
constexpr std::size_t dateBodyCap = 1024;

constexpr std::string_view declined = "The application declined this operation.";

// The form in which a frame's endedAt is kept; startSession reads 0 there as not yet ended.
std::int64_t epochNanos(Instant at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// The refusal of a hook's verdict other than Continue.
Status verdictStatus(const app::Verdict& v) {
  // Any other outcome becomes a 403 with the hook's own message, or the general text when that
  // message is empty.
  if (v.Outcome == app::Outcome::Continue) return {};
  return std::unexpected(fail(403, v.Message.empty() ? std::string(declined) : v.Message));
}

}  // namespace

// The lambda joins decoding and parsing into one result, so a failure of either gets the same
// refusal text. Whether the key, form, page and cards exist is left to validSessionView and
// checkSessionCards.
Result<sessionView> readSessionView(const http::Request& r) {
  const Result<sessionView> view = [&]() -> Result<sessionView> {
    TY_ASSIGN_OR_RETURN(
        const nlohmann::json body,
        decodeBody(r, {.cap = viewBodyCap,
                       .members = {"key", "form", "page", "include_deleted", "help", "cards"},
                       .refuseUnknown = true}));
    return sessionView::ReadJSON(body);
  }();
  if (!view) return std::unexpected(badBody(view, "Invalid session view."));
  return view;
}

void Server::sessionRoutes() {
  const auto add = [this](std::string_view pattern, routeHandler m) { routeMethod(pattern, m); };
  add("POST /api/session/start", &Server::startSession);
  add("POST /api/session/date", &Server::changeDate);
  add("GET /api/session/context", &Server::sessionContext);
  add("POST /api/session/suspend/{draft}", &Server::suspendSession);
  add("POST /api/session/return", &Server::returnSession);
  add("POST /api/session/end", &Server::endSession);
  add("POST /api/session/view", &Server::saveSessionView);
}

// Returns the frame's drafts if none has unfinished work, else a 409. The pointers are copied
// under mu_, which is released before any draft is locked, so the two kinds of lock are not nested
// here. endSession hands the same map to closeFrame.
Result<std::map<std::string, std::shared_ptr<held>>> Server::idleFrame(
    const Context& ctx, const auth::Principal& p, const sessionFrame& frame) const {
  std::map<std::string, std::shared_ptr<held>> drafts;
  {
    const std::lock_guard lock(mu_);
    for (const auto& [id, h] : drafts_) {
      if (h->frame == frame.id) drafts.emplace(id, h);
    }
  }
  TY_TRY(settleFrameCommands(ctx, p, frame));
  for (const auto& [id, h] : drafts) {
    const std::lock_guard lock(h->mu);
    // An open entry, an open line or a parked draft each refuses the whole frame. Each draft is
    // unlocked again after its test, so the result describes that moment.
    if (h->entry || h->line || h->parked.load()) {
      return std::unexpected(
          fail(409, "Save or cancel the child edit before closing its session."));
    }
  }
  return drafts;
}

Status Server::validSessionView(std::string_view entity, const sessionView& view) const {
  TY_ASSIGN_OR_RETURN(const dict::Entity* e, knownEntity(entity));
  // An empty key is accepted only if the entity has a record_order; any other key must name a
  // search key or a virtual key.
  bool key = view.Key.empty() && !e->record_order.empty();
  for (const dict::SearchKey& k : e->search_keys) key = key || k.name == view.Key;
  for (const dict::VirtualKey& k : e->virtual_keys) key = key || k.name == view.Key;
  if (!key) return std::unexpected(fail(400, "Unknown session order."));
  for (const dict::Form& f : e->forms) {
    // Pages count from 0: a form with 3 screens accepts 0, 1 and 2. The size is cast to a signed
    // type to match Page.
    if (f.name == view.Form && view.Page >= 0 &&
        view.Page < static_cast<std::int64_t>(f.screens.size())) {
      return {};
    }
  }
  return std::unexpected(fail(400, "Unknown session form or page."));
}

// Checks each selected card against the draft as it stands, so the caller should hold the draft
// from this check until the view is stored, as saveSessionView does.
Status Server::checkSessionCards(const held& h, const sessionView& view) const {
  for (const auto& [relation, index] : view.Cards) {
    const dict::Lines* def = lineDefinition(h.d.Entity, view.Form, relation);
    if (def == nullptr || def->presentation != "tabs") {
      return std::unexpected(fail(400, "Unknown tabbed collection."));
    }
    // Index -1 means a row still being added. It is valid only while the draft's open line belongs
    // to this relation and has index -1 itself.
    const bool new_row =
        index == -1 && h.line && h.line->relation == relation && h.line->index == -1;
    // Stays 0 when the draft has no lines or none for this relation, so every index from 0 up is
    // refused. With 2 rows, 0 and 1 pass and 2 fails.
    std::int64_t rows = 0;
    if (h.d.Lines) {
      if (const auto it = h.d.Lines->find(relation); it != h.d.Lines->end() && it->second) {
        rows = static_cast<std::int64_t>(it->second->size());
      }
    }
    if (!new_row && !(index >= 0 && index < rows)) {
      return std::unexpected(fail(400, "Unknown selected card."));
    }
  }
  return {};
}

// An open entry decides which form is sent. The result is ready JSON, which sessionContext inserts
// unquoted.
std::string Server::sessionCurrentWire(std::string_view id, const held& h) const {
  return h.entry ? entryWire(id, h) : idleWire(id, h);
}

// Takes the drafts that idleFrame returned. They are marked closed under their own locks first, so
// a request that already holds a pointer to one can still see that it ended after it leaves
// drafts_. mu_ is taken only after those locks are released.
void Server::closeFrame(sessionFrame& frame,
                        const std::map<std::string, std::shared_ptr<held>>& drafts) const {
  for (const auto& [id, h] : drafts) {
    const std::lock_guard lock(h->mu);
    h->closed = true;
  }
  const std::lock_guard lock(mu_);
  for (const auto& [id, h] : drafts) {
    e_->ReleaseEdit(id);
    // Comparing the pointer as well as the id keeps a different draft, registered since under the
    // same id, from being erased.
    if (const auto it = drafts_.find(id); it != drafts_.end() && it->second == h) {
      drafts_.erase(it);
    }
  }
  dropFrameCommands(frame.id);
  frame.state = frameClosed;
  // The frame itself stays in frames_. A nonzero endedAt takes it out of the user's open count and
  // lets a later startSession erase it.
  frame.endedAt = epochNanos(clock_->Now());
}

// The frame is registered only after the login hook has agreed and the date is checked, so a
// refused start leaves nothing in frames_.
Result<Reply> Server::startSession(const Context& ctx, const auth::Principal& p,
                                   const http::Request&) const {
  if (boundFrameOf(ctx)) return std::unexpected(fail(409, "A session is already open."));
  auto frame = std::make_shared<sessionFrame>();
  TY_ASSIGN_OR_RETURN(frame->id, frameID());
  frame->user = p.user_id;
  // Without hooks the frame gets no environment: changeDate then refuses it, and commandSession
  // keeps the date it worked out itself.
  if (session_hooks_) {
    TY_ASSIGN_OR_RETURN(const app::Session request, commandSession(ctx, p));
    app::Session session = e_->ApplicationSession(request);
    TY_ASSIGN_OR_RETURN(const app::Verdict verdict, session_hooks_->Login(ctx, session));
    TY_TRY(verdictStatus(verdict));
    // Checked after Login because the environment below is built from the session as it stands
    // after the hook.
    if (session.BusinessDate.Kind() != value::Date || session.BusinessDate.IsNull()) {
      return std::unexpected(fail(500, "A working date is required."));
    }
    frame->environment =
        std::make_shared<environmentCell>(std::make_shared<const sessionEnvironment>(
            sessionEnvironment{session.BusinessDate, session.Company, session.TimeZone}));
  }
  // One pass both purges and counts. A frame closed 13 hours ago is erased, one closed 11 hours
  // ago is kept but not counted. The purge covers all users, the count only this one.
  const std::int64_t cutoff = epochNanos(clock_->Now() - closedFrameKept);
  {
    const std::lock_guard lock(mu_);
    std::size_t open = 0;
    for (auto it = frames_.begin(); it != frames_.end();) {
      const std::int64_t ended = it->second->endedAt.load();
      if (ended != 0 && ended < cutoff) {
        it = frames_.erase(it);
        continue;
      }
      if (ended == 0 && it->second->user == p.user_id) ++open;
      ++it;
    }
    // With 128 frames open, the next start is refused. Count and insertion share one hold of mu_,
    // so two starts at once cannot both take the last place.
    if (open >= framesPerUser) {
      return std::unexpected(
          fail(409, "Too many open sessions. Close sessions before opening another."));
    }
    frames_[frame->id] = frame;
  }
  json::Writer out;
  out.BeginObject();
  out.Key("scope").String(frame->id);
  out.Key("depth").Int(frame->depth);
  out.Key("business_date").String(frame->businessDate());
  out.EndObject();
  return Reply{std::move(out).Take()};
}

// Finds the open frame of the chain, starting from the bound one, then reports its current draft,
// its view and the parents above it.
Result<Reply> Server::sessionContext(const Context& ctx, const auth::Principal& p,
                                     const http::Request&) const {
  std::shared_ptr<sessionFrame> frame = boundFrameOf(ctx);
  if (!frame) return std::unexpected(fail(410, "No session is open."));
  // Keeps the open frame locked until the reply is built, so the current draft and view read below
  // belong together.
  std::unique_lock<std::mutex> active;
  for (int step = 0;; ++step) {
    if (step == chainSteps) {
      return std::unexpected(fail(409, "Session transition is still settling. Try again."));
    }
    // Locks one frame at a time and lets go before looking up the next. The chain can therefore
    // change between steps, and the walk gives up with 409 after looking at 32 frames.
    std::unique_lock lock(frame->mu);
    if (frame->state == frameOpen) {
      active = std::move(lock);
      break;
    }
    // A suspended frame leads down to its child, any other frame that is not open leads up to its
    // parent. A closed primary frame has no parent and ends the walk with 410.
    const std::string next = frame->state == frameSuspended ? frame->child : frame->parent;
    lock.unlock();
    if (next.empty()) return std::unexpected(fail(410, "This session is closed."));
    TY_ASSIGN_OR_RETURN(frame, frameByID(p, next));
  }
  std::string current = "null";
  std::string pending_save;
  if (!frame->current.empty()) {
    // A draft that cannot be locked is no error: current stays null and the shell still gets the
    // rest of the chain.
    if (Result<heldGuard> g = lockedAnyHeld(p, frame->current, "*")) {
      TY_TRY(checkHeldView(ctx, p, *g->h));
      // While a save is pending only its id is reported and current stays null.
      if (!(*g)->saving.empty()) {
        pending_save = (*g)->saving;
      } else {
        current = sessionCurrentWire(frame->current, *g->h);
      }
    }
  }
  struct parentEntry {
    std::string scope, draft, entity;
    sessionView view;
  };
  std::vector<parentEntry> parents;
  // A frame's parent and parked draft never change once it is registered.
  for (std::shared_ptr<sessionFrame> child = frame; !child->parent.empty();) {
    TY_ASSIGN_OR_RETURN(std::shared_ptr<sessionFrame> parent, frameByID(p, child->parent));
    const std::lock_guard lock(parent->mu);
    std::string entity;
    {
      // The guard ends with this block, so the parent's draft is not locked while the permission
      // is checked.
      TY_ASSIGN_OR_RETURN(const heldGuard g, lockedAnyHeld(p, child->parentDraft));
      entity = g->d.Entity;
    }
    TY_ASSIGN_OR_RETURN(const bool may_view,
                        allowed(ctx, p, auth::ActionView, auth::Target{.entity = entity}));
    // One parent the user may not view refuses the whole reply, not just that entry.
    if (!may_view) return std::unexpected(Error(engine::ErrDenied));
    parents.push_back({parent->id, child->parentDraft, entity, parent->view});
    // The frame must stay alive here, since lock releases its mutex at the end of this round;
    // child now owns it.
    child = std::move(parent);
  }
  json::Writer out;
  out.BeginObject();
  out.Key("scope").String(frame->id);
  out.Key("depth").Int(frame->depth);
  out.Key("business_date").String(frame->businessDate());
  out.Key("parents").BeginArray();
  // Parents were collected from the nearest up, so they are written in reverse. With A the
  // primary, B its child and C active, the list is A, B.
  for (auto it = parents.rbegin(); it != parents.rend(); ++it) {
    out.BeginObject();
    out.Key("scope").String(it->scope);
    out.Key("draft").String(it->draft);
    out.Key("entity").String(it->entity);
    out.Key("view");
    TY_TRY(it->view.WriteJSON(out));
    out.EndObject();
  }
  out.EndArray();
  out.Key("current").Raw(current);
  out.Key("view");
  TY_TRY(frame->view.WriteJSON(out));
  out.Key("pending_save").String(pending_save);
  out.EndObject();
  return Reply{std::move(out).Take()};
}

// The body is read before the draft is locked, so the lock is not held during decoding. All checks
// and the store of the view then run under one guard.
Result<Reply> Server::saveSessionView(const Context& ctx, const auth::Principal& p,
                                      const http::Request& r) const {
  const std::shared_ptr<sessionFrame> frame = boundFrameOf(ctx);
  if (!frame || frame->current.empty()) {
    return std::unexpected(fail(409, "No current session form."));
  }
  TY_ASSIGN_OR_RETURN(sessionView view, readSessionView(r));
  if (view.Help) return std::unexpected(fail(400, "Help views are owned by a suspended lookup."));
  TY_ASSIGN_OR_RETURN(const heldGuard g, lockedHeld(ctx, p, frame->current));
  TY_TRY(checkHeldView(ctx, p, *g.h));
  TY_TRY(validSessionView(g->d.Entity, view));
  TY_TRY(checkSessionCards(*g.h, view));
  frame->view = std::move(view);
  return Reply{R"({"saved":true})"};
}

Result<Reply> Server::changeDate(const Context& ctx, const auth::Principal& p,
                                 const http::Request& r) const {
  const std::shared_ptr<sessionFrame> frame = boundFrameOf(ctx);
  // startSession sets an environment only when hooks exist, which is why session_hooks_ is used
  // below without a test.
  if (!frame || !frame->environment) {
    return std::unexpected(fail(409, "Open a session before changing the working date."));
  }
  // The returned drafts are not needed; the call is made for its refusal, so the date does not
  // change under an unfinished edit.
  TY_TRY(idleFrame(ctx, p, *frame));
  std::string text;
  const Status read = [&]() -> Status {
    TY_ASSIGN_OR_RETURN(const nlohmann::json body,
                        decodeBody(r, {.cap = dateBodyCap, .members = {"date"}}));
    if (!body.is_object()) return std::unexpected(Error::New("not an object"));
    return json::ReadMember(body, "date", text);
  }();
  if (!read) return std::unexpected(badBody(read, "Enter a working date."));
  const Result<value::Value> date = value::ParseDate(text);
  if (!date) return std::unexpected(fail(422, "Enter a complete, valid calendar date."));
  TY_ASSIGN_OR_RETURN(const app::Session request, commandSession(ctx, p));
  TY_ASSIGN_OR_RETURN(const app::Verdict verdict,
                      session_hooks_->ChangeDate(ctx, e_->ApplicationSession(request), *date));
  TY_TRY(verdictStatus(verdict));
  // Copies the environment, changes the date and swaps in a new object, so a request that loaded
  // the old one keeps a consistent snapshot. Company and time zone carry over. This comes after
  // the verdict, so a refusal leaves the old date in force.
  sessionEnvironment next = *frame->environment->load();
  next.BusinessDate = *date;
  frame->environment->store(std::make_shared<const sessionEnvironment>(std::move(next)));
  json::Writer out;
  out.BeginObject();
  out.Key("business_date").String(date->String());
  out.EndObject();
  return Reply{std::move(out).Take()};
}

// Only a frame without a parent can end here. The order matters: a failed idle check or Logout
// returns before closeFrame, leaving the session open for another try.
Result<Reply> Server::endSession(const Context& ctx, const auth::Principal& p,
                                 const http::Request&) const {
  const std::shared_ptr<sessionFrame> frame = boundFrameOf(ctx);
  if (!frame || !frame->parent.empty()) {
    return std::unexpected(fail(409, "Return to the primary session before Exit."));
  }
  TY_ASSIGN_OR_RETURN(const auto drafts, idleFrame(ctx, p, *frame));
  if (session_hooks_) {
    TY_ASSIGN_OR_RETURN(const app::Session request, commandSession(ctx, p));
    TY_TRY(session_hooks_->Logout(ctx, e_->ApplicationSession(request)));
  }
  closeFrame(*frame, drafts);
  return Reply{R"({"closed":true})"};
}

bool Server::PendingWork() const {
  const Instant now = clock_->Now();
  const std::lock_guard lock(mu_);
  for (const auto& [id, h] : drafts_) {
    if (h->closed) continue;
    // A parked draft counts whatever its age. An entry, line or save counts only until the draft
    // has gone unused for longer than draftIdle.
    if (h->parked.load()) return true;
    if (now - h->used <= draftIdle && (h->entry || h->line || !h->saving.empty())) return true;
  }
  return pendingCommands(now);
}

void Server::ClearSessions() const {
  {
    const std::lock_guard lock(mu_);
    frames_.clear();
    // Edits are released before the map is emptied, because the ids come from it. Report prompts
    // and search readers are cleared after mu_ is let go.
    for (const auto& [id, h] : drafts_) e_->ReleaseEdit(id);
    drafts_.clear();
    clearCommands();
  }
  clearReportPrompts();
  clearSearchReaders();
}

}  // namespace tessaly::web
