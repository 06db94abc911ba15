// Ordered field entry of held drafts: the entry action and its intent, the
// JSON forms of entry states, and beginning, stepping and reading an entry.
#include "tessaly/web/entry.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "tessaly/base/json_codec.h"
#include "tessaly/engine/engine.h"
#include "tessaly/entry/runtime.h"
#include "tessaly/web/held.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/server.h"

namespace tessaly::web {
namespace {

using entry::IntentKind;

// GetBox dialogs nest rarely more than a few levels; a body nested deeper
// than this is refused rather than read by deep recursion.
constexpr int kMaxDialogDepth = 64;

// Ties a word of the request to the kind of step it asks for. Several words may share one kind.
struct actionWord {
  std::string_view word;
  IntentKind kind;
};

// Both next and down map to Next; entryRequest::intent tells them apart by the word itself and
// sets StayAtEnd for down. A word missing here is answered with 400.
constexpr actionWord kActions[] = {
    {"input", IntentKind::Input},
    {"next", IntentKind::Next},
    {"down", IntentKind::Next},
    {"previous", IntentKind::Previous},
    {"jump", IntentKind::Jump},
    {"page", IntentKind::Page},
    {"undo", IntentKind::UndoField},
    {"answer", IntentKind::Answer},
    {"shortcut", IntentKind::RunShortcut},
    {"accept", IntentKind::Accept},
    {"save", IntentKind::Save},
    {"cancel", IntentKind::Cancel},
    {"last-field", IntentKind::LastField},
    {"dialog", IntentKind::DialogStep},
    {"duplicate", IntentKind::DuplicateField},
};

// Reads one request and, through its dialog member, the request nested in it, one level deeper
// each time. The outermost is at depth 0, so 64 nested dialogs are read and the 65th is refused
// before its members are looked at.
Result<entryRequest> readRequest(const nlohmann::json& tree, int depth) {
  if (!tree.is_object()) return std::unexpected(Error::New("entry request: not an object"));
  if (depth > kMaxDialogDepth) return std::unexpected(Error::New("entry request: nested too deep"));
  entryRequest req;
  TY_TRY(json::ReadMember(tree, "name", req.name));
  TY_TRY(json::ReadMember(tree, "args", req.args));
  // A null dialog counts as none, the same as a missing member; the answer below is treated alike.
  if (const nlohmann::json* dialog = json::Member(tree, "dialog");
      dialog != nullptr && !dialog->is_null()) {
    TY_ASSIGN_OR_RETURN(entryRequest nested, readRequest(*dialog, depth + 1));
    req.dialog = std::make_shared<const entryRequest>(std::move(nested));
  }
  TY_TRY(json::ReadMember(tree, "action", req.action));
  TY_TRY(json::ReadMember(tree, "revision", req.revision));
  TY_TRY(json::ReadMember(tree, "serial", req.serial));
  TY_TRY(json::ReadMember(tree, "text", req.text));
  TY_TRY(json::ReadMember(tree, "edited", req.edited));
  TY_TRY(json::ReadMember(tree, "field", req.field));
  TY_TRY(json::ReadMember(tree, "page", req.page));
  if (const nlohmann::json* answer = json::Member(tree, "answer");
      answer != nullptr && !answer->is_null()) {
    if (!answer->is_object()) return std::unexpected(Error::New("entry request: bad answer"));
    entryAnswer a;
    TY_TRY(json::ReadMember(*answer, "id", a.id));
    TY_TRY(json::ReadMember(*answer, "facts", a.facts));
    TY_TRY(json::ReadMember(*answer, "button", a.button));
    TY_TRY(json::ReadMember(*answer, "cancelled", a.cancelled));
    req.answer = std::move(a);
  }
  return req;
}

// Writes null, not an empty object, when there are no issues, so a client can test the member
// directly.
void writeIssues(json::Writer& out, const std::map<std::string, std::string>& issues) {
  if (issues.empty()) {
    out.Null();
    return;
  }
  out.BeginObject();
  for (const auto& [field, message] : issues) out.Key(field).String(message);
  out.EndObject();
}

// The caller must have made sure that pending.Decision is set, since it is dereferenced unchecked.
void wireQuestion(json::Writer& out, const entry::Pending& pending, std::int64_t serial) {
  const work::Decision& q = *pending.Decision;
  out.BeginObject();
  out.Key("id").String(q.ID);
  out.Key("title").String(q.Title);
  out.Key("question").String(q.Question);
  out.Key("severity").Int(static_cast<std::int64_t>(q.Severity));
  out.Key("buttons").BeginArray();
  for (const work::Button& b : q.Buttons) {
    out.BeginObject().Key("id").String(b.ID).Key("label").String(b.Label).EndObject();
  }
  out.EndArray();
  out.Key("default").String(q.Default);
  out.Key("cancel").String(q.Cancel);
  out.Key("facts").String(q.Facts);
  out.Key("issues");
  writeIssues(out, q.Issues);
  // The dialog is written only when the question names one and its state and draft exist;
  // otherwise the question goes out alone.
  if (q.Dialog && pending.Dialog && pending.Dialog->Draft) {
    const work::DialogRef& dialog = *q.Dialog;
    out.Key("dialog").BeginObject();
    out.Key("name").String(dialog.Name);
    out.Key("draft");
    wireDraft(out, "", *pending.Dialog->Draft);
    out.Key("entry");
    // Calls back into the writer that called this function, so a question inside the dialog is
    // written the same way, level by level. Each level carries the form's serial.
    entryStateWire(out, *pending.Dialog, pending.DialogFields(), serial);
    // A list that is set but empty is written as an empty array, while no list leaves the member
    // out.
    if (dialog.GetList) {
      out.Key("get_list").BeginArray();
      for (const work::GET& get : *dialog.GetList) {
        out.BeginObject().Key("name").String(get.Name);
        if (!get.Label.empty()) out.Key("label").String(get.Label);
        out.EndObject();
      }
      out.EndArray();
    }
    if (!dialog.AcceptLabel.empty()) out.Key("accept_label").String(dialog.AcceptLabel);
    if (!dialog.CancelLabel.empty()) out.Key("cancel_label").String(dialog.CancelLabel);
    out.EndObject();
  }
  out.EndObject();
}

}  // namespace

Result<entryRequest> entryRequest::Read(const nlohmann::json& tree) { return readRequest(tree, 0); }

// Turns the action word into its kind. Input needs a text member, but an empty text is accepted,
// so a field can be cleared.
Result<entry::IntentKind> entryRequest::kind() const {
  for (const actionWord& a : kActions) {
    if (a.word != action) continue;
    if (a.kind == IntentKind::Input && !text) {
      return std::unexpected(fail(400, "input text is required"));
    }
    return a.kind;
  }
  return std::unexpected(fail(400, "unknown entry action"));
}

// Builds the step for one scope, the form or a dialog, from the request and that scope's state.
// Members that do not belong to the kind are refused rather than ignored, so a client's mistake
// does not pass unnoticed.
Result<entry::Intent> entryRequest::intent(entry::IntentKind kind, std::int64_t revision,
                                           const entry::State& state) const {
  entry::Intent in;
  in.Kind = kind;
  in.StayAtEnd = action == "down";
  in.Field = field;
  in.Page = page;
  in.Edited = edited;
  in.Name = name;
  if (args) in.Args = *args;
  // Arguments are refused for other kinds even when the list is empty, because sending the member
  // at all is the mistake.
  if (kind != IntentKind::RunShortcut && (!name.empty() || args)) {
    return std::unexpected(fail(400, "Shortcut arguments are not valid for this action."));
  }
  if (edited && !text && kind != IntentKind::Cancel) {
    return std::unexpected(fail(400, "Reader assignment state requires text."));
  }
  // Text means two things: for input it is the new value, for a move it is what stands in the
  // field being left. A move may not carry text while a step is pending, and other kinds take
  // none.
  if (text) {
    if (kind == IntentKind::Input) {
      in.Value = *text;
    } else if (entry::IsMove(kind)) {
      if (state.Pending) return std::unexpected(fail(400, "Text cannot replace a pending step."));
      in.Buffer = *text;
    } else {
      return std::unexpected(fail(400, "Text is not valid for this action."));
    }
  }
  if (answer) {
    if (kind != IntentKind::Answer) return std::unexpected(fail(400, "Unexpected answer."));
    // The answer is stamped with the revision of its own scope. Inside a dialog that is the
    // revision of the dialog's draft, not the form's.
    in.Answer = work::Answer{.DecisionID = answer->id,
                             .Cancelled = answer->cancelled,
                             .Button = answer->button,
                             .Facts = answer->facts,
                             .Revision = revision};
  }
  if (kind != IntentKind::DialogStep) {
    if (dialog) return std::unexpected(fail(400, "Unexpected dialog action."));
    return in;
  }
  // The shared pointer keeps the dialog's state alive while the nested step is built. A missing
  // request, dialog or draft all get the same 409.
  const std::shared_ptr<const entry::State> box = state.Pending ? state.Pending->Dialog : nullptr;
  if (!dialog || !box || !box->Draft) {
    return std::unexpected(fail(409, "No pending GetBox in this scope."));
  }
  // The dialog's draft counts its own revisions, so a request that fits the form can still be late
  // for the dialog.
  if (!dialog->revision || *dialog->revision != box->Draft->Revision) {
    return std::unexpected(fail(409, "The dialog changed."));
  }
  TY_ASSIGN_OR_RETURN(const IntentKind nested_kind, dialog->kind());
  // The same method handles the nested request, now with the dialog's state and revision, so the
  // rules above hold at each level and a dialog within a dialog works too.
  TY_ASSIGN_OR_RETURN(entry::Intent nested,
                      dialog->intent(nested_kind, box->Draft->Revision, *box));
  in.Dialog = std::make_shared<const entry::Intent>(std::move(nested));
  return in;
}

// Writes an entry state for the form, an open child row or a dialog alike. Members such as window,
// shortcuts and items are left out when empty, and extra may add members before the object closes.
// Dialogs pass no extra, so they lack can_duplicate and abort_control.
void entryStateWire(json::Writer& out, const entry::State& state,
                    const std::vector<entry::Field>& fields, std::int64_t serial,
                    const std::function<void(json::Writer&)>& extra) {
  out.BeginObject();
  out.Key("fields").BeginArray();
  for (const entry::Field& f : fields) f.WriteJSON(out);
  out.EndArray();
  out.Key("form").String(state.Form);
  out.Key("page").Int(state.Page);
  out.Key("active").String(state.Active);
  out.Key("picture").String(state.Picture);
  out.Key("edited").Bool(state.Edited());
  out.Key("direction").Int(static_cast<std::int64_t>(state.Direction));
  out.Key("buffer").String(state.Buffer);
  out.Key("issues");
  writeIssues(out, state.Issues);
  out.Key("serial").Int(serial);
  out.Key("done").Bool(state.Done);
  out.Key("ready").Bool(state.Ready);
  out.Key("discarded").Bool(state.Discarded);
  // Left out once the field has been edited, even if the state still holds a skip.
  if (state.InputSkip > 0 && !state.Edited()) out.Key("input_skip").Int(state.InputSkip);
  if (!state.Window.empty()) out.Key("window").String(state.Window);
  if (!state.Shortcuts.empty()) {
    out.Key("shortcuts").BeginArray();
    for (const entry::ShortcutInfo& s : state.Shortcuts) s.WriteJSON(out);
    out.EndArray();
  }
  if (!state.Items.empty()) {
    out.Key("items").BeginObject();
    for (const auto& [name, choices] : state.Items) {
      out.Key(name).BeginArray();
      for (const dict::Choice& c : choices) {
        out.BeginObject().Key("value").String(c.value).Key("label").String(c.label).EndObject();
      }
      out.EndArray();
    }
    out.EndObject();
  }
  if (state.Pending) {
    // Written for each pending step, even when the name is empty, so the member's presence shows
    // that a step is pending.
    out.Key("lookup").String(state.Pending->Lookup);
    if (state.Pending->LookupNew) out.Key("lookup_new").Bool(true);
    if (state.Pending->Decision) {
      out.Key("question");
      wireQuestion(out, *state.Pending, serial);
    }
  }
  if (extra) extra(out);
  out.EndObject();
}

// Combines the session kept since the begin with the caller's present user id and roles, so a
// change of roles counts from the next step on. The held session itself is not altered.
app::Session Server::heldSession(const held& h, const auth::Principal& p) const {
  app::Session session = h.session;
  session.Principal = auth::Principal{p.user_id, p.roles};
  return session;
}

Context Server::entryContext(const Context& ctx, const held& h, const auth::Principal& p) const {
  return engine::WithEntrySession(ctx, heldSession(h, p));
}

// Needs both h.entry and h.runtime. beginEntry sets them together and endEntry clears them
// together, so testing h.entry is enough for a caller.
void Server::writeHeldEntry(json::Writer& out, const held& h) const {
  entryStateWire(out, *h.entry, h.runtime->Fields(), h.serial, [&](json::Writer& w) {
    w.Key("can_duplicate").Bool(h.runtime->CanDuplicate(*h.entry));
    w.Key("abort_control").Bool(h.runtime->HasAbortControl());
  });
}

// Answers the form's draft and entry and, while a child row is open, that row's draft and entry as
// well. Call it only with an entry held; idleWire serves the other case.
std::string Server::entryWire(std::string_view id, const held& h) const {
  json::Writer out;
  out.BeginObject();
  out.Key("draft").Raw(heldWire(id, h));
  out.Key("entry");
  writeHeldEntry(out, h);
  if (h.line) {
    const heldLine& row = *h.line;
    out.Key("line").BeginObject();
    out.Key("relation").String(row.relation);
    out.Key("index").Int(row.index);
    out.Key("composed").Bool(composedRow(row));
    out.Key("ordered").Bool(row.ordered);
    out.Key("draft");
    wireDraft(out, id, *row.state.Draft);
    out.Key("entry");
    // The row shows the form's serial, not one of its own.
    entryStateWire(out, row.state, row.editor->Fields(), h.serial, [&](json::Writer& w) {
      w.Key("can_duplicate").Bool(row.editor->CanDuplicate(row.state));
      w.Key("abort_control").Bool(row.editor->HasAbortControl());
    });
    out.EndObject();
  }
  out.EndObject();
  return std::move(out).Take();
}

// Keeps the two members of entryWire, with entry null, so a client reads both answers alike. The
// draft is null too when no record is held.
std::string Server::idleWire(std::string_view id, const held& h) const {
  json::Writer out;
  out.BeginObject();
  out.Key("draft");
  if (h.noRecord) {
    out.Null();
  } else {
    out.Raw(heldWire(id, h));
  }
  out.Key("entry").Null();
  out.EndObject();
  return std::move(out).Take();
}

// Scrolls the windows of the named form to where the draft's values say they stand. A draft
// without Base, an entity without forms and the entity's first form come back unchanged.
Result<record::Draft> Server::formWindows(const Context& ctx, const auth::Principal& p,
                                          const record::Draft& d, std::string_view form) const {
  const dict::Entity* entity = webEntity(d.Entity);
  if (!d.Base || entity == nullptr || entity->forms.empty() || entity->forms[0].name == form) {
    return d;
  }
  record::Draft shown = d;
  for (const dict::Form& f : entity->forms) {
    if (f.name != form) continue;
    for (const dict::ScrollWindow& window : f.scroll_windows) {
      // The window stays at 0 unless its offset field holds an integer that is not null. With 12
      // in that field the view is asked for position 12.
      std::int64_t offset = 0;
      if (shown.Values) {
        if (const auto it = shown.Values->find(window.offset);
            it != shown.Values->end() && it->second.Kind() == value::Integer &&
            !it->second.IsNull()) {
          offset = it->second.Integer().value_or(0);
        }
      }
      // Each view is built on the previous one, so a second window keeps what the first one
      // brought in.
      TY_ASSIGN_OR_RETURN(
          shown, e_->ScrollWindowView(ctx, p, &shown, form, window.name, "THUMBPOS", offset));
    }
  }
  return shown;
}

// Puts a held draft into entry. What can be refused is checked first, then the edit lock is taken,
// and the held draft is changed only once a first entry state exists.
Result<Reply> Server::beginEntry(const Context& ctx, const auth::Principal& p,
                                 const http::Request& r) const {
  std::string form;
  std::optional<std::int64_t> revision;
  // An unreadable body, a body that is no object and a member of the wrong type all end up in one
  // status, so they share the answer below with a missing form or revision.
  const Status read = [&]() -> Status {
    TY_ASSIGN_OR_RETURN(const nlohmann::json body, decodeBody(r, {}));
    if (!body.is_object()) return std::unexpected(Error::New("not an object"));
    TY_TRY(json::ReadMember(body, "form", form));
    return json::ReadMember(body, "revision", revision);
  }();
  if (!read || form.empty() || !revision) {
    return std::unexpected(badBody(read, "form and revision are required"));
  }
  const std::string id(r.PathValue("draft"));
  TY_ASSIGN_OR_RETURN(heldGuard g, lockedHeld(ctx, p, id));
  if (g->noRecord) return std::unexpected(fail(409, "Choose New or open a record first."));
  if (g->entry) return std::unexpected(fail(409, "This form is already being edited."));
  if (*revision != g->d.Revision) {
    return std::unexpected(fail(409, "The draft changed; use its current revision."));
  }
  TY_ASSIGN_OR_RETURN(app::Session session, commandSession(ctx, p));
  const std::shared_ptr<const app::Hook> behavior =
      entry_behavior_ ? entry_behavior_(g->d.Entity) : nullptr;
  // Viewing is checked before the lock, so a caller who may not see the record does not keep
  // others from editing it.
  TY_TRY(checkHeldView(ctx, p, *g.h));
  TY_TRY(lockHeldEdit(ctx, id, *g.h));
  // Every way out below that leaves no entry held gives the lock back.
  Result<entry::State> first = [&]() -> Result<entry::State> {
    // Uses the new local session, because g->session is not set until the entry has succeeded.
    const Context ectx = engine::WithEntrySession(ctx, session);
    TY_ASSIGN_OR_RETURN(const record::Draft start, formWindows(ectx, p, g->d, form));
    std::vector<record::Record> sources;
    if (g->duplicateSource) sources.push_back(*g->duplicateSource);
    TY_ASSIGN_OR_RETURN(std::shared_ptr<const entry::Runtime> runtime,
                        e_->EntryRuntime(ectx, session, &start, form, behavior, sources));
    TY_ASSIGN_OR_RETURN(entry::State state, runtime->Begin(ectx, start, form));
    // Checked again after Begin, because the state has a draft of its own, and that is the one the
    // answer shows.
    TY_TRY(e_->CheckDraftView(ctx, p, state.Draft.get()));
    // Stored last, when nothing more in this block can fail, so a failed begin leaves no runtime
    // behind.
    g->runtime = std::move(runtime);
    return state;
  }();
  if (!first) {
    e_->ReleaseEdit(id);
    return std::unexpected(first.error());
  }
  g->collectionAfter.reset();
  g->orderedRows.clear();
  // The draft moves to entryOrigin before it is overwritten; endEntry puts it back when the entry
  // is discarded. The next line copies the state's draft, which must happen before the state
  // itself is moved.
  g->entryOrigin = std::move(g->d);
  g->d = *first->Draft;
  g->entry = std::move(*first);
  g->session = std::move(session);
  // Raised at each begin, so a step meant for an earlier entry of this draft no longer matches.
  ++g->serial;
  return Reply{entryWire(id, *g.h)};
}

// Takes one step of the form's entry. The request is checked against the held state, the runtime
// computes the next state, and then either the entry goes on or endEntry finishes it.
Result<Reply> Server::stepEntry(const Context& ctx, const auth::Principal& p,
                                const http::Request& r) const {
  const Result<entryRequest> req = [&]() -> Result<entryRequest> {
    TY_ASSIGN_OR_RETURN(const nlohmann::json body, decodeBody(r, {}));
    return entryRequest::Read(body);
  }();
  if (!req || !req->revision || !req->serial) {
    return std::unexpected(badBody(req, "revision and entry serial are required"));
  }
  TY_ASSIGN_OR_RETURN(const IntentKind kind, req->kind());
  const std::string id(r.PathValue("draft"));
  TY_ASSIGN_OR_RETURN(heldGuard g, lockedHeld(ctx, p, id));
  held& h = *g.h;
  if (!h.entry) return std::unexpected(fail(409, "Begin entry first."));
  // Both numbers must match. A step the runtime has taken raises the serial, say from 7 to 8, so
  // the same request sent twice is refused the second time.
  if (*req->revision != h.d.Revision || *req->serial != h.serial) {
    return std::unexpected(
        fail(409, "The form moved or changed; use its current entry serial and revision."));
  }
  // Cancel passes the three checks that follow, so an open row, a waiting line question or a lost
  // right to view does not trap the user in the form.
  const bool cancel = kind == IntentKind::Cancel;
  if (h.line && !cancel) return std::unexpected(fail(409, "Finish the child row first."));
  if (h.lineRequestPending && kind != IntentKind::Answer && kind != IntentKind::DialogStep &&
      !cancel) {
    return std::unexpected(fail(409, "Answer the current question first."));
  }
  TY_ASSIGN_OR_RETURN(const entry::Intent in, req->intent(kind, *req->revision, *h.entry));
  if (!cancel) TY_TRY(checkHeldView(ctx, p, h));
  // The move is remembered in collectionAfter and handed to the ordered flow; the runtime does not
  // step here.
  if (forwardCollectionMove(h, in)) {
    h.collectionAfter = in;
    TY_TRY(advanceOrderedFlow(ctx, p, h));
    return Reply{entryWire(id, h)};
  }
  // The result stays in next until the checks below have passed, so a refusal leaves the held
  // entry and its serial as they were.
  TY_ASSIGN_OR_RETURN(entry::State next, h.runtime->Step(entryContext(ctx, h, p), *h.entry, in));
  // A lookup cannot be served while a line change waits. Returning before next is stored keeps the
  // current question open for another answer.
  if (h.lineChange && next.Pending && !next.Pending->Lookup.empty()) {
    return std::unexpected(
        fail(501, "This selection is unavailable. Choose another answer or cancel the dialog."));
  }
  const bool discarded = next.Discarded;
  // True when the discarded entry did not start from a draft with a Base. An opened record goes
  // back to its origin instead, and needs no other record to show.
  const bool new_discarded = discarded && !(h.entryOrigin && h.entryOrigin->Base);
  shownRecord shown;
  if (new_discarded) {
    // Fetched before the held state changes, because it can fail, and a failure must leave the
    // entry in place.
    TY_ASSIGN_OR_RETURN(shown, cancelNewReturn(ctx, p, h));
  }
  // A discarded draft is not checked, since endEntry replaces it with the origin or the record to
  // return to.
  if (!discarded) TY_TRY(e_->CheckDraftView(ctx, p, next.Draft.get()));
  h.d = *next.Draft;
  h.entry = std::move(next);
  ++h.serial;
  if (!discarded) {
    // These three work on the state just stored and may carry it further, so the answer is written
    // after them.
    TY_TRY(resumeLineRequest(ctx, p, h));
    TY_TRY(finishLine(ctx, p, h));
    TY_TRY(advanceOrderedFlow(ctx, p, h));
    return Reply{entryWire(id, h)};
  }
  return Reply{endEntry(ctx, p, id, h, new_discarded, std::move(shown))};
}

// Ends a discarded entry: drops the row and line state, puts back the draft to show, releases the
// edit lock and answers with the final entry state beside that draft.
std::string Server::endEntry(const Context& ctx, const auth::Principal& p, std::string_view id,
                             held& h, bool new_discarded, shownRecord shown) const {
  h.line.reset();
  h.lineRequestPending.reset();
  h.lineAfterPending.reset();
  h.lineChange.reset();
  json::Writer entry_out;
  // Written now, because the runtime and entry it reads are cleared further down.
  writeHeldEntry(entry_out, h);
  // The restored draft goes on from the entry's count, not its own: with the origin at 3 and the
  // entry at 7 it becomes 8. Going back to 3 would let a late request match again.
  const std::int64_t revision = h.entry->Draft->Revision + 1;
  if (h.entryOrigin) h.d = std::move(*h.entryOrigin);
  h.d.Revision = revision;
  if (new_discarded) {
    h.duplicateSource.reset();
    h.returnOrder.reset();
    // With no record to return to, the draft stays held but empty, and beginEntry refuses it until
    // a record is chosen.
    h.noRecord = !shown.draft;
    h.order = std::move(shown.order);
    if (shown.draft) {
      h.d = std::move(*shown.draft);
      // The record returned to has a revision of its own, so the continued number is set once
      // more.
      h.d.Revision = revision;
    }
  }
  h.runtime.reset();
  h.entry.reset();
  h.entryOrigin.reset();
  e_->ReleaseEdit(id);
  json::Writer out;
  out.BeginObject();
  out.Key("draft");
  // A caller who may not view the restored draft gets null for it instead of an error, because the
  // entry has already ended by now.
  if (!h.noRecord && checkHeldView(ctx, p, h)) {
    out.Raw(heldWire(id, h));
  } else {
    out.Null();
  }
  out.Key("entry").Raw(entry_out.text());
  out.EndObject();
  return std::move(out).Take();
}

// Reads the current state without taking a step, so the serial stays as it is. The view check is
// skipped when no record is held.
Result<Reply> Server::currentEntry(const Context& ctx, const auth::Principal& p,
                                   const http::Request& r) const {
  const std::string id(r.PathValue("draft"));
  TY_ASSIGN_OR_RETURN(heldGuard g, lockedHeld(ctx, p, id));
  if (!g->noRecord) TY_TRY(checkHeldView(ctx, p, *g.h));
  return Reply{g->entry ? entryWire(id, *g.h) : idleWire(id, *g.h)};
}

// The handlers look the id up as PathValue("draft"), so the patterns must keep that name in
// braces.
void Server::entryRoutes() {
  const auto add = [this](std::string_view pattern, routeHandler m) { routeMethod(pattern, m); };
  add("POST /api/entry/{draft}/begin", &Server::beginEntry);
  add("POST /api/entry/{draft}", &Server::stepEntry);
  add("GET /api/entry/{draft}", &Server::currentEntry);
  add("POST /api/entry/{draft}/line/begin", &Server::beginLine);
  add("POST /api/entry/{draft}/line/remove", &Server::removeLine);
  add("POST /api/entry/{draft}/line", &Server::stepLine);
}

}  // namespace tessaly::web
