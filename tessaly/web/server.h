// Server: the framework's HTTP/JSON API, one per open runtime. It owns the
// route table, the application hooks its handlers call and the in-memory
// state of logical sessions; the runtime builds it once with New and hands
// it every request. It starts no tasks: held work expires when it is next
// touched, and when Expire is called, which the runtime does from time to
// time so that the work of a browser that is gone lets its records go
// though no request comes.
//
// Routes and options are fixed by New; DedicatedSession runs after New and
// before the first request. After that any number of threads may call
// ServeHTTP and Expire at once.
#ifndef TESSALY_WEB_SERVER_H_
#define TESSALY_WEB_SERVER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessaly/app/hooks.h"
#include "tessaly/auth/auth.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/base/rwlock.h"
#include "tessaly/base/time.h"
#include "tessaly/dict/dict.h"
#include "tessaly/engine/engine.h"
#include "tessaly/layout/layout.h"
#include "tessaly/record/draft.h"
#include "tessaly/report/list.h"
#include "tessaly/web/held.h"
#include "tessaly/web/help.h"
#include "tessaly/web/http/guide.h"
#include "tessaly/web/http/http.h"
#include "tessaly/web/http/router.h"
#include "tessaly/web/invocation.h"

namespace tessaly::report::definition {
struct Document;
}  // namespace tessaly::report::definition

namespace tessaly::signin {
class Provider;
}

namespace tessaly::web {

namespace webtest {
class Peer;
}

// What an identify function fails with when the user must change a
// temporary password first, and when the sign-in service cannot be asked.
inline constexpr ErrorKind ErrMustChange{"change your temporary password first"};
inline constexpr ErrorKind ErrSessionUnavailable{"session service unavailable"};

// Tells who sends a request.
using Identify = std::function<Result<auth::Principal>(const http::Request& r)>;
// The behaviour value of an entity, from which its hooks are resolved.
using EntryBehavior = std::function<std::shared_ptr<const app::Hook>(std::string_view entity)>;
// The application session of a request's principal.
using EntrySession =
    std::function<Result<app::Session>(const Context& ctx, const auth::Principal& principal)>;

// A function window an application declares for an entity's form.
struct FunctionWindow {
  // Not serialised: the entity whose form offers the window.
  std::string Entity{};
  // "key": "F6" to "F12", or "Alt+R".
  std::string Key{};
  // "label".
  std::string Label{};
  // "shortcut", left out when empty: the entry shortcut the window serves.
  std::string Shortcut{};
  // Not serialised: the browser module's JavaScript text.
  std::string Module{};
  // Not serialised: loads the window's data from the application session,
  // a copy of the record's draft (or null), whether ordered entry runs on
  // it, and the client's query as raw JSON; gives the JSON text to answer.
  std::function<Result<std::string>(const Context& ctx, const app::Session& session,
                                    const record::Draft* draft, bool in_entry,
                                    std::string_view query)>
      Load{};
  // Not serialised: the window may also be loaded without a record.
  bool Standalone = false;

  Status WriteJSON(json::Writer& out) const;
};

class Server;
// A change to the server under construction; New applies each once, in the
// order given.
using Option = std::function<void(Server& s)>;

Option WithApplicationInfo(std::shared_ptr<const app::ApplicationInfo> hook);
Option WithCommandAvailability(std::shared_ptr<const app::CommandAvailability> hook);
Option WithEntryBehavior(EntryBehavior behavior);
Option WithEntrySession(EntrySession session);
// Serves "GET /guide/" with the guide's own handler; null changes nothing.
Option WithGuide(std::shared_ptr<const http::Guide> guide);
// The application's name and version for the schema; null changes nothing.
Option WithIdentity(std::shared_ptr<const app::Identity> identity);
Option WithDataDriver(std::string driver);
Option WithFormPresentation(std::shared_ptr<const app::FormPresentation> hook);
Option WithSessionHooks(std::shared_ptr<const app::SessionHooks> hooks);
// Keeps a copy of the list.
Option WithFunctionWindows(std::vector<FunctionWindow> windows);
// The framework's own: the clock of idle limits, closing times and the
// progress stream's throttle (the system clock by default). Not owned.
Option WithClock(const Clock* clock);

class PackedBytes;

// One file of a report run's output, offered to the browser by name.
struct ReportArtifact {
  // 1 to 180 bytes, no "/", backslash or control character, unique within
  // a run.
  std::string Name{};
  // Sent as the Content-Type, parameters included.
  std::string MediaType{};
  // The file's bytes, unless Packed holds them.
  std::vector<std::uint8_t> Data{};
  // The bytes of a large file, kept packed a block at a time; Data is then
  // empty. KeepReportBytes packs what passes a few megabytes.
  std::shared_ptr<const PackedBytes> Packed{};
  // Shown in the preview frame; only HTML and PDF may be.
  bool Preview = false;
  // Of an HTML preview cut into sheets: the byte where each sheet begins
  // and, last, the byte after the last one; empty for a page in one piece.
  // The preview shows a sheet at a time, with the page's head before it and
  // the page's end after it. An output may cut a page it writes in one
  // piece, as DeclaredReportFiles cuts a plain list into the pages it
  // prints on; else a run finds the sheets of the page when it keeps it.
  std::vector<std::size_t> Sheets{};
};

// The bytes of `artifact`'s file.
std::size_t ReportArtifactSize(const ReportArtifact& artifact);

// Makes `text` the bytes of `artifact`: in Data, or packed once they pass a
// few megabytes, so that a large file is held at a tenth of its size.
Status KeepReportBytes(ReportArtifact& artifact, std::string_view text);

// Makes the files of a finished report run from its definition and rows.
using ReportOutput = std::function<Result<std::vector<ReportArtifact>>(
    const Context& ctx, const app::ReportDefinition& definition, const app::Result& rows,
    const engine::ReportRenderContext& context)>;

// The output of a declared report: its document as one HTML page and, for
// the output "csv", as CSV too, named by the report ID. A business
// document has none (ErrState).
Result<std::vector<ReportArtifact>> DeclaredReportOutput(
    const Context& ctx, const app::ReportDefinition& definition, const app::Result& rows,
    const engine::ReportRenderContext& context);

// The files of a declared report's document once built (by
// engine::ReportDocument, and changed by the caller if it must be): the
// files DeclaredReportOutput makes of it, named by `id`.
Result<std::vector<ReportArtifact>> DeclaredReportFiles(
    std::string_view id, const report::definition::Document& document);

// The output of report runs (DeclaredReportOutput without it).
Option WithReportOutput(ReportOutput output);

// An application's own refusal as the web API answers it: a client error
// status and the reasons, each beside its field or, under the field
// "_record", on the whole record. A save refused so reopens its form there.
struct Refusal {
  int Status = 422;
  std::vector<engine::Problem> Problems{};
};
// Tells the application's refusals among the errors the framework does
// not explain itself; none for any other error, which stays unexpected.
using Refusals = std::function<std::optional<Refusal>(const Error& err)>;
Option WithRefusals(Refusals refusals);

// Checks the declared windows against the dictionary: each names an entity
// of the files menu (one with notes for the Notes reports window "Alt+R",
// which is never standalone and has no shortcut), a key F6 to F9, F11 or
// F12 otherwise, a label, a module and a loader, and no two share entity
// and key. The error names the first window that fails.
Status ValidateWindows(const std::vector<FunctionWindow>& windows,
                       const dict::Dictionary& dictionary);

// Builds the server over `e` (not owned; it must outlive the server) and
// its routes. Fails only when a route cannot be registered.
Result<std::unique_ptr<Server>> New(const engine::Engine* e, Identify identify,
                                    std::vector<Option> options,
                                    const dict::Dictionary& dictionary);

// Builds the server as New does, identifying users by the session cookie
// of the built-in sign-in `service` (not owned; it must outlive the server),
// and adds the routes that probe the session, sign in and out, change a
// password and, in passkey mode, run passkey ceremonies and manage users.
Result<std::unique_ptr<Server>> NewSignedIn(const engine::Engine* e, signin::Provider* service,
                                            std::vector<Option> options,
                                            const dict::Dictionary& dictionary);

struct sessionFrame;
struct sessionHelp;
struct sessionView;
struct childOpening;
struct deletionRequest;
struct notesBody;
struct heldReportPrompt;
struct reportPromptGuard;
struct heldSearch;
struct searchGuard;

// An answer that writes itself (a report file), in place of JSON.
class Response {
 public:
  virtual ~Response() = default;
  virtual Status Write(http::ResponseWriter& w) const = 0;
};

// What a route handler answers: JSON text, or a response that writes
// itself when `response` is set.
struct Reply {
  std::string json{};
  std::shared_ptr<const Response> response{};
};

// A route handler behind the JSON wrapper: it gets the context the wrapper
// bound (frame, request session, entry session, visit callback), the
// identified principal and the request.
using handler =
    std::function<Result<Reply>(const Context& ctx, const auth::Principal& p, http::Request& r)>;

// A sign-in route behind the plain wrapper: it gives the status and the
// JSON text of the body, and may set cookies on `w` first.
using plainHandler =
    std::function<std::pair<int, std::string>(http::ResponseWriter& w, http::Request& r)>;

// A request bound to its frame: the context that carries the frame, and
// the frame's lock, held until the answer has been written (empty when the
// request runs outside any frame or the route needs no lock).
struct boundFrame {
  Context ctx = Context::Background();
  std::unique_lock<std::mutex> lock{};
};

class Server : public http::Handler {
 public:
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server() override;

  // Installs the dedicated lock: every request then holds its read side
  // and "POST /api/signout" its write side. Call once, before serving.
  void DedicatedSession();

  void ServeHTTP(http::ResponseWriter& w, http::Request& r) const override;

  // Replaces the list reports with a copy of `reports`. Call before
  // serving.
  void Reports(std::vector<report::List> reports);

  // Whether unfinished work is held: a parked form of any age, or, idle
  // for at most 12 hours, a form in entry, with an open row or a pending
  // durable save, or an invocation not yet complete. Call only while no
  // request is in flight.
  bool PendingWork() const;
  // Forgets every session frame, held draft (releasing its edit lock),
  // invocation, report reader and search reader. Call only while no
  // request is in flight and before the engine goes.
  void ClearSessions() const;
  // Lets go of held work whose owner is gone: what the idle sweeps of the
  // next hold and begin would drop (unparked held drafts idle for more
  // than draftIdle, invocations idle for more than commandIdle), and each
  // save whose outcome nobody came for within saveUnread, with the held
  // draft it saved. The edit lock of every held draft that goes is
  // released; parked forms and session frames stay, and so does work a
  // request holds at that moment. Call beside requests as they are served,
  // never while the database is closed or restored.
  void Expire() const;

 private:
  friend Result<std::unique_ptr<Server>> New(const engine::Engine*, Identify, std::vector<Option>,
                                             const dict::Dictionary&);
  friend Option WithApplicationInfo(std::shared_ptr<const app::ApplicationInfo>);
  friend Option WithCommandAvailability(std::shared_ptr<const app::CommandAvailability>);
  friend Option WithEntryBehavior(EntryBehavior);
  friend Option WithEntrySession(EntrySession);
  friend Option WithGuide(std::shared_ptr<const http::Guide>);
  friend Option WithIdentity(std::shared_ptr<const app::Identity>);
  friend Option WithDataDriver(std::string);
  friend Option WithFormPresentation(std::shared_ptr<const app::FormPresentation>);
  friend Option WithSessionHooks(std::shared_ptr<const app::SessionHooks>);
  friend Option WithFunctionWindows(std::vector<FunctionWindow>);
  friend Option WithClock(const Clock*);
  friend Option WithReportOutput(ReportOutput);
  friend Option WithRefusals(Refusals);
  friend Result<std::unique_ptr<Server>> NewSignedIn(const engine::Engine*, signin::Provider*,
                                                     std::vector<Option>, const dict::Dictionary&);
  friend class webtest::Peer;
  friend class serverAccess;

  Server() = default;

  // The JSON wrapper and the plain wrapper around a route's handler.
  std::shared_ptr<const http::Handler> api(handler h) const;
  std::shared_ptr<const http::Handler> plain(plainHandler h) const;
  // `err` with the answer of the application's refusal it is, when the
  // framework does not explain it itself; else `err` as it is.
  Error applicationRefusal(Error err) const;
  // The application session of the request.
  Result<app::Session> commandSession(const Context& ctx, const auth::Principal& p) const;
  // The frame of that id, when it is the principal's; 410 otherwise.
  Result<std::shared_ptr<sessionFrame>> frameByID(const auth::Principal& p,
                                                  std::string_view id) const;
  // Binds the request to the frame its header names.
  Result<boundFrame> frameContext(const Context& ctx, const auth::Principal& p,
                                  const http::Request& r) const;
  // Notes the save of a draft held as `origin` in a lookup session.
  void noteLookupSave(const Context& ctx, std::string_view origin,
                      const record::Draft& saved) const;

  // ---- Expiry of held work (expiry.cc).

  // With mu_ held: drops every unparked held draft idle for longer than
  // draftIdle, releasing its edit lock; every invocation idle for longer
  // than commandIdle.
  void expireIdleDrafts(Instant now) const;
  void expireIdleCommands(Instant now) const;
  // Drops each complete save that nobody has read since saveUnread before
  // `now`, and the held draft it saved with its edit lock. Takes mu_ and
  // only tries the locks of the invocation and the draft.
  void dropAbandonedSaves(Instant now) const;

  // ---- Held drafts (held.cc).

  // Registers `d` under a new id, first expiring idle drafts and evicting
  // the caller's least recently used one beyond the limit.
  Result<heldAnswer> hold(const Context& ctx, const auth::Principal& p, record::Draft d,
                          const virtualPointer* order = nullptr) const;
  // The principal's held draft of that id, locked, ignoring frames and
  // parking; a pending save admits only a lookup with its lease or "*".
  Result<heldGuard> lockedAnyHeld(const auth::Principal& p, std::string_view id,
                                  std::string_view lease = {}) const;
  // The lookup of routes: also the frame, the parking and the Notes
  // reader binding of the context.
  Result<heldGuard> lockedHeld(const Context& ctx, const auth::Principal& p,
                               std::string_view id) const;
  // Takes the held draft out of the registry for mode "close", "save" or
  // "delete"; it comes back unlocked and marked closed.
  Result<std::shared_ptr<held>> consumeHeld(const Context& ctx, const auth::Principal& p,
                                            std::optional<std::int64_t> revision,
                                            std::string_view id, std::string_view mode) const;
  // Puts back what consumeHeld took out, under the same id.
  void restoreHeld(std::string_view id, const std::shared_ptr<held>& h) const;
  // Whether the user may still view the held draft (its mu held).
  Status checkHeldView(const Context& ctx, const auth::Principal& p, const held& h) const;
  // Takes the edit lock of the held draft's record for `id`. When the draft
  // left the registry meanwhile (an eviction between its lookup and the
  // lock), the lock is given back and the draft answers as expired.
  Status lockHeldEdit(const Context& ctx, std::string_view id, const held& h) const;
  // The wire form of a held draft (its mu held), with its order.
  std::string heldWire(std::string_view id, const held& h) const;
  // Whether the entity may be changed only through ordered entry.
  bool needsOrderedEntry(std::string_view entity) const;

  // ---- Record routes (records.cc).

  // A route handler that is a method of the server.
  using routeHandler = Result<Reply> (Server::*)(const Context&, const auth::Principal&,
                                                 const http::Request&) const;
  // Registers the method behind the JSON wrapper.
  void routeMethod(std::string_view pattern, routeHandler m);
  // Registers the record, search, navigation and virtual-record routes.
  void recordRoutes();
  // A record identity from the texts of its key fields; an error when the
  // count differs, a text does not parse, or (unless allowed) one is null.
  Result<record::ID> parseIdentity(const dict::Entity& entity,
                                   const std::vector<std::optional<std::string>>& texts,
                                   bool allow_null) const;
  // The held draft the user was on, locked: idle (no entry, no open row;
  // else 409 `busy`) and of `entity` (else 400 `wrong`). None when `origin`
  // is empty.
  Result<std::optional<heldGuard>> lockedOrigin(const Context& ctx, const auth::Principal& p,
                                                std::string_view origin, const dict::Entity& entity,
                                                std::string busy, std::string wrong) const;
  Result<Reply> openRecord(const Context& ctx, const auth::Principal& p,
                           const http::Request& r) const;
  Result<Reply> newRecord(const Context& ctx, const auth::Principal& p,
                          const http::Request& r) const;
  Result<Reply> closeRecord(const Context& ctx, const auth::Principal& p,
                            const http::Request& r) const;
  Result<Reply> setField(const Context& ctx, const auth::Principal& p,
                         const http::Request& r) const;
  Result<Reply> suggest(const Context& ctx, const auth::Principal& p, const http::Request& r) const;
  // The record a form shows after a new record was cancelled or reloaded:
  // none, or a draft and the virtual order it stands in, if any.
  struct shownRecord {
    std::optional<record::Draft> draft{};
    std::optional<virtualPointer> order{};
  };
  // The record the new draft was started from, reloaded, and put back in
  // its virtual order; none when it is gone or may no longer be viewed.
  Result<shownRecord> cancelNewReturn(const Context& ctx, const auth::Principal& p,
                                      const held& h) const;
  // `fresh` in the virtual order of `order` (null: none), found again
  // through the pointer's source row or, failing that, one of the draft's
  // own rows of the relation.
  Result<shownRecord> rebindVirtual(const Context& ctx, const auth::Principal& p,
                                    const record::Draft& fresh, const virtualPointer* order) const;

  // ---- Search, navigation and scroll windows (search.cc, navigation.cc).

  // A page of a search: the store's selection and the value to position
  // at instead of filtering, if any.
  struct searchPage {
    std::optional<value::Value> locator{};
    store::Select select{};
  };
  // The selection the search query asks for in the order of `key`.
  Result<searchPage> searchSelection(const dict::Entity& entity, const dict::SearchKey& key,
                                     const http::Request& r) const;
  Result<Reply> search(const Context& ctx, const auth::Principal& p, const http::Request& r) const;
  Result<Reply> navigation(const Context& ctx, const auth::Principal& p,
                           const http::Request& r) const;
  Result<Reply> fileStatus(const Context& ctx, const auth::Principal& p,
                           const http::Request& r) const;
  Result<Reply> scrollWindow(const Context& ctx, const auth::Principal& p,
                             const http::Request& r) const;

  // ---- Virtual records (virtual.cc).

  // The dictionary's entity of that name unless it is exposed "none".
  const dict::Entity* webEntity(std::string_view name) const;
  // 404 "unknown entity <name>" unless webEntity finds it.
  Result<const dict::Entity*> knownEntity(std::string_view name) const;
  // What a virtual key of `parent` reaches: the source entity, its search
  // key and the relation, after the user's view rights on their fields.
  struct virtualResolution {
    const dict::Entity* source = nullptr;
    const dict::SearchKey* key = nullptr;
    const dict::Relation* relation = nullptr;
  };
  Result<virtualResolution> virtualSpec(const Context& ctx, const auth::Principal& p,
                                        const dict::Entity& parent, std::string_view name) const;
  // The search through the virtual key `name` of `parent`.
  Result<Reply> virtualSearch(const Context& ctx, const auth::Principal& p,
                              const dict::Entity& parent, std::string_view name,
                              const http::Request& r) const;
  Result<Reply> virtualOpen(const Context& ctx, const auth::Principal& p,
                            const http::Request& r) const;

  // ---- What the Help routes share (help.cc).

  // The engine's request for a page of the Help of `def`, the field
  // `field` of `entity` (empty for a dialog field), from the Help query.
  Result<engine::HelpRequest> helpRequest(const queryValues& query, std::string_view entity,
                                          std::string_view field, const dict::Field& def) const;
  // The context that binds the request's application session as the entry
  // session, and the application's behaviour for the listed entity.
  struct helpScope {
    Context ctx = Context::Background();
    std::shared_ptr<const app::Hook> behavior{};
  };
  Result<helpScope> helpBehavior(const Context& ctx, const auth::Principal& p,
                                 const dict::Field& def) const;
  // Whether the field's Help list offers the zoom into a record.
  bool helpCanZoom(const dict::Field& def) const;

  // ---- Help lists and selection (help_routes.cc).

  // Registers the field Help and selection routes.
  void helpRoutes();
  Result<Reply> help(const Context& ctx, const auth::Principal& p, const http::Request& r) const;
  Result<Reply> selectHelp(const Context& ctx, const auth::Principal& p,
                           const http::Request& r) const;
  // The context a field's Help list is read in and the held draft it is
  // pinned to, locked until `guard` is released (empty when the query
  // names no draft and `ctx` is used as it is).
  struct heldHelpScope {
    Context ctx = Context::Background();
    heldGuard guard{};
  };
  Result<heldHelpScope> heldHelpContext(const Context& ctx, const auth::Principal& p,
                                        const queryValues& query, std::string_view entity,
                                        std::string_view field) const;
  // The context in which a custom lookup sees `d`, the draft of `state`:
  // the held draft's session with the requesting user as entry session,
  // and lookupDraft as the lookup draft.
  Context lookupContext(const Context& ctx, const auth::Principal& p, const held& h,
                        const record::Draft& d, const entry::State& state) const;
  // A copy of `d` holding the value a pending lookup that may create a
  // record was typed with, in the active field.
  static record::Draft lookupDraft(const record::Draft& d, const entry::State& state);
  // What a posted pick of the Help of `lookup` names: the row's identity
  // and version, and the value of the returned field the page showed.
  struct helpTarget {
    record::ID id{};
    std::int64_t version = 0;
    value::Value expected{};
  };
  Result<helpTarget> helpTargetOf(const dict::Lookup& lookup, const helpPick& pick,
                                  const pickTexts& texts) const;
  // The intent of a choice the engine confirmed: Select for a pending
  // lookup, else Input of the value to assign.
  static entry::Intent helpPickIntent(const entry::State& state, engine::HelpChoice choice);
  // Steps the selected state (the open row's, else the held entry's) with
  // the intent of a Help selection, stores it and answers the entry
  // response; a refusal leaves the held draft as it was.
  Result<Reply> applyHelpIntent(const Context& ctx, const auth::Principal& p, std::string_view id,
                                held& h, const entry::State& selected,
                                const entry::Intent& in) const;

  // ---- Dialogs of held drafts (dialogs.cc).

  // Registers the Help and selection routes of the deepest open dialog.
  void dialogRoutes();
  Result<Reply> dialogHelp(const Context& ctx, const auth::Principal& p,
                           const http::Request& r) const;
  Result<Reply> selectDialogHelp(const Context& ctx, const auth::Principal& p,
                                 const http::Request& r) const;
  // The Help page of the active field of the deepest dialog open on `h`,
  // pinned by the dialog scope of the query. Neither locks nor checks the
  // view: the caller holds the lock of what owns `h` and checked its owner.
  Result<jsonObject> temporaryDialogHelp(const Context& ctx, const auth::Principal& p,
                                         const http::Request& r, const held& h) const;
  // The intent that carries a selection posted for that field, wrapped in
  // one dialog step per level, for the caller to step from its top-level
  // entry state. Changes nothing.
  Result<entry::Intent> temporaryDialogSelection(const Context& ctx, const auth::Principal& p,
                                                 const http::Request& r, const held& h) const;

  // ---- Non-durable save (save.cc).

  void saveRoute();
  Result<Reply> save(const Context& ctx, const auth::Principal& p, const http::Request& r) const;
  // Puts back a held draft whose save failed, its entry no longer ready.
  void restoreUnsaved(std::string_view id, const std::shared_ptr<held>& h) const;

  // ---- Held commands (invocations.cc).

  // Registers the invocation, durable save and command routes.
  void commandRoutes();
  // Registers `c` (its mu held by the caller) under `id`, first removing
  // every idle invocation; 429 `limit` when the user already has the most.
  // A given `mark` (its mu held) gets `id` as its pending save.
  // With `taken`, an id registered meanwhile is refused with 409 `taken`.
  Status registerCommand(const auth::Principal& p, const std::string& id,
                         const std::shared_ptr<heldCommand>& c, std::string limit,
                         held* mark = nullptr, std::string_view taken = {}) const;
  // The answer after a run or question step of the invocation: the
  // command JSON, or the failure of `run` naming the invocation.
  Result<Reply> afterRun(const Context& ctx, const auth::Principal& p, std::string_view id,
                         const heldCommand& c, const Status& run) const;
  // The principal's invocation of that id, locked with its owning draft.
  Result<commandGuard> lockedCommand(const Context& ctx, const auth::Principal& p,
                                     std::string_view id) const;
  // Runs the invocation once (its mu held): complete, waiting on a mounted
  // question, or after an engine error unchanged.
  Status runCommand(const Context& ctx, heldCommand& c) const;
  // Puts the run's new execution `next` on the invocation and raises its
  // sequence: complete without a question, else with the question mounted
  // (an error when it cannot be).
  Status settleRun(const Context& ctx, heldCommand& c, engine::CommandExecution next) const;
  // Steps the mounted question; an answer it hands back runs it again.
  Status advanceCommand(const Context& ctx, heldCommand& c, const entry::Intent& in) const;
  // The command JSON, or the failure already shaped by commandFailure.
  Result<std::string> commandWire(const Context& ctx, const auth::Principal& p,
                                  const heldCommand& c, std::string_view id) const;
  // The result JSON of `r` as the principal may see it.
  Result<std::string> commandResultWire(const Context& ctx, const auth::Principal& p,
                                        const work::Result& r) const;
  Result<Reply> currentCommand(const Context& ctx, const auth::Principal& p,
                               const http::Request& r) const;
  Result<Reply> stepCommand(const Context& ctx, const auth::Principal& p,
                            const http::Request& r) const;
  Result<Reply> closeCommand(const Context& ctx, const auth::Principal& p,
                             const http::Request& r) const;
  Result<Reply> commandDialogHelp(const Context& ctx, const auth::Principal& p,
                                  const http::Request& r) const;
  Result<Reply> commandDialogSelect(const Context& ctx, const auth::Principal& p,
                                    const http::Request& r) const;
  // The answer of a recovery: {"complete": true, "result": ...} for the
  // stored result.
  Result<Reply> recovered(const Context& ctx, const auth::Principal& p,
                          const Result<work::Result>& stored) const;
  // Takes the invocation out of the registry.
  void removeCommand(std::string_view id) const;
  // Whether `id` names a registered invocation that has not expired.
  bool liveCommand(std::string_view id) const;
  // Whether `id` names a registered invocation, expired or not.
  bool commandRegistered(std::string_view id) const;

  // ---- Application callback runs (callbacks.cc, locate.cc,
  // post_display.cc, app_info.cc).

  // Runs the hook through `call` (given copies of the answers) as a run of
  // `kind`: a raised failure or any error completes the invocation as
  // failed; a question is mounted, else the invocation is complete.
  Status runCallback(
      const Context& ctx, heldCommand& c, const callbackKind& kind,
      const std::function<Result<callbackAnswer>(std::vector<work::Answer> answers)>& call) const;
  Status runLocator(const Context& ctx, heldCommand& c) const;
  Status runPostDisplay(const Context& ctx, heldCommand& c) const;
  Status runAppInfo(const Context& ctx, heldCommand& c) const;
  // The entity's hooks; none without an entry-behaviour function.
  std::shared_ptr<const app::Locator> locatorFor(std::string_view entity) const;
  std::shared_ptr<const app::PostDisplayHook> postDisplayFor(std::string_view entity) const;
  // Whether `key` names an order of the entity: its entry order (the empty
  // name), a search key or a virtual key.
  bool locatorKeyKnown(std::string_view entity, std::string_view key) const;
  // The stand-in owner of a run on a file of the files menu with no
  // record: a held draft not registered, holding only the entity.
  Result<std::shared_ptr<held>> fileOwner(std::string_view entity) const;
  // The begins of the draft route and, with `file`, of the file route.
  Result<Reply> beginLocator(const Context& ctx, const auth::Principal& p, const http::Request& r,
                             bool file) const;
  Result<Reply> beginPostDisplay(const Context& ctx, const auth::Principal& p,
                                 const http::Request& r, bool file) const;
  Result<Reply> beginAppInfo(const Context& ctx, const auth::Principal& p,
                             const http::Request& r) const;

  // ---- Questions mounted as temporary drafts (questions.cc).

  // What the owner of a question gives to mount it.
  struct questionOwner {
    // The owner's application session each time it is called.
    std::function<app::Session()> session{};
    // The owner's answers so far, in order.
    std::vector<work::Answer> answers{};
    // The owner's sequence after this run.
    std::int64_t serial = 0;
    // Keeps the answer the question hands back.
    std::function<void(work::Answer)> onAnswer{};
  };
  // The decision of `current` mounted on a temporary "$command" draft,
  // asked again with what was typed when `previous` asked the same dialog.
  Result<std::shared_ptr<held>> mountQuestion(const Context& ctx, questionOwner owner,
                                              const engine::CommandExecution& current,
                                              const engine::CommandExecution& previous) const;
  // Steps the mounted question `q` with `in` in `session` and gives it the
  // owner's next `sequence`. Once the step produced the `pending` answer,
  // stamps it with the scope and revision that `asked` asked it under, puts
  // it in `answers` in place of an earlier answer to the same decision and
  // gives true.
  Result<bool> answerQuestion(const Context& ctx, const app::Session& session, held& q,
                              const entry::Intent& in, std::int64_t& sequence,
                              std::optional<work::Answer>& pending,
                              const engine::CommandExecution& asked,
                              std::vector<work::Answer>& answers) const;
  // Takes the report reader `r` out of the registry as closed (its lock
  // held).
  void dropReportReader(std::string_view id, const heldReportPrompt& r) const;

  // ---- Durable saves (durable_save.cc).

  Result<Reply> beginSave(const Context& ctx, const auth::Principal& p,
                          const http::Request& r) const;
  // Closes a complete save invocation, with it and its held draft locked.
  Result<Reply> closeSave(const Context& ctx, const auth::Principal& p, commandGuard& g,
                          std::string_view id) const;
  Result<Reply> recoverSave(const Context& ctx, const auth::Principal& p,
                            const http::Request& r) const;

  // ---- Command availability, start and recovery (commands.cc).

  // The commands the principal may run on the held draft (its mu held).
  Result<std::vector<app::CommandState>> commandList(const Context& ctx, const auth::Principal& p,
                                                     const held& h) const;
  Result<Reply> availableCommands(const Context& ctx, const auth::Principal& p,
                                  const http::Request& r) const;
  Result<Reply> beginCommand(const Context& ctx, const auth::Principal& p,
                             const http::Request& r) const;
  Result<Reply> recoverCommand(const Context& ctx, const auth::Principal& p,
                               const http::Request& r) const;

  // ---- Delete, restore and action guards (deletion.cc).

  // Registers the guard, delete and restore routes.
  void deletionRoutes();
  Result<Reply> checkActionGuard(const Context& ctx, const auth::Principal& p,
                                 const http::Request& r) const;
  // The delete (`del`) or restore route.
  Result<Reply> deleteOrRestore(bool del, const Context& ctx, const auth::Principal& p,
                                const http::Request& r) const;
  // Runs the action on the consumed held draft `h`: a body to answer (a
  // prompt, or the cancel of one), or none when the action was done.
  Result<std::optional<std::string>> changeDeletion(const Context& ctx, const auth::Principal& p,
                                                    held& h, bool del,
                                                    const deletionRequest& req) const;

  // ---- Schema (schema.cc).

  // Registers "GET /api/schema".
  void schemaRoute();
  Result<Reply> schema(const Context& ctx, const auth::Principal& p, const http::Request& r) const;
  // An entity of the schema, gathered before the layouts and written after.
  struct schemaEntity;
  // The entity as the user may see it: its windows, actions, fields, keys
  // and search GETs.
  Result<schemaEntity> schemaOf(const Context& ctx, const auth::Principal& p,
                                const dict::Entity& e) const;
  // Adds the visible fields the entity shows from its one-to-one relations.
  Status addRelatedFields(const Context& ctx, const auth::Principal& p,
                          schemaEntity& listed) const;
  void writeEntity(json::Writer& out, const schemaEntity& listed) const;
  // The files menu of the listed entities, each file's notes cut to the
  // columns the user may view.
  Status writeFiles(const Context& ctx, const auth::Principal& p, json::Writer& out,
                    const layout::Visibility& visible) const;
  // The layout of the entity's form from the form-presentation hook, checked
  // and cut to what `visible` shows, in its JSON form; none without a hook
  // or a layout.
  Result<std::optional<std::string>> formLayout(const Context& ctx, const auth::Principal& p,
                                                std::string_view entity, std::string_view form,
                                                const layout::Visibility& visible) const;

  // ---- Function windows (windows.cc).

  // Registers the module and load routes of every window, in list order.
  void windowRoutes();
  Result<Reply> loadWindow(const Context& ctx, const auth::Principal& p, const http::Request& r,
                           const FunctionWindow& w) const;

  // ---- Notes windows (notes.cc).

  // The first files-menu entry of the entity that declares notes; null
  // when none does.
  const dict::File* notesDeclaration(std::string_view entity) const;
  // The declared notes columns of `parent`'s notes the user may view: none
  // unless the user may view the notes entity and its key fields.
  Result<std::vector<std::string>> notesColumns(const Context& ctx, const auth::Principal& p,
                                                const dict::Lines& notes,
                                                std::string_view parent) const;
  // The held draft whose Notes window a route works on, locked: of the
  // request's frame, not parked but by its own Notes window, and still
  // viewable (its reader too, with `check_reader`).
  Result<heldGuard> lockNotesParent(const Context& ctx, const auth::Principal& p,
                                    std::string_view id, bool check_reader = true) const;

  // ---- Notes window routes (notes_routes.cc).

  // Registers the status, open and close routes and the line and Help
  // routes run on the reader.
  void notesRoutes();
  Result<Reply> notesStatus(const Context& ctx, const auth::Principal& p,
                            const http::Request& r) const;
  Result<Reply> openNotes(const Context& ctx, const auth::Principal& p,
                          const http::Request& r) const;
  Result<Reply> closeNotes(const Context& ctx, const auth::Principal& p,
                           const http::Request& r) const;
  // `inner` run on the reader of the parent's open, unsaved window, under
  // the parent's lock; a JSON object it answers gains the window's "notes".
  handler notesRoute(routeHandler inner) const;
  // Whether the parent may open Notes: its entity declares them, and it
  // holds a record that is not deleted or a new one still in entry.
  bool notesAvailable(const held& parent) const;
  // The reader's entry response under the parent's id, with "notes".
  std::string notesWire(std::string_view id, const heldNotes& window) const;
  // The parent's entry response, or {"draft", "closed": true} outside entry.
  std::string notesParentWire(std::string_view id, const held& parent) const;
  // The refusals of an open by the form's coordinates and state.
  Status checkNotesOpening(const held& parent, const notesBody& body, const dict::File& file) const;
  // The window over the parent's notes, its reader begun; nothing changed.
  Result<std::shared_ptr<heldNotes>> makeNotesWindow(const Context& ctx, const auth::Principal& p,
                                                     const held& parent, const dict::File& file,
                                                     std::vector<std::string> columns) const;
  // Parks the parent's entry, or its open row's, in the window's checkpoint.
  Status suspendNotesParent(const Context& ctx, const auth::Principal& p, std::string_view id,
                            held& parent, heldNotes& window, const notesBody& body) const;
  // Stores the reader's rows of a stored parent, by the notes command or
  // as its collection, and marks the window saved.
  Status storeNotes(const Context& ctx, const auth::Principal& p, std::string_view id,
                    heldNotes& window) const;
  // Takes the parent's entry, or its open row's, out of the checkpoint.
  Status resumeNotesParent(const Context& ctx, const auth::Principal& p, std::string_view id,
                           held& parent, heldNotes& window) const;
  // The rows the parent's draft takes at close, if any: the reader's for
  // an unstored parent, else the stored rows when the form left its own
  // untouched (the parent rebased first when the store moved its record).
  Result<std::optional<std::vector<record::Line>>> notesRowsToApply(const Context& ctx,
                                                                    const auth::Principal& p,
                                                                    held& parent,
                                                                    const heldNotes& window,
                                                                    bool save) const;
  Status applyNotesRows(const Context& ctx, const auth::Principal& p, held& parent,
                        const std::string& relation, const std::vector<record::Line>& rows) const;

  // ---- Ordered entry (entry.cc).

  // Registers the entry and line routes.
  void entryRoutes();
  Result<Reply> beginEntry(const Context& ctx, const auth::Principal& p,
                           const http::Request& r) const;
  Result<Reply> stepEntry(const Context& ctx, const auth::Principal& p,
                          const http::Request& r) const;
  Result<Reply> currentEntry(const Context& ctx, const auth::Principal& p,
                             const http::Request& r) const;
  // The held draft's entry session with the requesting user put in, and a
  // context that carries it for the callbacks of entry.
  app::Session heldSession(const held& h, const auth::Principal& p) const;
  Context entryContext(const Context& ctx, const held& h, const auth::Principal& p) const;
  // A loaded draft as the form `form` shows it: each scroll window of a
  // form other than the entity's first moved to its stored offset.
  Result<record::Draft> formWindows(const Context& ctx, const auth::Principal& p,
                                    const record::Draft& d, std::string_view form) const;
  // The entry response of a held draft in entry (its mu held), and the
  // idle response of one without.
  std::string entryWire(std::string_view id, const held& h) const;
  std::string idleWire(std::string_view id, const held& h) const;
  // The held entry's state object with what the runtime offers in it.
  void writeHeldEntry(json::Writer& out, const held& h) const;
  // Leaves a discarded entry: the draft goes back to where entry began (or
  // to the record a new one came from, `shown`), the lock is released;
  // answers the draft, if the user may still see it, and the last state.
  std::string endEntry(const Context& ctx, const auth::Principal& p, std::string_view id, held& h,
                       bool new_discarded, shownRecord shown) const;

  // ---- Line entry (lines.cc).

  // The collection a form declares for `relation`: the notes of the
  // entity's files-menu entry on the Notes form, else the first region of
  // the form with those lines; null when none.
  const dict::Lines* lineDefinition(std::string_view entity, std::string_view form,
                                    std::string_view relation) const;
  Result<Reply> beginLine(const Context& ctx, const auth::Principal& p,
                          const http::Request& r) const;
  Result<Reply> removeLine(const Context& ctx, const auth::Principal& p,
                           const http::Request& r) const;
  Result<Reply> requestLine(const Context& ctx, const auth::Principal& p, const http::Request& r,
                            bool removal) const;
  Result<Reply> stepLine(const Context& ctx, const auth::Principal& p,
                         const http::Request& r) const;
  // A row entered as a card of its parent: composed and not shown as a
  // dialog.
  static bool composedRow(const heldLine& row);
  // The behaviour of the rows of the parent's line relation.
  std::shared_ptr<const app::Hook> rowBehavior(std::string_view parent,
                                               std::string_view relation) const;
  // Opens or removes the row a line request waits for, once the parent's
  // entry has settled; drops it when the parent moved on. Call after every
  // parent step (the held draft's mu held).
  Status resumeLineRequest(const Context& ctx, const auth::Principal& p, held& h) const;
  // Settles the open row or the staged line change after any step: a
  // cancelled row closes, a ready one is applied and proposed to the
  // parent. Failures come after the states reached were stored.
  Status finishLine(const Context& ctx, const auth::Principal& p, held& h) const;
  Status openHeldLine(const Context& ctx, const auth::Principal& p, held& h,
                      std::string_view relation, std::int64_t index,
                      entry::Direction direction) const;
  // Proposes the parent draft with one row changed (`row` null for a
  // removal) to the parent's entry and finishes the decision.
  Status stageLineChange(const Context& ctx, const auth::Principal& p, held& h,
                         record::Draft proposed, std::string_view relation, std::int64_t index,
                         std::shared_ptr<heldLine> row) const;
  Status finishLineChange(const Context& ctx, const auth::Principal& p, held& h) const;
  // Drops the after-row work and keeps `row` (may be null) open for
  // correction.
  static void rejectAppliedLine(held& h, const std::shared_ptr<heldLine>& row);

  // ---- Ordered flow across collections (flow.cc).

  // Whether the intent moves forward out of the parent's active collection
  // field.
  bool forwardCollectionMove(const held& h, const entry::Intent& in) const;
  // Remembers the row as entered, as it now is.
  void rememberOrderedRow(held& h, std::string_view relation, std::int64_t index) const;
  // Whether the walk must open the row.
  Result<bool> rowNeedsEntry(const Context& ctx, const auth::Principal& p, const held& h,
                             const dict::Relation& rel, const dict::Entity& child,
                             const dict::Lines& def, std::int64_t index,
                             const record::Line& row) const;
  // Walks the rows of the active collection that need entry, then goes on
  // with the parent's held-back move. Returns at once inside a walk.
  Status advanceOrderedFlow(const Context& ctx, const auth::Principal& p, held& h) const;

  // ---- Session routes (sessions.cc, suspend.cc, frame_commands.cc).

  // Registers the start, date, context, suspend, return, end and view
  // routes.
  void sessionRoutes();
  Result<Reply> startSession(const Context& ctx, const auth::Principal& p,
                             const http::Request& r) const;
  Result<Reply> sessionContext(const Context& ctx, const auth::Principal& p,
                               const http::Request& r) const;
  Result<Reply> saveSessionView(const Context& ctx, const auth::Principal& p,
                                const http::Request& r) const;
  Result<Reply> changeDate(const Context& ctx, const auth::Principal& p,
                           const http::Request& r) const;
  Result<Reply> endSession(const Context& ctx, const auth::Principal& p,
                           const http::Request& r) const;
  Result<Reply> suspendSession(const Context& ctx, const auth::Principal& p,
                               const http::Request& r) const;
  Result<Reply> returnSession(const Context& ctx, const auth::Principal& p,
                              const http::Request& r) const;
  // The frame's held drafts, or 409 while it has unfinished work: an
  // invocation the engine holds no completion for, or a held draft in
  // entry, with an open row or parked. Its frame's mu held.
  Result<std::map<std::string, std::shared_ptr<held>>> idleFrame(const Context& ctx,
                                                                 const auth::Principal& p,
                                                                 const sessionFrame& frame) const;
  // Marks the frame's invocations complete whose completion the engine
  // stored; 409 for one still running.
  Status settleFrameCommands(const Context& ctx, const auth::Principal& p,
                             const sessionFrame& frame) const;
  // Closes the frame (its mu held) with its held drafts `drafts`: gives
  // their edit locks back and drops them and the frame's invocations from
  // the registries.
  void closeFrame(sessionFrame& frame,
                  const std::map<std::string, std::shared_ptr<held>>& drafts) const;
  // With mu_ held: drops the frame's invocations; whether one not complete
  // was used since `now` minus the idle limit; forgets them all.
  void dropFrameCommands(std::string_view frame) const;
  bool pendingCommands(Instant now) const;
  void clearCommands() const;
  // A view the shell sent for a form of `entity`: a known order, form and
  // page; the selected cards of tabbed collections of the held draft.
  Status validSessionView(std::string_view entity, const sessionView& view) const;
  Status checkSessionCards(const held& h, const sessionView& view) const;
  // The held draft as a session reports it (its mu held): the entry
  // response in entry, else the draft without entry.
  std::string sessionCurrentWire(std::string_view id, const held& h) const;
  // The child of a waiting lookup that may create a record: a new record
  // of the lookup's file with its conditions and the typed value set, in
  // entry on its first form. `origin` is the draft of `state`.
  Result<childOpening> newLookupSession(const Context& ctx, const auth::Principal& p,
                                        const held& h, const record::Draft& origin,
                                        const entry::State& state) const;
  // How the parked entry of a lookup session's parent resumes: selecting
  // the record saved in the child, or cancelling the lookup (always when
  // `without_selection` is "1" or nothing was saved).
  Result<entry::Intent> lookupResumeIntent(const Context& ctx, const auth::Principal& p,
                                           const held& h, const sessionFrame& frame,
                                           std::string_view without_selection) const;
  // The child of a Help zoom: the chosen record of the active field's Help
  // list, checked against the list's position `view`, whose field, scope
  // and selection it fills. `h` is locked and in entry.
  Result<childOpening> helpZoom(const Context& ctx, const auth::Principal& p, const held& h,
                                const helpPick& pick, std::optional<sessionHelp>& view) const;

  // ---- Report catalogue (report_catalog.cc).

  // Registers the catalogue and the run of list reports.
  void reportCatalogRoutes();
  Result<Reply> reportCatalog(const Context& ctx, const auth::Principal& p,
                              const http::Request& r) const;
  Result<Reply> runListReport(const Context& ctx, const auth::Principal& p,
                              const http::Request& r) const;
  // Whether the catalogue lists the reports of `entity` for the user: an
  // exposed entity on which the user may view and report; 404 for an
  // entity the dictionary lacks.
  Result<bool> catalogued(const Context& ctx, const auth::Principal& p,
                          std::string_view entity) const;

  // ---- Report readers (report_prompt.cc).

  // Empties the reader registry, registers the run routes and then the
  // prompt routes.
  void reportPromptRoutes();
  void reportRunRoutes();
  Result<Reply> beginReportPrompt(const Context& ctx, const auth::Principal& p,
                                  const http::Request& r) const;
  Result<Reply> currentReportPrompt(const Context& ctx, const auth::Principal& p,
                                    const http::Request& r) const;
  Result<Reply> stepReportPrompt(const Context& ctx, const auth::Principal& p,
                                 const http::Request& r) const;
  Result<Reply> closeReportPrompt(const Context& ctx, const auth::Principal& p,
                                  const http::Request& r) const;
  Result<Reply> reportPromptHelp(const Context& ctx, const auth::Principal& p,
                                 const http::Request& r) const;
  Result<Reply> reportPromptSelect(const Context& ctx, const auth::Principal& p,
                                   const http::Request& r) const;
  // Registers a new reader of the request's frame for `prompt` at `state`,
  // first sweeping expired readers; 429 when the user holds 50. Answers
  // the reader's id and wire form.
  Result<std::pair<std::string, std::string>> holdReportPrompt(
      const Context& ctx, const auth::Principal& p,
      std::shared_ptr<const engine::ReportPrompt> prompt, app::Session session,
      entry::State state) const;
  // A reader of the request's frame and user for `session`, used now.
  std::shared_ptr<heldReportPrompt> newReportReader(const Context& ctx, const auth::Principal& p,
                                                    app::Session session) const;
  // Registers `r` under `id` after sweeping expired readers; 429 with
  // `full` when its user holds 50. With `lock`, the reader is locked into
  // it and marked in flight before anyone can see it.
  Status registerReportReader(const std::string& id, const std::shared_ptr<heldReportPrompt>& r,
                              std::string_view full, std::unique_lock<std::mutex>* lock) const;
  // The user's reader of that id, of the request's frame, locked; unless
  // `closing`, with its session rebuilt for the request and checked
  // against the prompt. Every lookup sweeps expired readers.
  Result<reportPromptGuard> lockedReportPrompt(const Context& ctx, const auth::Principal& p,
                                               bool closing, std::string_view id) const;
  // Whether the user's reader of that id is still held, not expired.
  bool holdsReportReader(const auth::Principal& p, std::string_view id) const;
  // One step of the locked reader's prompt; on success the reader keeps
  // the new state and draft and its serial rises by 1.
  Status advanceReportPrompt(const Context& ctx, heldReportPrompt& r,
                             const entry::Intent& in) const;
  // Forgets every report reader, for the forgetting of all sessions.
  void clearReportPrompts() const;

  // ---- Report runs (report_run.cc).

  Result<Reply> beginReportRun(const Context& ctx, const auth::Principal& p,
                               const http::Request& r) const;
  Result<Reply> currentReportRun(const Context& ctx, const auth::Principal& p,
                                 const http::Request& r) const;
  Result<Reply> stepReportRun(const Context& ctx, const auth::Principal& p,
                              const http::Request& r) const;
  Result<Reply> closeReportRun(const Context& ctx, const auth::Principal& p,
                               const http::Request& r) const;
  Result<Reply> reportRunHelp(const Context& ctx, const auth::Principal& p,
                              const http::Request& r) const;
  Result<Reply> reportRunSelect(const Context& ctx, const auth::Principal& p,
                                const http::Request& r) const;
  // One attempt of the reader's run (its lock held): the receipt stored or
  // recovered, bound, run, and its end kept on the run.
  Status runOwnedReport(const Context& ctx, heldReportPrompt& r) const;
  // Steps the open question with `in`; its answer starts an attempt.
  Status advanceReportRun(const Context& ctx, heldReportPrompt& r, const entry::Intent& in) const;
  // The run state of the reader (its lock held).
  Result<std::string> reportRunWire(const Context& ctx, std::string_view id,
                                    const heldReportPrompt& r) const;
  // The state, or the attempt's failure body when `run` failed.
  Result<Reply> afterReportRun(const Context& ctx, std::string_view id, const heldReportPrompt& r,
                               const Status& run) const;
  // One file of a finished run (report_artifact.cc).
  Result<Reply> reportArtifact(const Context& ctx, const auth::Principal& p,
                               const http::Request& r) const;

  // ---- Report recovery, cancellation and correction (report_recovery.cc).

  Result<Reply> recoverReportRun(const Context& ctx, const auth::Principal& p,
                                 const http::Request& r) const;
  Result<Reply> cancelReportRun(const Context& ctx, const auth::Principal& p,
                                const http::Request& r) const;
  Result<Reply> correctReportParameters(const Context& ctx, const auth::Principal& p,
                                        const http::Request& r) const;
  // Seals the locked reader's run as cancelled, or shows the report that
  // completed first.
  Status cancelOwnedReport(const Context& ctx, heldReportPrompt& r) const;

  // ---- Search readers (search_readers.cc).

  void searchReaderRoutes();
  Result<Reply> beginSearch(const Context& ctx, const auth::Principal& p,
                            const http::Request& r) const;
  Result<Reply> currentSearch(const Context& ctx, const auth::Principal& p,
                              const http::Request& r) const;
  Result<Reply> stepSearch(const Context& ctx, const auth::Principal& p,
                           const http::Request& r) const;
  Result<Reply> arriveSearch(const Context& ctx, const auth::Principal& p,
                             const http::Request& r) const;
  Result<Reply> closeSearch(const Context& ctx, const auth::Principal& p,
                            const http::Request& r) const;
  Result<Reply> searchDialogHelp(const Context& ctx, const auth::Principal& p,
                                 const http::Request& r) const;
  Result<Reply> searchDialogSelect(const Context& ctx, const auth::Principal& p,
                                   const http::Request& r) const;
  // The user's reader of that id, of the request's frame, locked; unless
  // `closing`, with its session rebuilt for the request and the Search
  // field's rights asked again. An idle reader answers as expired.
  Result<searchGuard> lockedSearch(const Context& ctx, const auth::Principal& p, bool closing,
                                   std::string_view id) const;
  // One step of the locked reader; on success it keeps the new state and
  // draft and its serial rises by 1. A Help list opened by the step is
  // refused and changes nothing.
  Status advanceSearch(const Context& ctx, heldSearch& s, const entry::Intent& in) const;
  // Forgets every search reader, for the forgetting of all sessions.
  void clearSearchReaders() const;

  // ---- Wire form (wire.cc).

  // A value of the entity's field from its text (null when absent); 400
  // "unknown field <name>" for a field the entity lacks.
  Result<value::Value> parse(std::string_view entity, std::string_view field,
                             const std::optional<std::string>& text) const;
  // The authorizer's answer.
  Result<bool> allowed(const Context& ctx, const auth::Principal& p, auth::Action action,
                       const auth::Target& target) const;

  // Registers a route; a failure is kept and returned by New.
  void route(std::string_view pattern, std::shared_ptr<const http::Handler> handler);
  void assets();
  void page();
  // Sets the passkey origin and, when it has a "://", the host after it.
  void setPasskeyOrigin(std::string origin);

  // Lock order: dedicated_ is taken first of all; a frame's mu before any
  // held work's; mu_ last and only briefly.
  std::unique_ptr<RWMutex> dedicated_{};
  std::string passkey_host_{};
  std::string passkey_origin_{};
  std::vector<FunctionWindow> windows_{};
  std::shared_ptr<const http::Guide> guide_{};
  std::string about_name_{};
  std::string about_version_{};
  std::string about_driver_{};
  std::shared_ptr<const app::ApplicationInfo> application_info_{};
  const engine::Engine* e_ = nullptr;
  dict::Dictionary d_{};
  Identify identify_{};
  http::Router mux_{};
  std::shared_ptr<const app::FormPresentation> form_presentation_{};
  EntryBehavior entry_behavior_{};
  std::shared_ptr<const app::SessionHooks> session_hooks_{};
  EntrySession entry_session_{};
  std::shared_ptr<const app::CommandAvailability> command_availability_{};
  const Clock* clock_ = nullptr;
  std::optional<Error> route_error_{};
  // Set before serving and only read afterwards.
  std::vector<report::List> reports_{};
  ReportOutput report_output_{};
  Refusals refusals_{};

  mutable std::mutex mu_;
  mutable std::map<std::string, std::shared_ptr<sessionFrame>> frames_{};       // guarded by mu_
  mutable std::map<std::string, std::shared_ptr<held>, std::less<>> drafts_{};  // guarded by mu_
  // A reader's lock is taken before mu_, never while it is held (but for a
  // reader not yet registered).
  mutable std::map<std::string, std::shared_ptr<heldReportPrompt>, std::less<>>
      report_prompts_{};  // guarded by mu_
  mutable std::map<std::string, std::shared_ptr<heldCommand>, std::less<>>
      commands_{};  // guarded by mu_
  // As for report readers, a reader's lock before mu_.
  mutable std::map<std::string, std::shared_ptr<heldSearch>, std::less<>>
      search_readers_{};  // guarded by mu_
};

}  // namespace tessaly::web

#endif  // TESSALY_WEB_SERVER_H_
