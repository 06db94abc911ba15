// The Help list of the active field of the deepest GetBox dialog open in an
// entry, and the choice of a row from it, both pinned by a dialog scope to
// the exact state the shell last saw; on held drafts here, and for the
// temporary drafts of questions, search readers and report prompts through
// temporaryDialogHelp and temporaryDialogSelection.
#include <nlohmann/json.hpp>
#include <utility>

#include "tessaly/base/json_codec.h"
#include "tessaly/engine/engine.h"
#include "tessaly/web/held.h"
#include "tessaly/web/help.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/server.h"

namespace tessaly::web {
namespace {

using entry::IntentKind;

// The deepest nesting of dialogs a scope may name.
constexpr std::int64_t kMaxDialogDepth = 16;

// Answers helpTargetOf gives for a bad pick: a number as value gets notText, and an empty id or a
// missing version gets needsIdentity.
constexpr pickTexts kDialogPick{
    .notText = "Selected value must be text or null.",
    .badValue = "Invalid selected value.",
    .distinctIdentity = "Distinct selection has no identity.",
    .needsIdentity = "Selection identity and version required.",
    .badIdentity = "Invalid selection identity.",
};

// The state a dialog request was built on.
struct dialogScope {
  // Optional, so that a missing number differs from a zero: deepestDialog refuses a scope without
  // revision, serial or dialog_revision, and wants line_revision exactly when a row is open.
  std::optional<std::int64_t> revision{};
  std::optional<std::int64_t> serial{};
  std::optional<std::int64_t> line_revision{};
  std::optional<std::int64_t> dialog_revision{};
  // Dialogs between the held entry state and the active one; 0 when not
  // given, which no scope passes.
  std::int64_t depth = 0;
};

// A depth that is missing or not an integer, such as x, becomes 0 and then fails the range check
// of deepestDialog.
dialogScope queryScope(const queryValues& query) {
  return dialogScope{.revision = queryInteger(query, "revision"),
                     .serial = queryInteger(query, "serial"),
                     .line_revision = queryInteger(query, "line_revision"),
                     .dialog_revision = queryInteger(query, "dialog_revision"),
                     .depth = queryInteger(query, "depth").value_or(0)};
}

// The deepest dialog: its name and entry state (owned by the held draft).
struct openDialog {
  std::string name{};
  // Points into the held draft, so it may be used only while that draft stays locked and
  // unstepped.
  const entry::State* state = nullptr;
};

// Checks the scope against the held draft and walks the dialog chain from
// its entry state (the open row's while one is open). Changes nothing.
Result<openDialog> deepestDialog(const held& h, const dialogScope& scope) {
  // These checks come first because the comparisons below dereference the entry and the optionals.
  // Depth 1 to 16 passes; 17 counts as a malformed scope, not as a moved dialog.
  if (!h.entry || !scope.revision || !scope.serial || !scope.dialog_revision || scope.depth < 1 ||
      scope.depth > kMaxDialogDepth) {
    return std::unexpected(fail(400, "Dialog scope and revisions are required."));
  }
  if (*scope.revision != h.d.Revision || *scope.serial != h.serial) {
    return std::unexpected(fail(409, "The form moved or changed."));
  }
  const entry::State* state = &*h.entry;
  // An open row has an entry state of its own, and the dialogs then hang from that one. A
  // line_revision without an open row means the scope was built on a row that is gone.
  if (h.line) {
    if (!scope.line_revision || *scope.line_revision != h.line->state.Draft->Revision) {
      return std::unexpected(fail(409, "The child row changed."));
    }
    state = &h.line->state;
  } else if (scope.line_revision) {
    return std::unexpected(fail(409, "The child row was already closed."));
  }
  openDialog open;
  std::int64_t levels = 0;
  // Each turn steps into the dialog pending in the current state and overwrites the name, so the
  // last one stays. An entry whose dialog has opened a second one gives two turns: levels is 2 and
  // state is the inner dialog's.
  while (state->Pending && state->Pending->Dialog) {
    if (state->Pending->Decision && state->Pending->Decision->Dialog) {
      open.name = state->Pending->Decision->Dialog->Name;
    }
    state = state->Pending->Dialog.get();
    ++levels;
  }
  // The depth must match exactly: with two dialogs open, a scope of depth 1 gets 409, for another
  // dialog covers the one it names. A pending Help list passes, as the request may choose from it
  // or cancel it, while a pending question does not.
  if (levels != scope.depth || (state->Pending && !lookupPending(*state)) || state->Done ||
      !state->Draft || state->Draft->Revision != *scope.dialog_revision) {
    return std::unexpected(fail(409, "The active dialog moved or changed."));
  }
  open.state = state;
  return open;
}

}  // namespace

Result<jsonObject> Server::temporaryDialogHelp(const Context& ctx, const auth::Principal& p,
                                               const http::Request& r, const held& h) const {
  const queryValues query = firstValues(r.raw_query);
  TY_ASSIGN_OR_RETURN(const openDialog open, deepestDialog(h, queryScope(query)));
  const std::string& field = open.state->Active;
  const std::optional<dict::Field> def = e_->DialogField(open.name, field);
  if (!def || !def->lookup) return std::unexpected(fail(404, "This field has no Help."));
  TY_ASSIGN_OR_RETURN(const engine::HelpRequest req, helpRequest(query, "", field, *def));
  TY_ASSIGN_OR_RETURN(const helpScope scope, helpBehavior(ctx, p, *def));
  // Pins the dialog's own draft and state, not the entry's, on the context that helpBehavior
  // handed back.
  const Context pinned = lookupContext(scope.ctx, p, h, *open.state->Draft, *open.state);
  TY_ASSIGN_OR_RETURN(const engine::HelpPage page,
                      e_->DialogHelpWithBehavior(pinned, p, open.name, field, req, scope.behavior));
  return helpWire(page);
}

Result<entry::Intent> Server::temporaryDialogSelection(const Context& ctx, const auth::Principal& p,
                                                       const http::Request& r,
                                                       const held& h) const {
  dialogScope scope;
  // The lambda gathers every decoding failure in one Result, so that badBody can answer for all of
  // them; the scope is filled as a side effect.
  const Result<helpPick> pick = [&]() -> Result<helpPick> {
    TY_ASSIGN_OR_RETURN(
        const nlohmann::json body,
        decodeBody(r, {.members = {"revision", "serial", "line_revision", "dialog_revision",
                                   "depth", "id", "version", "value", "cancelled"},
                       .refuseUnknown = true}));
    TY_ASSIGN_OR_RETURN(helpPick read, helpPick::Read(body));
    TY_TRY(json::ReadMember(body, "revision", scope.revision));
    TY_TRY(json::ReadMember(body, "serial", scope.serial));
    TY_TRY(json::ReadMember(body, "line_revision", scope.line_revision));
    TY_TRY(json::ReadMember(body, "dialog_revision", scope.dialog_revision));
    TY_TRY(json::ReadMember(body, "depth", scope.depth));
    return read;
  }();
  if (!pick || (!pick->cancelled && !pick->hasValue)) {
    return std::unexpected(badBody(pick, "Selection and dialog scope required."));
  }
  TY_ASSIGN_OR_RETURN(const openDialog open, deepestDialog(h, scope));
  const std::string& field = open.state->Active;
  const std::optional<dict::Field> def = e_->DialogField(open.name, field);
  if (!def || !def->lookup) return std::unexpected(fail(404, "This field has no Help."));
  entry::Intent in;
  if (pick->cancelled) {
    // A cancel needs a pending Help list in the deepest dialog and no pick beside it; an empty id
    // array still counts as none.
    if (!lookupPending(*open.state) || !pick->bareCancel()) {
      return std::unexpected(fail(400, "Cancel only the active pending selection."));
    }
    in.Kind = IntentKind::CancelLookup;
  } else {
    TY_ASSIGN_OR_RETURN(const helpTarget target, helpTargetOf(*def->lookup, *pick, kDialogPick));
    const Context pinned = lookupContext(ctx, p, h, *open.state->Draft, *open.state);
    // The engine gets the version and value the client saw along with the id, so a row whose value
    // differs from the expected one is refused.
    TY_ASSIGN_OR_RETURN(engine::HelpChoice choice,
                        e_->DialogHelpRecordSelection(pinned, p, open.name, field, target.id,
                                                      target.version, target.expected));
    in = helpPickIntent(*open.state, std::move(choice));
  }
  // Wraps from the inside out, one DialogStep for each open dialog. At depth 2 the intent becomes
  // DialogStep(DialogStep(pick)): the held entry passes it to the first dialog and that one to the
  // second.
  for (std::int64_t level = 0; level < scope.depth; ++level) {
    entry::Intent outer;
    outer.Kind = IntentKind::DialogStep;
    outer.Dialog = std::make_shared<const entry::Intent>(std::move(in));
    in = std::move(outer);
  }
  return in;
}

Result<Reply> Server::dialogHelp(const Context& ctx, const auth::Principal& p,
                                 const http::Request& r) const {
  TY_ASSIGN_OR_RETURN(heldGuard g, lockedHeld(ctx, p, r.PathValue("draft")));
  TY_TRY(checkHeldView(ctx, p, *g.h));
  TY_ASSIGN_OR_RETURN(const jsonObject page, temporaryDialogHelp(ctx, p, r, *g.h));
  return Reply{page.JSON()};
}

Result<Reply> Server::selectDialogHelp(const Context& ctx, const auth::Principal& p,
                                       const http::Request& r) const {
  const std::string id = r.PathValue("draft");
  TY_ASSIGN_OR_RETURN(heldGuard g, lockedHeld(ctx, p, id));
  held& h = *g.h;
  TY_TRY(checkHeldView(ctx, p, h));
  TY_ASSIGN_OR_RETURN(const entry::Intent in, temporaryDialogSelection(ctx, p, r, h));
  // Starts from the same state as the walk in deepestDialog, the open row's or the entry's;
  // otherwise the count of wrappers would not fit.
  return applyHelpIntent(ctx, p, id, h, h.line ? h.line->state : *h.entry, in);
}

void Server::dialogRoutes() {
  routeMethod("GET /api/entry/{draft}/dialog/help", &Server::dialogHelp);
  routeMethod("POST /api/entry/{draft}/dialog/select", &Server::selectDialogHelp);
}

}  // namespace tessaly::web
