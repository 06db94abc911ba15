// The Help list of a field over HTTP, with or without the held draft it is
// pinned to, and the choice of a row from it as one entry step.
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

// helpTargetOf takes its texts as a parameter, so the checks stay in one place while the wording
// belongs to the route that calls it.
constexpr pickTexts kFieldPick{
    .notText = "selected value must be text or null",
    .badValue = "bad selected value",
    .distinctIdentity = "distinct selection has no record identity",
    .needsIdentity = "selection identity and version are required",
    .badIdentity = "bad selection identity",
};

// Waits on something a Help selection cannot answer: a question or dialog.
bool waitsOnOther(const entry::State& state) { return state.Pending && !lookupPending(state); }

}  // namespace

// Reads only the shape of the pick. Whether the members fit the list is decided in helpTargetOf,
// which knows the lookup.
Result<helpPick> helpPick::Read(const nlohmann::json& tree) {
  if (!tree.is_object()) return std::unexpected(Error::New("selection: not an object"));
  helpPick pick;
  TY_TRY(json::ReadMember(tree, "id", pick.id));
  TY_TRY(json::ReadMember(tree, "version", pick.version));
  TY_TRY(json::ReadMember(tree, "cancelled", pick.cancelled));
  if (const nlohmann::json* v = json::Member(tree, "value"); v != nullptr) {
    pick.hasValue = true;
    // A wrong type is recorded, not refused, so that helpTargetOf can answer with the caller's own
    // text. A value of 5 leaves hasValue true, valueIsText false and value empty; a null differs
    // only in valueIsText being true.
    pick.valueIsText = v->is_string() || v->is_null();
    if (v->is_string()) pick.value = v->get<std::string>();
  }
  return pick;
}

// Turns the posted texts into typed values of the listed entity. The value is checked before the
// identity, the order in which pickTexts lists its refusals.
Result<Server::helpTarget> Server::helpTargetOf(const dict::Lookup& lookup, const helpPick& pick,
                                                const pickTexts& texts) const {
  TY_ASSIGN_OR_RETURN(const dict::Entity* listed, knownEntity(lookup.entity));
  // Has to come before parse: a number sent as the value leaves pick.value empty, which would
  // otherwise be taken for a null.
  if (!pick.valueIsText) return std::unexpected(fail(400, std::string(texts.notText)));
  helpTarget target;
  Result<value::Value> expected = parse(listed->name, lookup.returns, pick.value);
  if (!expected) return std::unexpected(fail(400, std::string(texts.badValue)));
  target.expected = *std::move(expected);
  // A distinct row stands for a value and not for one record, so the target keeps an empty id, and
  // a version that was not sent becomes 0.
  if (lookup.distinct) {
    if (!pick.id.empty()) return std::unexpected(fail(400, std::string(texts.distinctIdentity)));
    target.version = pick.version.value_or(0);
    return target;
  }
  // An ordinary list needs one text for each key field, so a key of two fields takes exactly two,
  // and the version is dereferenced below.
  if (pick.id.size() != listed->key.size() || !pick.version) {
    return std::unexpected(fail(400, std::string(texts.needsIdentity)));
  }
  Result<record::ID> id = parseIdentity(*listed, pick.id, true);
  if (!id) return std::unexpected(fail(400, std::string(texts.badIdentity)));
  target.id = *std::move(id);
  target.version = *pick.version;
  return target;
}

// When the entry waits on a list, the chosen record answers it as a Select. When the user opened
// the list unasked, nothing is pending, so the choice is entered as Input, as if its text had been
// typed. The record goes along in both cases.
entry::Intent Server::helpPickIntent(const entry::State& state, engine::HelpChoice choice) {
  entry::Intent in;
  in.Selection = std::move(choice.Record);
  if (state.Pending) {
    in.Kind = IntentKind::Select;
    return in;
  }
  in.Kind = IntentKind::Input;
  in.Value = choice.Value.String();
  return in;
}

// Lets the list be read as if the active field already held the pending new value. The value goes
// into a clone, since the state's own draft has not accepted it yet.
record::Draft Server::lookupDraft(const record::Draft& d, const entry::State& state) {
  record::Draft copy = record::CloneDraft(d);
  if (state.Pending && state.Pending->LookupNew && state.Pending->LookupValue.Kind().Valid()) {
    (*copy.Values)[state.Active] = state.Pending->LookupValue;
  }
  return copy;
}

Context Server::lookupContext(const Context& ctx, const auth::Principal& p, const held& h,
                              const record::Draft& d, const entry::State& state) const {
  return engine::WithLookupDraft(entryContext(ctx, h, p), lookupDraft(d, state));
}

// Ties a list to the held form it was opened from. Without a draft the context passes through with
// an empty guard, except that custom Help is refused, as it needs the form. With one, the request
// must match the form as it stands now.
Result<Server::heldHelpScope> Server::heldHelpContext(const Context& ctx, const auth::Principal& p,
                                                      const queryValues& query,
                                                      std::string_view entity,
                                                      std::string_view field) const {
  const auto draft = query.find("draft");
  if (draft == query.end() || draft->second.empty()) {
    if (e_->HasCustomLookup(entity)) {
      return std::unexpected(fail(400, "Custom Help requires the current form scope."));
    }
    return heldHelpScope{ctx, {}};
  }
  // Every refusal below lets the held draft go with the guard.
  TY_ASSIGN_OR_RETURN(heldGuard g, lockedHeld(ctx, p, draft->second));
  const std::optional<std::int64_t> revision = queryInteger(query, "revision");
  const std::optional<std::int64_t> serial = queryInteger(query, "serial");
  if (!revision || !serial) {
    return std::unexpected(fail(400, "Current form revision and serial are required."));
  }
  // applyHelpIntent raises the serial with each step it stores, so a page written at serial 7 gets
  // a 409 once a further step has made it 8. The test of entry also guards the dereference below.
  if (!g->entry || *revision != g->d.Revision || *serial != g->serial) {
    return std::unexpected(fail(409, "The form moved or changed."));
  }
  // Covers the open row's draft too.
  TY_TRY(checkHeldView(ctx, p, *g.h));
  const entry::State* state = &*g->entry;
  // While a child row is open, its state decides the active field, not the outer entry's. A
  // line_revision that is absent or not a number is refused like an outdated one.
  if (g->line) {
    const std::optional<std::int64_t> line = queryInteger(query, "line_revision");
    if (!line || *line != g->line->state.Draft->Revision) {
      return std::unexpected(fail(409, "The child row moved or changed."));
    }
    // Tests for presence, not for a number: even a malformed line_revision shows that the request
    // came from a row, and none is open.
    state = &g->line->state;
  } else if (query.contains("line_revision")) {
    return std::unexpected(fail(409, "The child row was already closed."));
  }
  if (entity != state->Draft->Entity || field != state->Active || state->Done ||
      waitsOnOther(*state)) {
    return std::unexpected(fail(409, "Open Help for the active field."));
  }
  // Built before the guard is moved into the result, because the held form and state are reached
  // through it.
  Context pinned = lookupContext(ctx, p, *g.h, *state->Draft, *state);
  return heldHelpScope{std::move(pinned), std::move(g)};
}

Result<Reply> Server::help(const Context& ctx, const auth::Principal& p,
                           const http::Request& r) const {
  const std::string entity = r.PathValue("entity");
  const std::string field = r.PathValue("field");
  // An entity the web API does not expose has no Help list here either.
  const dict::Field* def = nullptr;
  if (const dict::Entity* e = webEntity(entity)) {
    for (const dict::Field& f : e->fields) {
      if (f.name == field) def = &f;
    }
  }
  // An unknown entity, an unknown field and a field without a lookup share one answer.
  if (def == nullptr || !def->lookup) {
    return std::unexpected(fail(404, "This field has no Help list."));
  }
  const queryValues query = firstValues(r.raw_query);
  // The query is checked before heldHelpContext locks the form, so a malformed request never takes
  // the lock. The scope's context is passed on so that the pinned one builds on its session, and
  // pinned keeps the guard until the page has been read and written.
  TY_ASSIGN_OR_RETURN(const engine::HelpRequest req, helpRequest(query, entity, field, *def));
  TY_ASSIGN_OR_RETURN(const helpScope scope, helpBehavior(ctx, p, *def));
  TY_ASSIGN_OR_RETURN(const heldHelpScope pinned,
                      heldHelpContext(scope.ctx, p, query, entity, field));
  TY_ASSIGN_OR_RETURN(const engine::HelpPage page,
                      e_->HelpWithBehavior(pinned.ctx, p, req, scope.behavior));
  jsonObject out = helpWire(page);
  out.Set("can_zoom", helpCanZoom(*def) ? "true" : "false");
  return Reply{out.JSON()};
}

Result<Reply> Server::selectHelp(const Context& ctx, const auth::Principal& p,
                                 const http::Request& r) const {
  // Declared outside the lambda, which fills them while returning the pick, so that all failures
  // to read the body end in the one check below.
  std::optional<std::int64_t> revision;
  std::optional<std::int64_t> serial;
  std::optional<std::int64_t> line_revision;
  const Result<helpPick> pick = [&]() -> Result<helpPick> {
    TY_ASSIGN_OR_RETURN(const nlohmann::json body, decodeBody(r, {}));
    TY_ASSIGN_OR_RETURN(helpPick read, helpPick::Read(body));
    TY_TRY(json::ReadMember(body, "revision", revision));
    TY_TRY(json::ReadMember(body, "serial", serial));
    TY_TRY(json::ReadMember(body, "line_revision", line_revision));
    return read;
  }();
  // pick must be tested first, as the later terms dereference it. A cancel may omit the value but
  // not the revision and serial.
  if (!pick || !revision || !serial || (!pick->cancelled && !pick->hasValue)) {
    return std::unexpected(badBody(pick, "revision, serial and selected value are required"));
  }
  const std::string id = r.PathValue("draft");
  // The guard must outlive h and state, which point into the form it holds.
  TY_ASSIGN_OR_RETURN(heldGuard g, lockedHeld(ctx, p, id));
  held& h = *g.h;
  if (!h.entry || waitsOnOther(*h.entry)) {
    return std::unexpected(fail(409, "Select Help for the active field first."));
  }
  if (*revision != h.d.Revision || *serial != h.serial) {
    return std::unexpected(fail(409, "The form moved or changed."));
  }
  TY_TRY(checkHeldView(ctx, p, h));
  const entry::State* state = &*h.entry;
  if (h.line) {
    // Both levels are tested for a question or dialog: the outer entry above and the open row
    // here.
    if (!line_revision || *line_revision != h.line->state.Draft->Revision ||
        waitsOnOther(h.line->state)) {
      return std::unexpected(fail(409, "The child row moved or changed."));
    }
    state = &h.line->state;
  } else if (line_revision) {
    return std::unexpected(fail(409, "The child row was already closed."));
  }
  // The field comes from the held state and not from the body, so a pick applies only to the field
  // that is active now.
  const std::optional<dict::Field> def = e_->Field(state->Draft->Entity, state->Active);
  if (!def || !def->lookup) return std::unexpected(fail(404, "This field has no Help."));
  if (pick->cancelled) {
    // A cancel needs a list that is really pending and must carry nothing of a row: cancelled
    // together with a value, even a null, is refused.
    if (!lookupPending(*state) || !pick->bareCancel()) {
      return std::unexpected(fail(400, "Cancel only the active pending selection."));
    }
    return applyHelpIntent(ctx, p, id, h, *state, entry::Intent{.Kind = IntentKind::CancelLookup});
  }
  TY_ASSIGN_OR_RETURN(const helpTarget target, helpTargetOf(*def->lookup, *pick, kFieldPick));
  // The same pinning as in heldHelpContext, so the row is looked up against the draft values its
  // list was read under.
  const Context pinned = lookupContext(ctx, p, h, *state->Draft, *state);
  // The intent is built from the choice the engine returns, not from the posted value, which
  // serves only as the expected one.
  TY_ASSIGN_OR_RETURN(engine::HelpChoice choice,
                      e_->HelpRecordSelection(pinned, p, state->Draft->Entity, state->Active,
                                              target.id, target.version, target.expected));
  return applyHelpIntent(pinned, p, id, h, *state, helpPickIntent(*state, std::move(choice)));
}

// Runs one step and stores its result. Each branch works on next and assigns it only after
// CheckDraftView passes, so a refused step leaves the stored state and serial as they were.
// selected refers into h, so h must not be assigned before Step returns.
Result<Reply> Server::applyHelpIntent(const Context& ctx, const auth::Principal& p,
                                      std::string_view id, held& h, const entry::State& selected,
                                      const entry::Intent& in) const {
  const app::Session session = heldSession(h, p);
  const Context ectx = engine::WithEntrySession(ctx, session);
  if (h.line) {
    TY_ASSIGN_OR_RETURN(entry::State next, h.line->editor->Step(ectx, session, &selected, in));
    TY_TRY(e_->CheckDraftView(ctx, p, next.Draft.get()));
    h.line->state = std::move(next);
    ++h.serial;
  } else {
    TY_ASSIGN_OR_RETURN(entry::State next, h.runtime->Step(ectx, selected, in));
    // A staged row change cannot wait on a further Help list, in the
    // entry or in a dialog open in it.
    if (h.lineChange && helpListPending(next)) {
      return std::unexpected(
          fail(501, "This selection is unavailable. Choose another answer or cancel the dialog."));
    }
    TY_TRY(e_->CheckDraftView(ctx, p, next.Draft.get()));
    // Copied before next is moved away. The revision checks compare against h.d, so it has to
    // follow the entry's draft.
    h.d = *next.Draft;
    h.entry = std::move(next);
    ++h.serial;
    // Works on the stored entry, so it comes after the assignment and the new serial.
    TY_TRY(resumeLineRequest(ctx, p, h));
  }
  TY_TRY(finishLine(ctx, p, h));
  // Written last, so the reply shows the form as resumeLineRequest and finishLine leave it.
  return Reply{entryWire(id, h)};
}

// The names in braces are the ones the handlers pass to PathValue, so the two must change
// together.
void Server::helpRoutes() {
  routeMethod("GET /api/help/{entity}/{field}", &Server::help);
  routeMethod("POST /api/entry/{draft}/select", &Server::selectHelp);
}

}  // namespace tessaly::web
