// Durable saves of held drafts: the save of an accepted entry runs as an
// invocation of the engine's durable save under an operation id the client
// chooses, so that a lost answer never saves twice and the client can
// always learn whether the save committed; its close holds the saved
// record anew or reopens the entry, and its recovery reads the stored
// completion back.
#include <nlohmann/json.hpp>
#include <utility>

#include "tessaly/base/json_codec.h"
#include "tessaly/engine/engine.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/invocation.h"
#include "tessaly/web/server.h"

namespace tessaly::web {
namespace {

// Counted in bytes, as std::string::size does: 200 pass, 201 are refused.
constexpr std::size_t kMaxOperation = 200;

struct saveBody {
  std::string operation{};
  std::string fingerprint{};
  std::optional<std::int64_t> revision{};
  std::optional<std::int64_t> serial{};
};

Result<saveBody> readSaveBody(const http::Request& r) {
  TY_ASSIGN_OR_RETURN(const nlohmann::json tree,
                      decodeBody(r, {.members = {"operation", "fingerprint", "revision", "serial"},
                                     .refuseUnknown = true}));
  if (!tree.is_object()) return std::unexpected(Error::New("not an object"));
  saveBody body;
  TY_TRY(json::ReadMember(tree, "operation", body.operation));
  TY_TRY(json::ReadMember(tree, "fingerprint", body.fingerprint));
  TY_TRY(json::ReadMember(tree, "revision", body.revision));
  TY_TRY(json::ReadMember(tree, "serial", body.serial));
  return body;
}

// Whether the pending save answers a resent begin of the same save.
bool samePendingSave(const heldCommand& c, const saveBody& body) {
  // Reads revision and serial without a test, so the caller must have refused a body that lacks
  // them, as beginSave does.
  if (!c.isSave() || c.save->Op.ID != body.operation || c.revision != *body.revision ||
      c.serial != *body.serial) {
    return false;
  }
  // A fingerprint missing on either side is no contradiction; two known ones must be equal.
  return body.fingerprint.empty() || c.save->Op.Fingerprint.empty() ||
         body.fingerprint == c.save->Op.Fingerprint;
}

// The field a refused save reopens at, and its message.
std::pair<std::string, std::string> reopenAt(const heldCommand& c,
                                             const std::vector<entry::Field>& fields) {
  if (!c.saveFailure || c.saveFailure->Problems.empty()) {
    return {"", c.execution.Result.Message};
  }
  const engine::Problem& first = c.saveFailure->Problems.front();
  // A problem in a child relation is shown at the entry field that stands for it: one in
  // ORDER_LINES reopens at the first field whose Relation is ORDER_LINES. If no field has that
  // relation, the problem's own Field is used.
  if (!first.Relation.empty()) {
    for (const entry::Field& f : fields) {
      if (f.Relation == first.Relation) return {f.Name, first.Message};
    }
  }
  return {first.Field, first.Message};
}

}  // namespace

Result<Reply> Server::beginSave(const Context& ctx, const auth::Principal& p,
                                const http::Request& r) const {
  const Result<saveBody> body = readSaveBody(r);
  if (!body || body->operation.empty() || body->operation.size() > kMaxOperation ||
      !body->revision || !body->serial) {
    return std::unexpected(badBody(body, "Save operation, revision and sequence are required."));
  }
  const std::string draft_id = r.PathValue("draft");
  TY_ASSIGN_OR_RETURN(heldGuard g, lockedHeld(withSaveLease(ctx, "*"), p, draft_id));
  // A save is already pending, so this may be a resend of it. Its id is copied while the draft is
  // still locked, and the draft is let go before the command is locked, so that this request does
  // not wait for a command while holding the draft.
  if (!g->saving.empty()) {
    const std::string pending = g->saving;
    g.lock.unlock();
    g.h.reset();
    TY_ASSIGN_OR_RETURN(commandGuard c, lockedCommand(ctx, p, pending));
    if (!samePendingSave(*c.c, *body)) {
      return std::unexpected(fail(409, "A different Save is pending for this form."));
    }
    TY_ASSIGN_OR_RETURN(std::string answer, commandWire(ctx, p, *c.c, pending));
    return Reply{std::move(answer)};
  }
  held& h = *g.h;
  // Saves only an accepted entry with no question, dialog or row open, at the revision and serial
  // the client saw. A held serial of 8 against 7 sent gets 409.
  if (!h.entry || !h.entry->Ready || h.entry->Pending || h.line ||
      h.d.Revision != *body->revision || h.serial != *body->serial) {
    return std::unexpected(fail(409, "Finish entry and accept Save first."));
  }
  TY_TRY(checkHeldView(ctx, p, h));
  // A draft with a Base changes an existing record, one without adds a new one; the right asked
  // for follows that.
  const auth::Action action = h.d.Base ? auth::ActionEdit : auth::ActionAdd;
  TY_ASSIGN_OR_RETURN(const bool yes, allowed(ctx, p, action, {.entity = h.d.Entity}));
  if (!yes) return std::unexpected(Error(engine::ErrDenied));
  TY_ASSIGN_OR_RETURN(app::Session session, commandSession(ctx, p));
  // The JSON round trip gives equal drafts equal texts, and so equal
  // fingerprints.
  TY_ASSIGN_OR_RETURN(const std::string held_text, h.d.ToJSON());
  TY_ASSIGN_OR_RETURN(record::Draft frozen, record::Draft::FromJSON(held_text));
  TY_ASSIGN_OR_RETURN(std::string frozen_text, frozen.ToJSON());
  work::Request request;
  request.Op = work::OperationID{.Principal = p.user_id,
                                 .Command = "tessaly.save." + h.d.Entity,
                                 .ID = body->operation,
                                 .Fingerprint = body->fingerprint};
  request.Entity = h.d.Entity;
  request.Record = frozen.Base;
  request.Revision = h.d.Revision;
  request.Args["draft"] = std::move(frozen_text);
  // Computed from the business date as well as the request. A client that sent a fingerprint and
  // now gives different inputs gets 409 before anything is run.
  const std::string fingerprint = work::RequestFingerprint(request, session.BusinessDate);
  if (!body->fingerprint.empty() && body->fingerprint != fingerprint) {
    return std::unexpected(fail(409, "This Save operation belongs to different inputs."));
  }
  request.Op.Fingerprint = fingerprint;
  TY_ASSIGN_OR_RETURN(const std::string id, frameID());
  const std::shared_ptr<heldCommand> c = commandOn(ctx, p, draft_id, h, std::move(session));
  // Locked before registerCommand makes the command known by its id, and held until afterRun has
  // built the answer, so whoever else locks it waits for the run to finish.
  const std::lock_guard command_lock(c->mu);
  c->save = engine::SaveRequest{.Op = request.Op, .Draft = std::move(frozen), .Answers = {}};
  c->request = std::move(request);
  c->saveParent = g.h;
  TY_TRY(registerCommand(p, id, c, commandLimitText, &h));
  return afterRun(ctx, p, id, *c, runCommand(ctx, *c));
}

Result<Reply> Server::closeSave(const Context& ctx, const auth::Principal& p, commandGuard& g,
                                std::string_view id) const {
  heldCommand& c = *g.c;
  held& h = *g.owner->h;
  const std::string& draft_id = c.parent;
  // Members of the answer, encoded, in key order.
  std::map<std::string, std::string> members{{"closed", "true"}};
  if (c.execution.Result.Outcome == "done") {
    // The save committed: whatever the reload gives, the old draft is done
    // with, so it never keeps its lock or its mark.
    e_->ReleaseEdit(draft_id);
    // From here a failure no longer fails the request, since the save has committed: an error of
    // the reload becomes a null saved with a message.
    const Result<heldAnswer> saved = [&]() -> Result<heldAnswer> {
      const std::optional<work::Ref>& nav = c.execution.Result.Navigation;
      if (!nav || !nav->ID) return std::unexpected(Error(engine::ErrState));
      TY_ASSIGN_OR_RETURN(const record::Draft fresh, e_->Load(ctx, p, nav->Entity, *nav->ID));
      TY_ASSIGN_OR_RETURN(shownRecord shown,
                          rebindVirtual(ctx, p, fresh, h.order ? &*h.order : nullptr));
      noteLookupSave(ctx, draft_id, *shown.draft);
      return hold(ctx, p, *std::move(shown.draft), shown.order ? &*shown.order : nullptr);
    }();
    if (saved) {
      members["saved"] = saved->json;
    } else {
      members["saved"] = "null";
      json::Writer message;
      message.String(classify(saved.error()).message);
      members["message"] = std::move(message).Take();
    }
    h.closed = true;
    const std::lock_guard lock(mu_);
    // Compares the pointer too, so that another draft held under this id by now is not removed.
    if (const auto it = drafts_.find(draft_id); it != drafts_.end() && it->second == g.owner->h) {
      drafts_.erase(it);
    }
  } else {
    const auto [field, message] = reopenAt(c, h.runtime->Fields());
    // If Reopen fails, the return comes before saving is cleared and the command removed, so the
    // save stays pending and the held entry is unchanged.
    TY_ASSIGN_OR_RETURN(
        entry::State reopened,
        h.runtime->Reopen(engine::WithEntrySession(ctx, c.session), *h.entry, field, message));
    h.d = *reopened.Draft;
    h.entry = std::move(reopened);
    // A save request built on the state before this close now carries an old serial and gets 409
    // from beginSave.
    ++h.serial;
    members["editing"] = entryWire(draft_id, h);
    if (c.saveFailure) members["problems"] = problemsJSON(c.saveFailure->Problems);
  }
  // Lets beginSave start a new save, as it takes any text here for a pending one. The command is
  // removed last, since c and draft_id are read until then.
  h.saving.clear();
  removeCommand(id);
  json::Writer out;
  out.BeginObject();
  // Raw writes the values as they are, so each must already be JSON text. std::map sorts the keys:
  // a commit whose reload failed gives closed, message, saved.
  for (const auto& [name, encoded] : members) out.Key(name).Raw(encoded);
  out.EndObject();
  return Reply{std::move(out).Take()};
}

Result<Reply> Server::recoverSave(const Context& ctx, const auth::Principal& p,
                                  const http::Request& r) const {
  const std::string entity = r.PathValue("entity");
  // Names the operation by the requesting user and the id from the path. Command stays empty, and
  // the entity goes to RecoverSave as an argument of its own.
  const work::OperationID op{.Principal = p.user_id,
                             .Command = "",
                             .ID = r.PathValue("operation"),
                             .Fingerprint = queryFingerprint(r)};
  return recovered(ctx, p, e_->RecoverSave(ctx, p, entity, op));
}

}  // namespace tessaly::web
