// Post-display runs: the entity's callback told of each new display of one
// of its forms, which may answer with a message, ask a question or change
// the displayed draft's working memory. The client names the run with an
// event id, so that a begin whose answer was lost is read back instead of
// run twice.
#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "tessaly/base/json_codec.h"
#include "tessaly/engine/engine.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/invocation.h"
#include "tessaly/web/server.h"

namespace tessaly::web {
namespace {

// Takes one display of a form from request to hook and back. beginPostDisplay checks the body,
// answers a repeated event id from the run already registered, and otherwise checks the
// coordinates against the live held draft, fills a command and registers it. runPostDisplay calls
// the hook on a copy of the draft and carries changed memory back into the held draft. The repeat
// check must come before the live check, because a run may have moved its own draft on.
constexpr callbackKind kDisplay{
    .panic = "application post-display panic: ",
    .failed =
        "The application's post-display callback failed. Review its result before displaying the "
        "form again.",
    .scope = "post_display",
    .revision = true};

// Why a form is displayed while no field entry runs on it.
constexpr std::array<std::string_view, 8> kIdleModes = {"FIRST", "LAST",    "NEXT", "PREVIOUS",
                                                        "IDLE",  "RESTORE", "FORM", "POST SEARCH"};

// Revision and serial are optional so that a missing one differs from zero: a draft display must
// send a revision, a file display neither, and the serial is compulsory only while an entry runs.
struct displayBody {
  std::string event{};
  std::string form{};
  std::int64_t page = 0;
  std::string mode{};
  std::optional<std::int64_t> revision{};
  std::optional<std::int64_t> serial{};
};

Result<displayBody> readDisplayBody(const http::Request& r) {
  TY_ASSIGN_OR_RETURN(
      const nlohmann::json tree,
      decodeBody(r, {.members = {"event", "form", "page", "mode", "revision", "serial"},
                     .refuseUnknown = true}));
  // An array or a bare string is valid JSON too, but has no members to read.
  if (!tree.is_object()) return std::unexpected(Error(errUndecodable));
  displayBody body;
  TY_TRY(json::ReadMember(tree, "event", body.event));
  TY_TRY(json::ReadMember(tree, "form", body.form));
  TY_TRY(json::ReadMember(tree, "page", body.page));
  TY_TRY(json::ReadMember(tree, "mode", body.mode));
  TY_TRY(json::ReadMember(tree, "revision", body.revision));
  TY_TRY(json::ReadMember(tree, "serial", body.serial));
  return body;
}

// Whether the two drafts show the same in everything their JSON form
// holds; a draft that cannot be written counts as changed.
bool sameDraft(const record::Draft& a, const record::Draft& b) {
  // Compares the written text of both; if either cannot be written the change goes on to
  // ApplyMemory instead of being dropped.
  const Result<std::string> x = a.ToJSON();
  const Result<std::string> y = b.ToJSON();
  return x && y && *x == *y;
}

// Whether the mode fits the held draft's entry.
Status displayMode(const held& h, std::string_view mode) {
  // Base is the stored record behind the draft, so a running entry fits exactly one of the two:
  // ADD without a base, EDIT with one.
  if (mode == "ADD") {
    if (!h.entry || h.d.Base) return std::unexpected(fail(409, "The form is not adding a record."));
    return {};
  }
  if (mode == "EDIT") {
    if (!h.entry || !h.d.Base) {
      return std::unexpected(fail(409, "The form is not editing a record."));
    }
    return {};
  }
  // Tested before the entry is looked at, so a misspelt mode gets 400 even while an entry runs.
  if (std::ranges::find(kIdleModes, mode) == kIdleModes.end()) {
    return std::unexpected(fail(400, "Unknown display mode."));
  }
  if (h.entry)
    return std::unexpected(fail(409, "Use the current READ mode for its display event."));
  return {};
}

}  // namespace

Result<Reply> Server::beginPostDisplay(const Context& ctx, const auth::Principal& p,
                                       const http::Request& r, bool file) const {
  const Result<displayBody> body = readDisplayBody(r);
  // A failed body ends this test at once, before its members are read.
  if (!body || (!file && !body->revision) || body->event.size() != eventLength) {
    return std::unexpected(
        badBody(body, "Current display coordinates and event identity are required."));
  }
  if (!hexDigits(body->event)) return std::unexpected(fail(400, "Invalid display event identity."));
  if (file && (body->revision || body->serial)) {
    return std::unexpected(fail(400, "An unpositioned file has no record coordinates."));
  }
  const std::int64_t revision = body->revision.value_or(0);
  const std::string& id = body->event;
  // Just one of the two is filled; an empty parent is what marks a file's run when a repeat is
  // compared.
  const std::string parent = file ? std::string() : r.PathValue("draft");
  const std::string entity = file ? r.PathValue("entity") : std::string();

  // A begin sent again after a lost answer reads the run back.
  if (commandRegistered(id)) {
    TY_ASSIGN_OR_RETURN(const commandGuard g, lockedCommand(ctx, p, id));
    const heldCommand& c = *g.c;
    // The serial is compared with the one the run started from, not the draft's present one. A
    // display sent at serial 5 whose hook changed memory leaves the draft at 6, and its repeat
    // still says 5.
    const bool same = c.isPostDisplay() && c.parent == parent &&
                      (!file || c.request.Entity == entity) && c.request.Revision == revision &&
                      (!body->serial || *body->serial == c.displayStartSerial) &&
                      c.displayRun.Form == body->form && c.displayRun.Page == body->page &&
                      c.displayRun.Mode == body->mode;
    if (!same) return std::unexpected(fail(409, "Display event belongs to another form state."));
    // Passes an empty status in place of a run's result; the hook is not called again.
    return afterRun(ctx, p, id, c, {});
  }

  // Declared outside the branch so that the draft's lock lasts until the answer is built.
  std::optional<heldGuard> g;
  std::shared_ptr<held> owner;
  if (file) {
    TY_ASSIGN_OR_RETURN(owner, fileOwner(entity));
  } else {
    TY_ASSIGN_OR_RETURN(heldGuard locked, lockedHeld(ctx, p, parent));
    g = std::move(locked);
    owner = g->h;
  }
  const held& h = *owner;
  if (h.d.Revision != revision || (body->serial && *body->serial != h.serial)) {
    return std::unexpected(fail(409, "The displayed form changed."));
  }
  TY_TRY(checkHeldView(ctx, p, h));
  std::shared_ptr<const app::PostDisplayHook> hook = postDisplayFor(h.d.Entity);
  if (!hook) return std::unexpected(fail(404, "This file has no post-display callback."));
  TY_ASSIGN_OR_RETURN(const dict::Entity* def, knownEntity(h.d.Entity));
  const auto form = std::ranges::find(def->forms, body->form, &dict::Form::name);
  // Pages count from zero: a form of two screens takes 0 and 1.
  if (form == def->forms.end() || body->page < 0 ||
      body->page >= static_cast<std::int64_t>(form->screens.size())) {
    return std::unexpected(fail(400, "Unknown displayed form screen."));
  }
  // The check above compares a serial only if one was sent; in an entry it may not be left out.
  if (h.entry) {
    if (!body->serial) return std::unexpected(fail(400, "Current READ serial is required."));
    if (h.entry->Form != body->form || h.entry->Page != body->page) {
      return std::unexpected(fail(409, "The active READ has another form screen."));
    }
  }
  TY_TRY(displayMode(h, body->mode));
  TY_ASSIGN_OR_RETURN(app::Session session, commandSession(ctx, p));
  const std::shared_ptr<heldCommand> c = commandOn(ctx, p, parent, h, std::move(session));
  // Locked before registration makes the command reachable by its id, so nobody who takes this
  // mutex sees it half filled or in mid-run.
  const std::lock_guard command_lock(c->mu);
  const bool empty = file || h.noRecord;
  c->postDisplay = std::move(hook);
  c->displayParent = owner;
  // Kept apart because the run may raise the draft's own serial.
  c->displayStartSerial = h.serial;
  c->displayRun =
      app::DisplayRun{.Entity = h.d.Entity,
                      .Empty = empty,
                      .Draft = empty ? std::nullopt : std::optional(record::CloneDraft(h.d)),
                      .Form = body->form,
                      .Page = body->page,
                      .Mode = body->mode,
                      .Answers = {}};
  c->request.Entity = h.d.Entity;
  c->request.Record = record::CloneRecord(h.d.Base);
  c->request.Revision = h.d.Revision;
  // A refused registration returns here, before the hook has run.
  TY_TRY(registerCommand(p, id, c, actionLimitText, nullptr,
                         "The display event is already running; read its current state."));
  return afterRun(ctx, p, id, *c, runCommand(ctx, *c));
}

// The callback may be called again with answers once a question is answered, and then runs the
// hook from its start on the draft as the last call left it.
Status Server::runPostDisplay(const Context& ctx, heldCommand& c) const {
  return runCallback(
      ctx, c, kDisplay, [&](std::vector<work::Answer> answers) -> Result<callbackAnswer> {
        app::DisplayRun run = c.displayRun;
        // The hook gets its own clone, so c.displayRun.Draft stays the unchanged side of the
        // comparison below.
        run.Draft = record::CloneDraft(c.displayRun.Draft);
        run.Answers = std::move(answers);
        TY_ASSIGN_OR_RETURN(
            app::DisplayResult got,
            c.postDisplay->PostDisplay(ctx, e_->ApplicationSession(c.session), run));
        // A run without a draft has nothing its hook could change.
        if (c.displayRun.Draft && (!run.Draft || !sameDraft(*run.Draft, *c.displayRun.Draft))) {
          held& h = *c.displayParent;
          // A hook that dropped its draft is passed on as a null pointer. A refusal returns before
          // the serial is raised.
          TY_ASSIGN_OR_RETURN(
              record::Draft kept,
              e_->ApplyMemory(ctx, c.session.Principal, &h.d, run.Draft ? &*run.Draft : nullptr));
          if (h.entry) {
            // Works on a copy of the entry, so a failing ReplaceMemory leaves the running one as
            // it was; the draft is then read back so that h.d and the entry agree.
            entry::State state = *h.entry;
            TY_TRY(h.runtime->ReplaceMemory(state, kept));
            kept = *state.Draft;
            h.entry = std::move(state);
          }
          h.d = kept;
          // From here on, a display that still carries the old serial is refused as changed.
          ++h.serial;
          c.revision = kept.Revision;
          c.serial = h.serial;
          c.displayChanged = true;
          // Becomes the baseline of the next call: a hook that sets a mark, asks, and changes
          // nothing after the answer raises the serial once, not twice.
          c.displayRun.Draft = std::move(kept);
        }
        return callbackAnswer{.decision = std::move(got.Decision),
                              .message = std::move(got.Message),
                              .navigation = std::nullopt};
      });
}

}  // namespace tessaly::web
