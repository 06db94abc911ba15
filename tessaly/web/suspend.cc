// F10: parking a form, with its entry position, typed text and open row,
// in its session frame while a child session opens on top of it, and the
// return that closes the child and resumes the parked form where it stood.
#include <nlohmann/json.hpp>
#include <utility>

#include "tessaly/base/json_codec.h"
#include "tessaly/engine/engine.h"
#include "tessaly/web/help.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/server.h"
#include "tessaly/web/sessions.h"

namespace tessaly::web {
namespace {

// A body may be at most 65536 bytes; the cap is handed to decodeBody, which does the reading.
constexpr std::size_t suspendBodyCap = 64 * 1024;
constexpr std::size_t nonceMax = 128;
constexpr int depthMax = 8;

// The optionals let the handler tell a member that was sent from one that was left out. A missing
// serial, for one, selects a different path from a serial of 0, with stricter checks on the form.
struct suspendBody {
  std::optional<std::int64_t> revision{};
  std::optional<std::int64_t> lineRevision{};
  std::optional<std::int64_t> serial{};
  std::string nonce{};
  std::optional<std::string> text{};
  std::optional<bool> edited{};
  sessionView view{};
  std::optional<helpPick> lookup{};
  bool lookupNew = false;
};

// Every decoding error inside the lambda ends up in one result, which is then tested together with
// the required members. Only revision and nonce are required here; whether serial and
// line_revision must be present depends on the held form, so suspendSession decides that.
Result<suspendBody> readSuspendBody(const http::Request& r) {
  Result<suspendBody> read = [&]() -> Result<suspendBody> {
    TY_ASSIGN_OR_RETURN(
        const nlohmann::json body,
        decodeBody(r, {.cap = suspendBodyCap,
                       .members = {"revision", "line_revision", "serial", "nonce", "text", "edited",
                                   "view", "lookup", "lookup_new"},
                       .refuseUnknown = true}));
    if (!body.is_object()) return std::unexpected(Error::New("not an object"));
    suspendBody b;
    TY_TRY(json::ReadMember(body, "revision", b.revision));
    TY_TRY(json::ReadMember(body, "line_revision", b.lineRevision));
    TY_TRY(json::ReadMember(body, "serial", b.serial));
    TY_TRY(json::ReadMember(body, "nonce", b.nonce));
    TY_TRY(json::ReadMember(body, "text", b.text));
    TY_TRY(json::ReadMember(body, "edited", b.edited));
    TY_TRY(json::ReadMember(body, "lookup_new", b.lookupNew));
    if (const nlohmann::json* view = json::Member(body, "view"); view != nullptr) {
      TY_ASSIGN_OR_RETURN(b.view, sessionView::ReadJSON(*view));
    }
    // An explicit null counts as no lookup and never reaches helpPick::Read.
    if (const nlohmann::json* pick = json::Member(body, "lookup");
        pick != nullptr && !pick->is_null()) {
      TY_ASSIGN_OR_RETURN(b.lookup, helpPick::Read(*pick));
    }
    return b;
  }();
  // The test of read comes first because the ones after it dereference it. A nonce must be 1 to
  // 128 bytes long.
  if (!read || !read->revision || read->nonce.empty() || read->nonce.size() > nonceMax) {
    return std::unexpected(badBody(read, "Session coordinates are required."));
  }
  return read;
}

// The owner of a parked entry: the same text resumes it.
std::string parkingOwner(const auth::Principal& p, std::string_view id, bool line) {
  // User "ann" and draft "d7" give "ann/d7" for the form and "ann/d7/line" for its row. Suspend
  // and resume must pass the same flag, or the owner strings differ.
  return p.user_id + "/" + std::string(id) + (line ? "/line" : "");
}

// Whether the state waits on an answer the user must give first, or ended.
bool unsettled(const entry::State& s) {
  // A pending question with neither Decision nor Dialog does not count, so a form waiting on such
  // a one can still be parked.
  return s.Done || (s.Pending && (s.Pending->Decision || s.Pending->Dialog));
}

}  // namespace

// Works in two phases. First it checks the request against the form and obtains the child's draft,
// the checkpoint and the new frame id; an error in any of these returns while h.parked is still
// false. Only then does it mark the form and frame as suspended, publish the child frame and hold
// the child's draft in it.
Result<Reply> Server::suspendSession(const Context& ctx, const auth::Principal& p,
                                     const http::Request& r) const {
  const std::shared_ptr<sessionFrame> frame = boundFrameOf(ctx);
  if (!frame) return std::unexpected(fail(409, "Open a logical session before using F10."));
  TY_ASSIGN_OR_RETURN(suspendBody body, readSuspendBody(r));
  const std::string id(r.PathValue("draft"));
  TY_ASSIGN_OR_RETURN(const heldGuard g, lockedAnyHeld(p, id));
  held& h = *g.h;
  // The draft id comes from the request path, so the form it finds may be tied to a frame other
  // than the one this request is bound to.
  if (h.frame != frame->id)
    return std::unexpected(fail(410, "This form belongs to another session."));
  const bool with_serial = body.serial.has_value();
  // Leaving out the serial says that a saved record is merely being shown. An active entry, row,
  // confirmation or notes contradicts that, as do members that only make sense while typing, and
  // so does a record that is not the frame's current one.
  if (!with_serial &&
      (h.entry || h.line || !h.d.Base || h.confirmation || h.notes || frame->current != id ||
       body.text || body.edited || body.lookup || body.lookupNew)) {
    return std::unexpected(fail(409, "Return to the current record before opening a session."));
  }
  const std::int64_t serial = body.serial.value_or(0);
  // A repeat of the request that parked the form gets the same child scope and opens no second
  // child. It is compared with the stored coordinates, since parking advances h.serial: a request
  // with serial 4 leaves h.serial at 5, yet its repeat still sends 4 and matches suspendSerial.
  // This must therefore run before the comparison with the current serial below.
  if (h.parked.load()) {
    if (body.nonce == h.suspendNonce && *body.revision == h.suspendRevision &&
        serial == h.suspendSerial) {
      json::Writer out;
      out.BeginObject();
      out.Key("scope").String(h.childScope);
      out.EndObject();
      return Reply{std::move(out).Take()};
    }
    return std::unexpected(fail(409, "This form is already parked."));
  }
  // An open row takes precedence over the form around it.
  const entry::State* active = h.line ? &h.line->state : (h.entry ? &*h.entry : nullptr);
  // The client's flag alone is not enough: the active state must itself be waiting on a lookup
  // that permits a new record.
  const bool creating =
      body.lookupNew && active != nullptr && lookupPending(*active) && active->Pending->LookupNew;
  // The new-record path takes its input from the pending lookup, so typed text, a help pick or a
  // Help view sent beside it is refused.
  if (body.lookupNew && (!creating || body.text || body.edited || body.lookup || body.view.Help)) {
    return std::unexpected(fail(409, "Only the active new-record lookup can open this session."));
  }
  // With an open row, both the form and the row must be settled. The new-record lookup skips that
  // test because its pending state is what the child is opened for.
  if (with_serial &&
      (!h.entry || (!creating && (unsettled(*h.entry) || (h.line && unsettled(h.line->state)))))) {
    return std::unexpected(fail(409, "Finish the current question before opening a new session."));
  }
  // The row revision must be sent exactly when a row is open, so a client that is wrong about the
  // row gets a 409 either way.
  if (h.line) {
    if (!body.lineRevision || *body.lineRevision != h.line->state.Draft->Revision) {
      return std::unexpected(fail(409, "The row moved or changed."));
    }
  } else if (body.lineRevision) {
    return std::unexpected(fail(409, "There is no active row."));
  }
  // The revision can be dereferenced because readSuspendBody refuses a body without one.
  if (*body.revision != h.d.Revision || (with_serial && *body.serial != h.serial)) {
    return std::unexpected(fail(409, "The form moved or changed."));
  }
  TY_TRY(checkHeldView(ctx, p, h));
  TY_TRY(validSessionView(h.d.Entity, body.view));
  TY_TRY(checkSessionCards(h, body.view));
  const int depth = frame->depth + 1;
  // A frame at depth 7 can still open a child at depth 8; from depth 8 the child would be at 9 and
  // is refused.
  if (depth > depthMax) {
    return std::unexpected(fail(409, "Return from a session before opening another."));
  }

  childOpening child;
  if (creating) {
    TY_ASSIGN_OR_RETURN(child, newLookupSession(ctx, p, h, *active->Draft, *active));
  } else if (body.lookup) {
    TY_ASSIGN_OR_RETURN(child, helpZoom(ctx, p, h, *body.lookup, body.view.Help));
  } else if (body.view.Help) {
    return std::unexpected(fail(400, "Help selection is required for a Help view."));
  } else {
    // The plain case carries over just the Form part of the view. The child opens on the saved
    // record if there is one, otherwise on the duplicate's source record, otherwise on a new draft
    // of the same entity.
    child.view.Form = body.view.Form;
    if (h.d.Base) {
      TY_ASSIGN_OR_RETURN(child.draft, e_->Load(ctx, p, h.d.Entity, *h.d.Base->ID));
    } else if (h.duplicateSource) {
      TY_ASSIGN_OR_RETURN(child.draft,
                          e_->Load(ctx, p, h.duplicateSource->Entity, *h.duplicateSource->ID));
    } else {
      TY_ASSIGN_OR_RETURN(child.draft, e_->NewDraft(ctx, p, h.d.Entity));
    }
  }

  const app::Session session = heldSession(h, p);
  std::shared_ptr<entry::Checkpoint> checkpoint;
  // Whoever owns the active state makes the checkpoint: the row's editor or the form's runtime.
  // Without a serial the checkpoint stays null, and returnSession loads the record again instead
  // of resuming.
  if (h.line) {
    TY_ASSIGN_OR_RETURN(
        checkpoint,
        h.line->editor->Suspend(engine::WithEntrySession(ctx, session), session, h.line->state,
                                parkingOwner(p, id, true), body.text, body.edited));
  } else if (with_serial) {
    TY_ASSIGN_OR_RETURN(checkpoint,
                        h.runtime->Suspend(engine::WithEntrySession(ctx, session), *h.entry,
                                           parkingOwner(p, id, false), body.text, body.edited));
  }

  auto next = std::make_shared<sessionFrame>();
  TY_ASSIGN_OR_RETURN(next->id, frameID());
  next->user = p.user_id;
  next->environment = frame->environment;
  next->parent = frame->id;
  next->parentDraft = id;
  next->depth = depth;
  next->view = child.view;

  // checkpointLine remembers which side made the checkpoint, so that the return resumes on the
  // same side. The nonce, revision and serial are kept for the repeat check above, and the new
  // serial makes requests that carry the old one stale.
  h.checkpoint = std::move(checkpoint);
  h.checkpointLine = h.line != nullptr;
  h.parked = true;
  h.childScope = next->id;
  h.suspendNonce = body.nonce;
  h.suspendRevision = *body.revision;
  h.suspendSerial = serial;
  ++h.serial;

  // The link is recorded on both the frame and the form, and returnSession verifies both. The view
  // is kept here so that the return can send it back.
  frame->state = frameSuspended;
  frame->child = next->id;
  frame->parkedDraft = id;
  frame->view = std::move(body.view);

  {
    const std::lock_guard lock(mu_);
    frames_[next->id] = next;
  }
  // The name is copied first because the next statement moves the draft away.
  const std::string lookup_entity = child.draft.Entity;
  TY_ASSIGN_OR_RETURN(const heldAnswer held_child,
                      hold(withFrame(ctx, next), p, std::move(child.draft)));
  // A non-empty lookupDraft is what later tells returnSession to turn the child's outcome into an
  // intent for the parked lookup.
  if (creating) {
    next->lookupDraft = held_child.id;
    next->lookupEntity = lookup_entity;
    std::shared_ptr<held> fresh;
    {
      const std::lock_guard lock(mu_);
      // The shared pointer is taken under mu_ and the form is changed under its own mutex, so the
      // two locks are not nested here.
      if (const auto it = drafts_.find(held_child.id); it != drafts_.end()) fresh = it->second;
    }
    if (fresh) {
      const std::lock_guard lock(fresh->mu);
      fresh->runtime = std::move(child.runtime);
      // The order matters: the origin is cloned before d is overwritten, and the state's draft is
      // copied before the state is moved.
      fresh->entryOrigin = record::CloneDraft(fresh->d);
      fresh->d = *child.state->Draft;
      fresh->entry = std::move(child.state);
      fresh->session = session;
    }
  }
  json::Writer out;
  out.BeginObject();
  out.Key("scope").String(next->id);
  out.Key("depth").Int(depth);
  out.EndObject();
  return Reply{std::move(out).Take()};
}

// Locks the parent frame, then the parked form. The resumed state or reloaded draft is built in
// locals and stored only once it has succeeded, so an error before that leaves the form parked and
// the child frame open.
Result<Reply> Server::returnSession(const Context& ctx, const auth::Principal& p,
                                    const http::Request& r) const {
  const std::shared_ptr<sessionFrame> frame = boundFrameOf(ctx);
  if (!frame || frame->parent.empty()) {
    return std::unexpected(fail(409, "This is the primary session."));
  }
  TY_ASSIGN_OR_RETURN(const std::shared_ptr<sessionFrame> parent, frameByID(p, frame->parent));
  const std::lock_guard parent_lock(parent->mu);
  // The child names its parent, and the parent must still name this child.
  if (parent->state != frameSuspended || parent->child != frame->id) {
    return std::unexpected(fail(409, "The owning session changed."));
  }
  TY_ASSIGN_OR_RETURN(const heldGuard g, lockedAnyHeld(p, frame->parentDraft));
  held& h = *g.h;
  // An entry needs a checkpoint to resume from; a record that was merely shown has neither and
  // passes.
  if (!h.parked.load() || h.childScope != frame->id || (h.entry && !h.checkpoint)) {
    return std::unexpected(fail(409, "The owning form is not parked."));
  }
  // An error here ends the return before the parked form is resumed. The drafts it yields are
  // passed to closeFrame at the end.
  TY_ASSIGN_OR_RETURN(const auto drafts, idleFrame(ctx, p, *frame));
  app::Session session = heldSession(h, p);
  if (frame->environment) {
    // The child frame's current business date replaces the parked session's, so the form resumes
    // under it; h.session receives it further down.
    if (const std::shared_ptr<const sessionEnvironment> env = frame->environment->load()) {
      session.BusinessDate = env->BusinessDate;
    }
  }
  TY_TRY(checkHeldView(ctx, p, h));
  std::optional<entry::Intent> intent;
  // An intent exists only for a child opened from a new-record lookup, and its presence selects
  // ResumeStep over Resume below.
  if (!frame->lookupDraft.empty()) {
    TY_ASSIGN_OR_RETURN(intent,
                        lookupResumeIntent(ctx, p, h, *frame, r.Query("without_selection")));
  }
  const Context ectx = engine::WithEntrySession(ctx, session);
  std::optional<entry::State> resumed;
  std::optional<record::Draft> reloaded;
  if (h.entry && h.checkpointLine) {
    if (!h.line) return std::unexpected(fail(409, "The parked row changed."));
    const std::string owner = parkingOwner(p, frame->parentDraft, true);
    TY_ASSIGN_OR_RETURN(
        resumed, intent
                     ? h.line->editor->ResumeStep(ectx, session, h.checkpoint.get(), owner, *intent)
                     : h.line->editor->Resume(ectx, session, h.checkpoint.get(), owner));
  } else if (h.entry) {
    const std::string owner = parkingOwner(p, frame->parentDraft, false);
    TY_ASSIGN_OR_RETURN(resumed,
                        intent ? h.runtime->ResumeStep(ectx, h.checkpoint.get(), owner, *intent)
                               : h.runtime->Resume(ectx, h.checkpoint.get(), owner));
  } else if (h.d.Base) {
    // A record that was merely shown is loaded afresh, in the parent frame's context rather than
    // the child's.
    TY_ASSIGN_OR_RETURN(reloaded, e_->Load(withFrame(ctx, parent), p, h.d.Entity, *h.d.Base->ID));
  }

  if (resumed && h.checkpointLine) {
    h.line->state = *std::move(resumed);
  } else if (resumed) {
    // The draft is copied before the state that owns it is moved.
    h.d = *resumed->Draft;
    h.entry = std::move(resumed);
  } else if (reloaded) {
    h.d = *std::move(reloaded);
  }
  h.session.BusinessDate = session.BusinessDate;
  h.checkpoint.reset();
  h.checkpointLine = false;
  h.parked = false;
  // The serial advances again, so requests made before the return no longer match: a form parked
  // at 4 went to 5 and now stands at 6.
  ++h.serial;

  parent->state = frameOpen;
  parent->child.clear();
  parent->parkedDraft.clear();
  parent->current = frame->parentDraft;
  closeFrame(*frame, drafts);

  json::Writer out;
  out.BeginObject();
  out.Key("scope").String(parent->id);
  out.Key("depth").Int(parent->depth);
  out.Key("view");
  TY_TRY(parent->view.WriteJSON(out));
  out.Key("current").Raw(sessionCurrentWire(frame->parentDraft, h));
  out.EndObject();
  return Reply{std::move(out).Take()};
}

}  // namespace tessaly::web
