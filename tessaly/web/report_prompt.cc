// Report readers: opening a report's parameter prompt, keeping it between
// requests, stepping it as a GetBox dialog, paging and choosing from the
// Help lists of its fields, and closing it.
#include "tessaly/web/report_prompt.h"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "tessaly/base/json_codec.h"
#include "tessaly/engine/engine.h"
#include "tessaly/report/definition/parameters.h"
#include "tessaly/web/entry.h"
#include "tessaly/web/help.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/report_run.h"
#include "tessaly/web/server.h"

namespace tessaly::web {
namespace {

namespace definition = report::definition;
using entry::IntentKind;

// Also the answer for an unknown id and for another user's reader, so a caller cannot tell these
// cases apart.
Error expiredReader() { return fail(410, "This report reader expired. Reopen its parameters."); }
// For a reader the user does own, but which was closed while the request waited for its lock, or
// which was opened in another session frame.
Error closedReader() { return fail(410, "This report belongs to another or closed session."); }
// For a reader that has no prompt or no entry to work on, such as one that holds just a run.
Error acceptedReader() { return fail(409, "The report parameters are already accepted."); }
Error scopeRequired() { return fail(400, "Current report revision and serial are required."); }

constexpr pickTexts kReportPick{
    .notText = "Selected value must be text or null.",
    .badValue = "Invalid selected value.",
    .distinctIdentity = "Distinct selection has no identity or version.",
    .needsIdentity = "Selection identity and version required.",
    .badIdentity = "Invalid selection identity.",
};

// Idle past the limit and not in flight (the Server's mu held).
bool expired(const heldReportPrompt& r, Instant now) {
  // The comparison is strict. With a limit of 15 minutes, a reader idle for exactly 15 minutes is
  // kept and one idle for a second longer is expired.
  return !r.inFlight.load() && now - r.h->used > searchIdle;
}

// The kinds a prompt step serves.
bool promptStep(IntentKind kind) {
  switch (kind) {
    case IntentKind::Input:
    case IntentKind::Next:
    case IntentKind::Previous:
    case IntentKind::Jump:
    case IntentKind::Page:
    case IntentKind::UndoField:
    case IntentKind::Accept:
    case IntentKind::Cancel:
    case IntentKind::LastField:
      return true;
    // Save, answer and shortcut end here. So does CancelLookup, which a step may not request;
    // reportPromptSelect issues it itself.
    default:
      return false;
  }
}

// Writes one field object of the dialog. The field f gives the label, type and format, while p
// gives the hint, the kind and the condition. The whole parameter list is needed to find the
// choice that p depends on.
void writeDialogField(json::Writer& out, const dict::Field& f, const definition::Parameter& p,
                      const std::vector<definition::Parameter>& parameters) {
  out.BeginObject();
  out.Key("name").String(f.name).Key("label").String(f.label);
  out.Key("type").String(f.type.String());
  out.Key("width").Int(f.width).Key("scale").Int(f.scale);
  out.Key("picture").String(f.picture);
  out.Key("items");
  // The items member is written in both cases, as an array for a choice and as null for every
  // other kind.
  if (p.Kind == "choice") {
    out.BeginArray();
    for (const dict::Choice& c : f.items) {
      out.BeginObject().Key("value").String(c.value).Key("label").String(c.label).EndObject();
    }
    out.EndArray();
  } else {
    out.Null();
  }
  out.Key("required").Bool(f.required);
  out.Key("suggest").Bool(f.lookup.has_value());
  out.Key("hint").String(p.Hint);
  // Looks for the choice parameter named in p's condition. Without a condition, or when it names
  // something other than a choice, the result is end() and both jump members are left out.
  const auto choice =
      p.When ? std::ranges::find_if(parameters,
                                    [&](const definition::Parameter& other) {
                                      return other.Name == p.When->Name && other.Kind == "choice";
                                    })
             : parameters.end();
  if (choice != parameters.end()) {
    out.Key("jump_from").String(choice->Name);
    out.Key("jump_choices").BeginArray();
    // Each value of the choice is tried against the condition as if it were the entered text. For
    // a field that needs KIND to be "A", the choices "" and "A" give jump_choices ["A"].
    for (const definition::Choice& c : choice->Choices) {
      if (definition::ParameterAvailable(p.When, {{choice->Name, c.Value}})) out.String(c.Value);
    }
    out.EndArray();
  }
  out.EndObject();
}

// The active field of the reader's prompt, when it has a Help list.
Result<dict::Field> reportPromptHelpField(const heldReportPrompt& r) {
  if (!r.prompt || !r.h->entry) return std::unexpected(acceptedReader());
  const entry::State& state = *r.h->entry;
  // A pending question has to be settled before Help may open. A pending lookup is the exception,
  // since choosing from the list is what settles it.
  if (state.Done || (state.Pending && !lookupPending(state)) || state.Active.empty()) {
    return std::unexpected(fail(409, "Open Help for the active report field."));
  }
  dict::Dialog dialog = r.prompt->Dialog();
  for (dict::Field& f : dialog.fields) {
    // An active field without a lookup leaves the loop and gets the same 404 as a name that is not
    // in the dialog. The dialog is a local object, so the field found can be moved out of it.
    if (f.name != state.Active) continue;
    if (!f.lookup) break;
    return std::move(f);
  }
  return std::unexpected(fail(404, "This report field has no Help list."));
}

}  // namespace

std::map<std::string, std::string> reportDraftTexts(const record::Draft& d) {
  std::map<std::string, std::string> out;
  if (d.Values) {
    for (const auto& [name, v] : *d.Values) out[name] = v.String();
  }
  return out;
}

// The caller must hold the reader's lock, or the state could move between this check and the step
// that relies on it. The order decides the answer when several things are wrong: no prompt in
// entry, numbers missing, numbers out of date, entry done. A reader at revision 0 and serial 1
// answers 409 to revision 0 and serial 2.
Status reportPromptScope(const heldReportPrompt& r, std::optional<std::int64_t> revision,
                         std::optional<std::int64_t> serial) {
  if (!r.prompt || !r.h->entry || !r.h->entry->Draft) return std::unexpected(acceptedReader());
  if (!revision || !serial) return std::unexpected(scopeRequired());
  if (*revision != r.h->d.Revision || *serial != r.h->serial) {
    return std::unexpected(fail(409, "The report reader moved or changed. Use its current state."));
  }
  if (r.h->entry->Done)
    return std::unexpected(fail(409, "The report parameters are already complete."));
  return {};
}

// The reader must have a prompt and an entry, since both are dereferenced here. Its lock must be
// held too, unless no other request can know the id yet.
std::string reportPromptWire(std::string_view id, const heldReportPrompt& r) {
  const dict::Dialog dialog = r.prompt->Dialog();
  const std::vector<definition::Parameter> parameters = r.prompt->Parameters();
  // The keys are views into the names in parameters and the values point at its elements, so that
  // vector must stay unchanged while the map is in use.
  std::map<std::string_view, const definition::Parameter*> by_name;
  for (const definition::Parameter& p : parameters) by_name[p.Name] = &p;
  // Stands in for a dialog field that has no parameter of its name, so the lambda below can return
  // a reference in either case.
  const definition::Parameter unknown;
  const auto parameter = [&](const std::string& name) -> const definition::Parameter& {
    const auto it = by_name.find(name);
    return it == by_name.end() ? unknown : *it->second;
  };
  const std::map<std::string, std::string> texts = reportDraftTexts(r.h->d);
  std::vector<entry::Field> entered;
  json::Writer out;
  out.BeginObject();
  out.Key("reader").String(id);
  out.Key("dialog").BeginObject();
  out.Key("name").String(dialog.name).Key("title").String(dialog.title);
  out.Key("fields").BeginArray();
  for (const dict::Field& f : dialog.fields) {
    const definition::Parameter& p = parameter(f.name);
    // A hidden parameter is missing from both field lists, but its value still travels in the
    // draft written below.
    if (p.Hidden) continue;
    writeDialogField(out, f, p, parameters);
    // An unavailable parameter stays in the dialog and is left out of the entry's fields. With
    // KIND empty, NOTE is described to the browser but cannot be entered.
    if (definition::ParameterAvailable(p.When, texts)) entered.push_back({.Name = f.name});
  }
  out.EndArray();
  out.Key("groups").Null();
  out.EndObject();
  out.Key("draft");
  wireDraft(out, "", r.h->d);
  out.Key("entry");
  entryStateWire(out, *r.h->entry, entered, r.h->serial);
  // Accepted (or discarded): the browser's box for the parameters is done.
  if (r.h->entry->Done) out.Key("closed").Bool(true);
  out.EndObject();
  return std::move(out).Take();
}

void Server::clearReportPrompts() const { forgetReaders(mu_, report_prompts_); }

// Builds a reader that is not in the registry yet. The caller fills in the rest and then registers
// it; until then no other thread has the pointer, so no lock is taken.
std::shared_ptr<heldReportPrompt> Server::newReportReader(const Context& ctx,
                                                         const auth::Principal& p,
                                                         app::Session session) const {
  auto r = std::make_shared<heldReportPrompt>();
  r->h = std::make_shared<held>();
  held& h = *r->h;
  h.frame = frameScope(ctx);
  h.user = p.user_id;
  h.used = clock_->Now();
  h.session = std::move(session);
  return r;
}

// Sweeping, counting and adding happen under one hold of mu_, so two requests cannot both take a
// user's last place. The text in full becomes the 429 message. A caller that goes on working with
// the reader passes lock and gets the reader back locked and marked in flight.
Status Server::registerReportReader(const std::string& id,
                                    const std::shared_ptr<heldReportPrompt>& r,
                                    std::string_view full,
                                    std::unique_lock<std::mutex>* lock) const {
  const std::lock_guard map(mu_);
  const Instant now = clock_->Now();
  std::size_t mine = 0;
  for (auto it = report_prompts_.begin(); it != report_prompts_.end();) {
    // Expired readers go before the count is complete, so abandoned windows do not use up a user's
    // places.
    if (expired(*it->second, now)) {
      it = report_prompts_.erase(it);
      continue;
    }
    if (it->second->h->user == r->h->user) ++mine;
    ++it;
  }
  if (mine >= draftsPerUser) return std::unexpected(fail(429, std::string(full)));
  if (lock != nullptr) {
    // Not registered yet, so nobody else can hold its lock.
    *lock = std::unique_lock(r->h->mu);
    // Set while mu_ is still held and before the reader is in the map, so no sweep can find it
    // there unmarked.
    r->inFlight.store(true);
  }
  report_prompts_[id] = r;
  return {};
}

// Turns a prompt that has begun into a registered reader and returns its id with the first JSON
// answer. The state must carry a draft. If registration is refused, nothing stays behind.
Result<std::pair<std::string, std::string>> Server::holdReportPrompt(
    const Context& ctx, const auth::Principal& p,
    std::shared_ptr<const engine::ReportPrompt> prompt, app::Session session,
    entry::State state) const {
  TY_ASSIGN_OR_RETURN(std::string id, frameID());
  const std::shared_ptr<heldReportPrompt> r = newReportReader(ctx, p, std::move(session));
  r->prompt = std::move(prompt);
  held& h = *r->h;
  // The draft has to be copied before state is moved away on the next line.
  h.d = *state.Draft;
  h.entry = std::move(state);
  h.serial = 1;
  TY_TRY(registerReportReader(id, r, "Close old report windows before opening another.", nullptr));
  // Nobody else knows the id yet, so the reader's lock is not needed.
  std::string wire = reportPromptWire(id, *r);
  return std::pair{std::move(id), std::move(wire)};
}

// Works in two stages: the registry is searched under mu_, then mu_ is released and the reader's
// lock awaited. A long step may hold that lock, and waiting with mu_ held would stall requests for
// other readers as well. The shared pointer keeps the reader alive in between. With closing set
// the rights checks are skipped, so a user who has lost the right can still close the reader.
Result<reportPromptGuard> Server::lockedReportPrompt(const Context& ctx, const auth::Principal& p,
                                                     bool closing, std::string_view id) const {
  std::shared_ptr<heldReportPrompt> r;
  {
    const std::lock_guard lock(mu_);
    // Abandoned readers go as soon as anyone looks: each may hold a run's
    // files, and an expired one answers the same whether swept or not.
    const Instant now = clock_->Now();
    std::erase_if(report_prompts_, [&](const auto& entry) { return expired(*entry.second, now); });
    const auto it = report_prompts_.find(id);
    if (it == report_prompts_.end() || it->second->h->user != p.user_id) {
      return std::unexpected(expiredReader());
    }
    // Renewed before the wait, so time spent queueing behind another step counts from this
    // request's arrival.
    it->second->h->used = now;
    r = it->second;
  }
  std::unique_lock lock(r->h->mu);
  // The flag is tested after the lock is taken because another request may have closed the reader
  // during the wait. The frame is checked for closing requests too.
  if (r->h->closed || r->h->frame != frameScope(ctx)) return std::unexpected(closedReader());
  if (!closing) {
    TY_ASSIGN_OR_RETURN(app::Session session, commandSession(ctx, p));
    // Rights are checked again on each request: through the run if one was started, otherwise
    // through the prompt. A right withdrawn since the last request therefore stops this one before
    // it does any work.
    if (r->run) {
      TY_TRY(rebindReportRun(ctx, *e_, *r->run, session));
    } else {
      if (!r->prompt) return std::unexpected(Error(engine::ErrState));
      TY_TRY(r->prompt->Authorize(ctx, session));
    }
    // Stored after the check has passed, so a refused request leaves the previous session in
    // place.
    r->h->session = std::move(session);
  }
  // The guard's lock is declared after its pointer and so is destroyed first, while the mutex it
  // refers to still exists.
  return reportPromptGuard{std::move(r), std::move(lock)};
}

// A plain look: it neither renews the last use nor takes the reader's lock, and it counts an
// expired reader as gone even if no sweep has removed it.
bool Server::holdsReportReader(const auth::Principal& p, std::string_view id) const {
  const std::lock_guard lock(mu_);
  const auto it = report_prompts_.find(id);
  return it != report_prompts_.end() && it->second->h->user == p.user_id &&
         !expired(*it->second, clock_->Now());
}

// The caller must hold the reader's lock. The reader changes after Step has succeeded, so a
// refused step leaves the draft, entry and serial as they were. The serial rises even when no
// value changed, which is why a repeat of the same request gets a 409.
Status Server::advanceReportPrompt(const Context& ctx, heldReportPrompt& r,
                                   const entry::Intent& in) const {
  held& h = *r.h;
  TY_ASSIGN_OR_RETURN(entry::State next, r.prompt->Step(ctx, h.session, *h.entry, in));
  h.d = *next.Draft;
  h.entry = std::move(next);
  ++h.serial;
  return {};
}

Result<Reply> Server::beginReportPrompt(const Context& ctx, const auth::Principal& p,
                                        const http::Request& r) const {
  TY_ASSIGN_OR_RETURN(const nlohmann::json body, decodeReportBody(r, {"draft"}));
  std::string draft;
  if (body.is_object() && !json::ReadMember(body, "draft", draft)) {
    return std::unexpected(fail(400, "Invalid report reader request."));
  }
  TY_ASSIGN_OR_RETURN(const app::Session session, commandSession(ctx, p));
  // Holds at most one record, the stored one behind the given draft. A draft of a new record has
  // no base id and adds nothing.
  std::vector<std::optional<app::ReportRecord>> current;
  if (!draft.empty()) {
    // The guard lives to the end of this block, so the held record is unlocked again before the
    // prompt is built.
    TY_ASSIGN_OR_RETURN(const heldGuard g, lockedHeld(ctx, p, draft));
    TY_TRY(checkHeldView(ctx, p, *g.h));
    if (g->d.Base && g->d.Base->ID) {
      current.push_back(app::ReportRecord{
          .Entity = g->d.Entity, .ID = *g->d.Base->ID, .Version = g->d.Base->Version});
    }
  }
  TY_ASSIGN_OR_RETURN(
      std::shared_ptr<const engine::ReportPrompt> prompt,
      engine::NewReportPrompt(*e_, ctx, session, r.PathValue("report"), nullptr, current));
  TY_ASSIGN_OR_RETURN(entry::State first, prompt->Begin(ctx, session));
  // Registration comes last; a failure in any earlier step leaves no reader behind.
  TY_ASSIGN_OR_RETURN(auto opened,
                      holdReportPrompt(ctx, p, std::move(prompt), session, std::move(first)));
  return Reply{std::move(opened.second)};
}

Result<Reply> Server::currentReportPrompt(const Context& ctx, const auth::Principal& p,
                                          const http::Request& r) const {
  const std::string id = r.PathValue("reader");
  TY_ASSIGN_OR_RETURN(const reportPromptGuard g, lockedReportPrompt(ctx, p, false, id));
  // The lookup also accepts a reader that holds a run without a prompt, and such a reader has no
  // dialog to show.
  if (!g->prompt) {
    return std::unexpected(
        fail(409, "Review the recovered report run; its parameters are already accepted."));
  }
  return Reply{reportPromptWire(id, *g.r)};
}

Result<Reply> Server::stepReportPrompt(const Context& ctx, const auth::Principal& p,
                                       const http::Request& r) const {
  TY_ASSIGN_OR_RETURN(const nlohmann::json body,
                      decodeReportBody(r, {"name", "args", "dialog", "action", "revision", "serial",
                                           "text", "edited", "field", "page", "answer"}));
  const Result<entryRequest> req = entryRequest::Read(body);
  if (!req) return std::unexpected(fail(400, "Invalid report reader request."));
  TY_ASSIGN_OR_RETURN(const IntentKind kind, req->kind());
  if (!promptStep(kind)) {
    return std::unexpected(fail(400, "That action is not available in report parameters."));
  }
  const std::string id = r.PathValue("reader");
  TY_ASSIGN_OR_RETURN(const reportPromptGuard g, lockedReportPrompt(ctx, p, false, id));
  // The guard's lock lasts until the answer has been written. Of two identical steps the second
  // waits, finds the serial one higher and is refused instead of being applied twice.
  TY_TRY(reportPromptScope(*g.r, req->revision, req->serial));
  TY_ASSIGN_OR_RETURN(const entry::Intent in, req->intent(kind, g->h->d.Revision, *g->h->entry));
  TY_TRY(advanceReportPrompt(ctx, *g.r, in));
  return Reply{reportPromptWire(id, *g.r)};
}

Result<Reply> Server::closeReportPrompt(const Context& ctx, const auth::Principal& p,
                                        const http::Request& r) const {
  TY_TRY(decodeReportBody(r, {}));
  const std::string id = r.PathValue("reader");
  TY_ASSIGN_OR_RETURN(const reportPromptGuard g, lockedReportPrompt(ctx, p, true, id));
  dropReportReader(id, *g.r);
  return Reply{R"({"closed":true})"};
}

// The caller must hold the reader's lock, which guards closed; taking mu_ second keeps the lock
// order. The flag stops a request that already has the pointer and is waiting for the lock.
void Server::dropReportReader(std::string_view id, const heldReportPrompt& r) const {
  r.h->closed = true;
  const std::lock_guard lock(mu_);
  // The entry may be gone already, so the id is looked up again and erased if it still leads to
  // this very reader.
  if (const auto it = report_prompts_.find(id);
      it != report_prompts_.end() && it->second.get() == &r) {
    report_prompts_.erase(it);
  }
}

Result<Reply> Server::reportPromptHelp(const Context& ctx, const auth::Principal& p,
                                       const http::Request& r) const {
  const std::string id = r.PathValue("reader");
  TY_ASSIGN_OR_RETURN(const reportPromptGuard g, lockedReportPrompt(ctx, p, false, id));
  const queryValues query = firstValues(r.raw_query);
  const std::optional<std::int64_t> revision = queryInteger(query, "revision");
  const std::optional<std::int64_t> serial = queryInteger(query, "serial");
  if (!revision || !serial) return std::unexpected(scopeRequired());
  // Reading a Help page needs a current scope but does not raise the serial, so the same two
  // numbers serve for further pages and for the selection.
  TY_TRY(reportPromptScope(*g.r, revision, serial));
  TY_ASSIGN_OR_RETURN(const dict::Field field, reportPromptHelpField(*g.r));
  TY_ASSIGN_OR_RETURN(const engine::HelpRequest request,
                      helpRequest(query, g->prompt->Dialog().name, field.name, field));
  // The behaviour source is optional; without one, Help is given a null hook. The lookup is
  // present, since reportPromptHelpField returns no field without it.
  const std::shared_ptr<const app::Hook> behavior =
      entry_behavior_ ? entry_behavior_(field.lookup->entity) : nullptr;
  TY_ASSIGN_OR_RETURN(const engine::HelpPage page,
                      g->prompt->Help(engine::WithLookupDraft(ctx, *g->h->entry->Draft),
                                      g->h->session, field.name, request, behavior));
  jsonObject out = helpWire(page);
  // A parameter's Help list picks values; it never opens their records.
  out.Set("can_zoom", "false");
  return Reply{out.JSON()};
}

// Settles a Help list in one of two ways, by cancelling the pending lookup or by assigning the
// chosen row. Both go through advanceReportPrompt, so either one raises the serial by one.
Result<Reply> Server::reportPromptSelect(const Context& ctx, const auth::Principal& p,
                                         const http::Request& r) const {
  TY_ASSIGN_OR_RETURN(
      const nlohmann::json body,
      decodeReportBody(r, {"id", "version", "value", "revision", "serial", "cancelled"}));
  const nlohmann::json tree = body.is_null() ? nlohmann::json::object() : body;
  std::optional<std::int64_t> revision, serial;
  // Gathers the three reads so that a wrong type in any of them ends in the same 400.
  const Result<helpPick> pick = [&]() -> Result<helpPick> {
    TY_ASSIGN_OR_RETURN(helpPick read, helpPick::Read(tree));
    TY_TRY(json::ReadMember(tree, "revision", revision));
    TY_TRY(json::ReadMember(tree, "serial", serial));
    return read;
  }();
  if (!pick) return std::unexpected(fail(400, "Invalid report reader request."));
  if (!pick->cancelled && !pick->hasValue) {
    return std::unexpected(fail(400, "The selected value is required."));
  }
  const std::string id = r.PathValue("reader");
  TY_ASSIGN_OR_RETURN(const reportPromptGuard g, lockedReportPrompt(ctx, p, false, id));
  TY_TRY(reportPromptScope(*g.r, revision, serial));
  TY_ASSIGN_OR_RETURN(const dict::Field field, reportPromptHelpField(*g.r));
  // Refers to the entry inside the reader, which advanceReportPrompt replaces, so it must not be
  // used after that call.
  const entry::State& state = *g->h->entry;
  if (pick->cancelled) {
    if (!lookupPending(state) || !pick->bareCancel()) {
      return std::unexpected(fail(400, "Cancel only the active pending selection."));
    }
    TY_TRY(advanceReportPrompt(ctx, *g.r, {.Kind = IntentKind::CancelLookup}));
    return Reply{reportPromptWire(id, *g.r)};
  }
  TY_ASSIGN_OR_RETURN(const helpTarget target, helpTargetOf(*field.lookup, *pick, kReportPick));
  // Tests whether a version was given, not its size: even version 0 is refused for a distinct
  // list.
  if (field.lookup->distinct && pick->version) {
    return std::unexpected(fail(400, std::string(kReportPick.distinctIdentity)));
  }
  TY_ASSIGN_OR_RETURN(
      engine::HelpChoice choice,
      g->prompt->SelectRecord(engine::WithLookupDraft(ctx, *state.Draft), g->h->session, field.name,
                              target.id, target.version, target.expected));
  TY_TRY(advanceReportPrompt(ctx, *g.r, helpPickIntent(state, std::move(choice))));
  return Reply{reportPromptWire(id, *g.r)};
}

void Server::reportPromptRoutes() {
  report_prompts_.clear();
  reportRunRoutes();
  // Here the path names the report to open. The routes below take the reader id that this one
  // returns.
  routeMethod("POST /api/report-prompts/{report}", &Server::beginReportPrompt);
  routeMethod("GET /api/report-prompt/{reader}", &Server::currentReportPrompt);
  routeMethod("POST /api/report-prompt/{reader}", &Server::stepReportPrompt);
  routeMethod("POST /api/report-prompt/{reader}/close", &Server::closeReportPrompt);
  routeMethod("GET /api/report-prompt/{reader}/help", &Server::reportPromptHelp);
  routeMethod("POST /api/report-prompt/{reader}/select", &Server::reportPromptSelect);
}

}  // namespace tessaly::web
