// The registry of held commands: registering and locking an invocation,
// running it and stepping its question, its routes, and the command,
// result and failure JSON that every kind of invocation answers with.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "tessaly/base/json_codec.h"
#include "tessaly/engine/engine.h"
#include "tessaly/record/conflict.h"
#include "tessaly/store/capabilities.h"
#include "tessaly/store/unwritten.h"
#include "tessaly/web/entry.h"
#include "tessaly/web/help.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/invocation.h"
#include "tessaly/web/server.h"

namespace tessaly::web {
namespace {

// The cap readStep puts on a step body, 64 times 1024.
constexpr std::size_t kStepBody = 65536;

// lockedCommand gives this one answer for an unknown id, an id of another user and an invocation
// idle too long, so the reply does not tell which of them it was.
Error expiredCommand() { return fail(410, "This command session expired."); }
// Answered when the owning draft no longer matches what the invocation was pinned to at its begin.
Error movedOwner() { return fail(409, "The owning form moved or changed."); }
// Both dialog routes answer this while no question is mounted; they would otherwise dereference an
// empty interaction.
Error noDialog() { return fail(409, "No command dialog is open."); }

// Returns an encoded JSON value, quotes included. The failure body and the member map of
// commandWire hold encoded text, so plain text must pass through here before it goes in.
std::string jsonText(std::string_view text) {
  std::string out;
  json::AppendQuoted(out, text);
  return out;
}

// {"entity", "id"} of a reference.
void writeRef(json::Writer& out, const work::Ref& ref) {
  out.BeginObject();
  out.Key("entity").String(ref.Entity);
  out.Key("id");
  // The key is already written, so a value has to follow: a reference without an ID gets an
  // explicit null.
  if (ref.ID) {
    texts(out, *ref.ID);
  } else {
    out.Null();
  }
  out.EndObject();
}

// The entry request of a step or selection body; unknown members refused.
Result<entryRequest> readStep(const http::Request& r) {
  // A member outside this list fails the whole body, which stepCommand reports as a 400: a step
  // with "bogus":1 never reaches the invocation.
  TY_ASSIGN_OR_RETURN(
      const nlohmann::json body,
      decodeBody(r, {.cap = kStepBody,
                     .members = {"name", "args", "dialog", "action", "revision", "serial", "text",
                                 "edited", "field", "page", "answer"},
                     .refuseUnknown = true}));
  return entryRequest::Read(body);
}

}  // namespace

// The serial sent back is the one a retry must name. A first run that fails before settleRun
// leaves the sequence at 0, so the client retries with serial 0; a failure after the count went up
// reports the higher number.
Error commandFailure(const Error& err, std::string_view id, const heldCommand& c) {
  failure f = classify(err);
  f.body["invocation"] = jsonText(id);
  f.body["serial"] = std::to_string(c.sequence);
  // Ended by the stop, a command has written nothing: a plain refusal.
  if (f.status >= 500 && !err.Is(ErrCanceled) && !c.isLocate() && !c.isPostDisplay()) {
    // The text is held twice, as the message and as the encoded error member, so both are replaced
    // together.
    f.message = commandRetryText;
    f.body["error"] = jsonText(f.message);
  }
  return MakeError(std::move(f));
}

std::string queryFingerprint(const http::Request& r) {
  const queryValues query = firstValues(r.raw_query);
  const auto it = query.find("fingerprint");
  return it == query.end() ? std::string() : it->second;
}

// Turns a looked-up result into a completed answer. The body has no invocation id and no serial,
// only the outcome, filtered by the same view checks as the result of a live run. The result is
// already JSON and is joined in as it stands.
Result<Reply> Server::recovered(const Context& ctx, const auth::Principal& p,
                                const Result<work::Result>& stored) const {
  if (!stored) return std::unexpected(stored.error());
  TY_ASSIGN_OR_RETURN(const std::string result, commandResultWire(ctx, p, *stored));
  return Reply{R"({"complete":true,"result":)" + result + "}"};
}

// The revision and serial copied from the draft are what lockedCommand compares on each later
// request, so the caller must keep the draft unchanged from here until the invocation is
// registered. The new invocation starts incomplete at sequence 0, and `used` is set only by
// registerCommand.
std::shared_ptr<heldCommand> commandOn(const Context& ctx, const auth::Principal& p,
                                       std::string parent, const held& h, app::Session session) {
  auto c = std::make_shared<heldCommand>();
  c->frame = frameScope(ctx);
  c->parent = std::move(parent);
  c->user = p.user_id;
  c->revision = h.d.Revision;
  c->serial = h.serial;
  c->session = std::move(session);
  return c;
}

// The sweep, the count, the duplicate check and the insertion share one hold of the Server's mu.
// Split up, two begins could both count 49 and both be let in. Any refusal returns before the
// draft is marked or the registry gains the entry.
Status Server::registerCommand(const auth::Principal& p, const std::string& id,
                               const std::shared_ptr<heldCommand>& c, std::string limit, held* mark,
                               std::string_view taken) const {
  const Instant now = clock_->Now();
  const std::lock_guard lock(mu_);
  // Swept first, so that expired invocations do not use up the user's limit.
  expireIdleCommands(now);
  // Completed invocations count too until they are closed or swept.
  const auto mine = static_cast<std::size_t>(std::ranges::count_if(
      commands_, [&](const auto& entry) { return entry.second->user == p.user_id; }));
  // A client-chosen id looked up before its begin: checked again here, so
  // that two begins with one id never both run.
  if (!taken.empty() && commands_.contains(id)) {
    return std::unexpected(fail(409, std::string(taken)));
  }
  // With 49 held the new one becomes the 50th and is accepted; with 50 held it is refused. The
  // duplicate check comes earlier, so a repeated id gets its 409 even at the limit.
  if (mine >= commandsPerUser) return std::unexpected(fail(429, std::move(limit)));
  c->used = now;
  // Marked only once nothing can refuse the begin any more. lockedCommand later demands that this
  // mark still equals the id of the save.
  if (mark != nullptr) mark->saving = id;
  commands_[id] = c;
  return {};
}

// The common ending of a run or step: a failure goes out with the invocation's id and serial, a
// success as the full current state. An empty Status therefore just reports the state as it is.
Result<Reply> Server::afterRun(const Context& ctx, const auth::Principal& p, std::string_view id,
                               const heldCommand& c, const Status& run) const {
  if (!run) return std::unexpected(commandFailure(run.error(), id, c));
  TY_ASSIGN_OR_RETURN(std::string body, commandWire(ctx, p, c, id));
  return Reply{std::move(body)};
}

// Drops only the registry's reference. A request that still holds a commandGuard keeps the object
// alive, and with it the mutex its lock must release, so closing from inside a guard works. An id
// that is already gone is ignored.
void Server::removeCommand(std::string_view id) const {
  const std::lock_guard lock(mu_);
  if (const auto it = commands_.find(id); it != commands_.end()) commands_.erase(it);
}

// Leaves `used` alone, so asking does not prolong the invocation. Exactly 12 hours idle still
// counts as live, in step with the comparison in lockedCommand.
bool Server::liveCommand(std::string_view id) const {
  const std::lock_guard lock(mu_);
  const auto it = commands_.find(id);
  return it != commands_.end() && clock_->Now() - it->second->used <= commandIdle;
}

// Unlike liveCommand, this is also true for an invocation past its idle limit that no sweep has
// removed yet.
bool Server::commandRegistered(std::string_view id) const {
  const std::lock_guard lock(mu_);
  return commands_.contains(id);
}

// The entry to every route on an existing invocation: it finds the id, locks the invocation and
// then its owning draft, and checks again that the draft is unchanged and that the user may still
// act. Session, place and permission are checked on each request, not just at the begin.
Result<commandGuard> Server::lockedCommand(const Context& ctx, const auth::Principal& p,
                                           std::string_view id) const {
  std::shared_ptr<heldCommand> c;
  {
    // Held only for the lookup. The Server's mu comes last in the lock order, so it must be
    // released before the invocation's mu is taken; the copied shared_ptr keeps the invocation
    // alive if another request removes it in between.
    const std::lock_guard lock(mu_);
    const auto it = commands_.find(id);
    const Instant now = clock_->Now();
    if (it == commands_.end() || it->second->user != p.user_id ||
        now - it->second->used > commandIdle) {
      return std::unexpected(expiredCommand());
    }
    // Any found request restarts the idle time, a plain read included, even if a later check
    // refuses it.
    it->second->used = now;
    c = it->second;
  }
  commandGuard g{c, std::unique_lock(c->mu), std::nullopt};
  // An About run has no record behind it, so the session and the user are all there is to check,
  // and the guard goes back without an owner.
  if (c->isAbout()) {
    if (frameScope(ctx) != c->frame) {
      return std::unexpected(fail(410, "This application information belongs to another session."));
    }
    // The roles come from this request rather than from the begin, so a change of roles takes
    // effect on the next run.
    c->session.Principal = auth::Principal{p.user_id, p.roles};
    return g;
  }
  if (!c->parent.empty()) {
    // A save locks its draft with a context that carries its own id, the id the draft's saving
    // mark is compared with below.
    const Context lease = c->isSave() ? withSaveLease(ctx, std::string(id)) : ctx;
    TY_ASSIGN_OR_RETURN(heldGuard owner, lockedHeld(lease, p, c->parent));
    g.owner = std::move(owner);
  } else {
    // Without a parent draft to check against, the run is tied to the logical session it began in.
    if (frameScope(ctx) != c->frame) {
      return std::unexpected(fail(410, "This form action belongs to another session."));
    }
    // The checks below need an owner to look at. A post-display run may have kept one; otherwise a
    // bare one is made that knows only the entity.
    std::shared_ptr<held> stand_in = c->isPostDisplay() ? c->displayParent : nullptr;
    if (!stand_in) {
      stand_in = std::make_shared<held>();
      stand_in->d.Entity = c->request.Entity;
    }
    std::unique_lock lock(stand_in->mu);
    // Moving the pointer does not move the held draft, so the lock taken above still refers to the
    // right mutex.
    g.owner = heldGuard{std::move(stand_in), std::move(lock)};
  }
  const held& owner = *g.owner->h;
  // Post-display runs are accepted in any place. The other kinds need a draft without `line`, and
  // all of them but a save also need one without `entry`.
  const bool placed = c->isPostDisplay() || (!owner.line && (c->isSave() || !owner.entry));
  // Any difference means the draft has moved on since the begin: begun at serial 4, the invocation
  // is refused once the draft stands at 5. A save must also still be the one its draft is marked
  // with.
  if (!placed || owner.d.Revision != c->revision || owner.serial != c->serial ||
      (c->isSave() && owner.saving != id)) {
    return std::unexpected(movedOwner());
  }
  TY_TRY(checkHeldView(ctx, p, owner));
  auth::Action action = auth::ActionCommand;
  auth::Target target{.entity = c->request.Entity, .field = {}, .command = {}};
  // Locate and post-display runs need only the right to view. A save needs the edit right when its
  // frozen draft has a base and the add right when it has none. A named command is checked under
  // its own name.
  if (c->isLocate() || c->isPostDisplay()) {
    action = auth::ActionView;
  } else if (c->isSave()) {
    action = c->save->Draft && c->save->Draft->Base ? auth::ActionEdit : auth::ActionAdd;
  } else {
    target.command = c->request.Op.Command;
  }
  TY_ASSIGN_OR_RETURN(const bool yes, allowed(ctx, p, action, target));
  if (!yes) return std::unexpected(Error(engine::ErrDenied));
  c->session.Principal = auth::Principal{p.user_id, p.roles};
  return g;
}

// Runs the command from its start with the answers collected so far. An error return before
// settleRun leaves the invocation incomplete with its serial unchanged, ready for a retry; an
// outcome, good or bad, goes through settleRun and is counted.
Status Server::runCommand(const Context& ctx, heldCommand& c) const {
  const Context session_ctx = engine::WithEntrySession(ctx, c.session);
  // A finished invocation never runs again, so a repeated call cannot do the work twice.
  if (c.complete) return {};
  if (c.isAbout()) return runAppInfo(session_ctx, c);
  if (c.isPostDisplay()) return runPostDisplay(session_ctx, c);
  if (c.isLocate()) return runLocator(session_ctx, c);
  const Context run = store::WithEditOwner(session_ctx, c.parent);
  Result<engine::CommandExecution> got = [&]() -> Result<engine::CommandExecution> {
    if (!c.isSave()) return e_->Command(run, c.session, c.request);
    // A copy, so that the frozen save keeps its identity and draft across runs while each run gets
    // the latest answers.
    engine::SaveRequest req = *c.save;
    req.Answers = c.request.Answers;
    return e_->SaveSession(run, c.session, req);
  }();
  if (!got) got = std::unexpected(applicationRefusal(std::move(got).error()));
  // Taken out before the branches below, which would otherwise turn a stopped save into an
  // outcome.
  if (!got && got.error().Is(ErrCanceled)) return std::unexpected(got.error());
  if (!got && !c.isSave() && got.error().As<store::NotWritten>() != nullptr) {
    // A command whose work failed and left every record as it was has
    // that failure for its outcome: there is nothing to confirm or retry.
    failure mapped = classify(got.error());
    // A failure below 500 is a refusal and goes back as an error, so the invocation stays
    // incomplete.
    if (mapped.status < 500) return std::unexpected(MakeError(std::move(mapped)));
    engine::CommandExecution failed;
    // This execution has no Decision, so settleRun completes the invocation with it.
    failed.Result.Outcome = "failed";
    failed.Result.Message = mapped.message + " Nothing was changed.";
    got = std::move(failed);
  }
  if (!got && c.isSave()) {
    const Error& err = got.error();
    failure mapped = classify(err);
    // Classified once, so that an unexpected error is logged once. A save
    // that failed without writing anything has that failure for its
    // outcome, and its form reopens with what the user entered.
    if (mapped.status >= 500 && err.As<store::NotWritten>() == nullptr) {
      // Nothing here shows that the save left the records alone, so the invocation stays open for
      // a retry of the same operation.
      return std::unexpected(MakeError(std::move(mapped)));
    }
    if (mapped.status >= 500) {
      mapped.message += " Nothing was saved; correct the entry and save again.";
    }
    // `err` refers into `got`, so everything needed from it must be read before `got` is assigned
    // again below.
    if (const engine::Invalid* invalid = err.As<engine::Invalid>()) c.saveFailure = *invalid;
    engine::CommandExecution refused;
    // The first match wins: a server failure is "failed" whatever else the error carries, and a
    // refusal that is neither denied nor a conflict falls through to "invalid".
    refused.Result.Outcome = mapped.status >= 500                    ? "failed"
                             : err.Is(engine::ErrDenied)               ? "denied"
                             : err.As<record::Conflict>() != nullptr ? "conflict"
                                                                     : "invalid";
    refused.Result.Message = std::move(mapped.message);
    got = std::move(refused);
  }
  // What is left is a named command whose error does not say that nothing was written; its outcome
  // stays open.
  if (!got) return std::unexpected(got.error());
  return settleRun(session_ctx, c, *std::move(got));
}

// Stores the result of a run and either completes the invocation or mounts the question it stopped
// on. The earlier execution is moved out first, because mounting compares the new question with
// the one asked before.
Status Server::settleRun(const Context& ctx, heldCommand& c, engine::CommandExecution next) const {
  engine::CommandExecution previous = std::move(c.execution);
  c.execution = std::move(next);
  // Counted before the question is mounted, so that the question carries the new serial and steps
  // made for the earlier state are refused.
  ++c.sequence;
  c.interaction.reset();
  if (!c.execution.Decision) {
    c.complete = true;
    c.completed = clock_->Now();
    return {};
  }
  // An answer left over from the question before must not be taken for an answer to this one.
  c.answer.reset();
  heldCommand* self = &c;
  // The callbacks keep a bare pointer to the invocation, which owns the question they belong to.
  // The session is fetched through a function, so each use sees the principal lockedCommand set
  // last.
  questionOwner owner{.session = [self] { return self->session; },
                      .answers = c.request.Answers,
                      .serial = c.sequence,
                      .onAnswer = [self](work::Answer a) { self->answer = std::move(a); }};
  // If mounting fails, the sequence has already gone up and no question is mounted, so a retry
  // naming the new serial runs the command again.
  TY_ASSIGN_OR_RETURN(c.interaction, mountQuestion(ctx, std::move(owner), c.execution, previous));
  return {};
}

// Needs a mounted question; callers check for one first. A step that does not answer it, such as
// moving inside a dialog, leaves it open and runs nothing.
Status Server::advanceCommand(const Context& ctx, heldCommand& c, const entry::Intent& in) const {
  TY_ASSIGN_OR_RETURN(const bool answered,
                      answerQuestion(ctx, c.session, *c.interaction, in, c.sequence, c.answer,
                                     c.execution, c.request.Answers));
  if (!answered) return {};
  // Dropped before the run: should the run then fail, no question is in the way and stepCommand
  // accepts a retry.
  c.interaction.reset();
  return runCommand(ctx, c);
}

// References whose entity the user may not view are left out without a notice, while an error in a
// view check fails the whole result.
Result<std::string> Server::commandResultWire(const Context& ctx, const auth::Principal& p,
                                              const work::Result& r) const {
  const auto viewable = [&](const work::Ref& ref) {
    return e_->CanViewReference(ctx, p, ref.Entity);
  };
  json::Writer out;
  out.BeginObject();
  // A command that names no outcome is reported as "done".
  out.Key("outcome").String(r.Outcome.empty() ? "done" : r.Outcome);
  out.Key("message").String(r.Message);
  out.Key("navigation");
  bool shown = false;
  if (r.Navigation) {
    TY_ASSIGN_OR_RETURN(shown, viewable(*r.Navigation));
  }
  // A hidden target and no target both come out as null.
  if (shown) {
    writeRef(out, *r.Navigation);
  } else {
    out.Null();
  }
  out.Key("data");
  if (r.Data.empty()) {
    out.Null();
  } else {
    out.BeginObject();
    for (const auto& [name, text] : r.Data) out.Key(name).String(text);
    out.EndObject();
  }
  out.Key("created").BeginArray();
  for (const work::Ref& ref : r.Created) {
    TY_ASSIGN_OR_RETURN(const bool yes, viewable(ref));
    if (yes) writeRef(out, ref);
  }
  out.EndArray();
  out.Key("replacements").BeginArray();
  for (const work::ReplacementResult& replaced : r.Replacements) {
    TY_ASSIGN_OR_RETURN(const bool original, viewable(replaced.Original));
    TY_ASSIGN_OR_RETURN(const bool replacement, viewable(replaced.Replacement));
    // A pair is shown whole or not at all; one viewable half is not enough.
    if (!original || !replacement) continue;
    out.BeginObject();
    out.Key("original");
    writeRef(out, replaced.Original);
    out.Key("replacement");
    writeRef(out, replaced.Replacement);
    out.EndObject();
  }
  out.EndArray();
  out.EndObject();
  return std::move(out).Take();
}

// Describes the invocation as it stands, for every kind. Each value in the map must already be
// encoded JSON, since it is written out raw; the sorted map fixes the key order whatever order the
// branches below fill it in.
Result<std::string> Server::commandWire(const Context& ctx, const auth::Principal& p,
                                        const heldCommand& c, std::string_view id) const {
  // Encoded members, written in key order.
  std::map<std::string, std::string> members;
  members["invocation"] = jsonText(id);
  members["serial"] = std::to_string(c.sequence);
  members["complete"] = c.complete ? "true" : "false";
  if (c.isNamed() || c.isSave()) {
    members["fingerprint"] = jsonText(work::RequestFingerprint(c.request, c.session.BusinessDate));
  }
  if (c.isAbout()) members["app_info"] = "true";
  if (c.isLocate()) {
    members["locator"] = "true";
    members["key"] = jsonText(c.locateKey);
    json::Writer source;
    texts(source, c.locateSource);
    members["source"] = std::move(source).Take();
  }
  if (c.isPostDisplay()) {
    members["post_display"] = "true";
    members["display_changed"] = c.displayChanged ? "true" : "false";
  }
  if (c.isSave()) {
    json::Writer save;
    save.BeginObject();
    save.Key("operation").String(c.save->Op.ID);
    save.Key("entity").String(c.request.Entity);
    save.Key("draft").String(c.parent);
    save.Key("id");
    // A record being added may have no ID yet, which is sent as null.
    if (c.request.Record && c.request.Record->ID) {
      texts(save, *c.request.Record->ID);
    } else {
      save.Null();
    }
    save.EndObject();
    members["save"] = std::move(save).Take();
  }
  // Present only while a question waits, so a client can tell from these members whether something
  // is left to answer.
  if (c.interaction) {
    members["draft"] = heldWire(id, *c.interaction);
    json::Writer entry;
    writeHeldEntry(entry, *c.interaction);
    members["entry"] = std::move(entry).Take();
  }
  if (c.complete) {
    Result<std::string> result = commandResultWire(ctx, p, c.execution.Result);
    // Wrapped here because afterRun passes an error of this function on as it is, and the client
    // still needs the invocation's id and serial.
    if (!result) return std::unexpected(commandFailure(result.error(), id, c));
    members["result"] = *std::move(result);
  }
  json::Writer out;
  out.BeginObject();
  for (const auto& [name, encoded] : members) out.Key(name).Raw(encoded);
  out.EndObject();
  return std::move(out).Take();
}

// Runs nothing, yet passes the same checks as a step and restarts the idle time.
Result<Reply> Server::currentCommand(const Context& ctx, const auth::Principal& p,
                                     const http::Request& r) const {
  const std::string id = r.PathValue("invocation");
  TY_ASSIGN_OR_RETURN(commandGuard g, lockedCommand(ctx, p, id));
  TY_ASSIGN_OR_RETURN(std::string body, commandWire(ctx, p, *g.c, id));
  return Reply{std::move(body)};
}

// The body is read before any lock is taken. The order of the checks matters: completion first,
// then the serial, then a retry or a step of the mounted question.
Result<Reply> Server::stepCommand(const Context& ctx, const auth::Principal& p,
                                  const http::Request& r) const {
  const Result<entryRequest> req = readStep(r);
  if (!req) return std::unexpected(badBody(req, "Invalid command intent."));
  const std::string id = r.PathValue("invocation");
  TY_ASSIGN_OR_RETURN(commandGuard g, lockedCommand(ctx, p, id));
  heldCommand& c = *g.c;
  // A finished invocation answers with its result whatever the step says, so a client that missed
  // the reply can send the step again.
  if (c.complete) return afterRun(ctx, p, id, c, {});
  // A missing serial is refused like an old one. After the first run the sequence is 1, so a step
  // naming 0 was made for an earlier state.
  if (!req->serial || *req->serial != c.sequence) {
    return std::unexpected(fail(409, "The command interaction changed."));
  }
  // A retry is taken only with no question mounted; an open question has to be answered instead.
  if (req->action == "retry" && !c.interaction) return afterRun(ctx, p, id, c, runCommand(ctx, c));
  // The step must also name the revision of the mounted question. A retry with a matching revision
  // gets this far and fails in kind(), as it is no entry action.
  if (c.interaction && req->revision && *req->revision == c.interaction->d.Revision) {
    TY_ASSIGN_OR_RETURN(const entry::IntentKind kind, req->kind());
    TY_ASSIGN_OR_RETURN(const entry::Intent in,
                        req->intent(kind, *req->revision, *c.interaction->entry));
    return afterRun(ctx, p, id, c, advanceCommand(ctx, c, in));
  }
  return std::unexpected(fail(409, "Use the current command interaction."));
}

// An incomplete invocation cannot be closed, so a run with an unconfirmed outcome stays available
// for its retry. A save goes to closeSave with the guard still holding both locks.
Result<Reply> Server::closeCommand(const Context& ctx, const auth::Principal& p,
                                   const http::Request& r) const {
  const std::string id = r.PathValue("invocation");
  TY_ASSIGN_OR_RETURN(commandGuard g, lockedCommand(ctx, p, id));
  if (!g->complete) return std::unexpected(fail(409, "Finish the command before closing it."));
  if (g->isSave()) return closeSave(ctx, p, g, id);
  removeCommand(id);
  return Reply{R"({"closed":true})"};
}

Result<Reply> Server::commandDialogHelp(const Context& ctx, const auth::Principal& p,
                                        const http::Request& r) const {
  const std::string id = r.PathValue("invocation");
  TY_ASSIGN_OR_RETURN(commandGuard g, lockedCommand(ctx, p, id));
  if (!g->interaction) return std::unexpected(noDialog());
  TY_ASSIGN_OR_RETURN(const jsonObject page, temporaryDialogHelp(ctx, p, r, *g->interaction));
  return Reply{page.JSON()};
}

// The choice becomes an entry intent and takes the same path as a step, so it raises the serial
// and can set off another run if it answers the question.
Result<Reply> Server::commandDialogSelect(const Context& ctx, const auth::Principal& p,
                                          const http::Request& r) const {
  const std::string id = r.PathValue("invocation");
  TY_ASSIGN_OR_RETURN(commandGuard g, lockedCommand(ctx, p, id));
  if (!g->interaction) return std::unexpected(noDialog());
  TY_ASSIGN_OR_RETURN(const entry::Intent in, temporaryDialogSelection(ctx, p, r, *g->interaction));
  return afterRun(ctx, p, id, *g.c, advanceCommand(ctx, *g.c, in));
}

void Server::commandRoutes() {
  // The name in braces must match what the handlers read with PathValue.
  const auto add = [this](std::string_view pattern, routeHandler m) { routeMethod(pattern, m); };
  add("GET /api/command/{invocation}", &Server::currentCommand);
  add("POST /api/command/{invocation}", &Server::stepCommand);
  add("POST /api/command/{invocation}/close", &Server::closeCommand);
  add("GET /api/command/{invocation}/dialog/help", &Server::commandDialogHelp);
  add("POST /api/command/{invocation}/dialog/select", &Server::commandDialogSelect);
  add("POST /api/saves/{draft}", &Server::beginSave);
  add("GET /api/saved/{entity}/{operation}", &Server::recoverSave);
  add("GET /api/commands/{draft}", &Server::availableCommands);
  add("POST /api/commands/{draft}", &Server::beginCommand);
  add("GET /api/operation/{command}/{operation}", &Server::recoverCommand);
  add("POST /api/app-info", &Server::beginAppInfo);
  // The callback runs on a record and on a file without one.
  for (const bool file : {false, true}) {
    // Each lambda copies `file`, because it is called long after the loop variable is gone.
    route(file ? "POST /api/locate-file/{entity}" : "POST /api/locate/{draft}",
          api([this, file](const Context& ctx, const auth::Principal& p, http::Request& r) {
            return beginLocator(ctx, p, r, file);
          }));
    route(file ? "POST /api/display-file/{entity}" : "POST /api/display/{draft}",
          api([this, file](const Context& ctx, const auth::Principal& p, http::Request& r) {
            return beginPostDisplay(ctx, p, r, file);
          }));
  }
}

}  // namespace tessaly::web
