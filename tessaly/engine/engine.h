// The record engine: the one object through which the web API, field entry,
// Help and search, and report runs read, create, save, delete and restore
// records and run named commands. One engine exists per open runtime.
//
// New builds it from an open database, the application's dictionary, an
// authorizer and a clock, and applies the options that hand it the
// application's hooks and commands. The engine keeps a private copy of the
// dictionary and indexes it once; nothing a caller does to its own
// dictionary afterwards reaches the engine. WithReporting may be applied
// right after New, before the engine serves; after that nothing in the
// engine changes, so any number of threads may call its operations at once
// without locking. The authorizer, the clock, the database and the hooks
// are called from those threads.
//
// The engine owns no tasks, locks or caches. Every operation opens its own
// store transactions, stamped with the acting user and the engine clock,
// and ends them before it returns.
//
// The operations are spread over source files by subsystem; each subsystem
// has its own section below, in the public and in the private part. The
// errors of edit guards (guard_errors.h), the results of durable work
// (durable_work.h) and related collections (related_collection.h) have
// headers of their own for the callers that need only them.
#ifndef TESSALY_ENGINE_ENGINE_H_
#define TESSALY_ENGINE_ENGINE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessaly/app/contract.h"
#include "tessaly/app/hooks.h"
#include "tessaly/auth/auth.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/time.h"
#include "tessaly/dict/calculations.h"
#include "tessaly/dict/dict.h"
#include "tessaly/engine/durable_work.h"
#include "tessaly/engine/errors.h"
#include "tessaly/engine/guard_errors.h"
#include "tessaly/engine/help.h"
#include "tessaly/engine/related_collection.h"
#include "tessaly/engine/search.h"
#include "tessaly/entry/runtime.h"
#include "tessaly/record/draft.h"
#include "tessaly/record/record.h"
#include "tessaly/store/capabilities.h"
#include "tessaly/store/store.h"
#include "tessaly/work/unit.h"

namespace tessaly::entry {
struct DialogEntry;
struct Hooks;
}  // namespace tessaly::entry

namespace tessaly::engine {

namespace enginetest {
class Peer;
}

class Engine;
class memoReader;
class ReportPrompt;
class ReportReceipt;
struct ReportContext;
struct ReportExecution;
struct ReportRenderContext;
struct heldReportRows;
struct storedCommandResult;
struct ReportRequest;

// The caller's output of a report run (report.h); its error ends the run.
// It only reads what it is given, during the call.
using ReportRenderer =
    std::function<Status(const Context& ctx, const app::ReportDefinition& definition,
                         const app::Result& rows, const ReportRenderContext& context)>;

// The owner under which a dialog's Help fields and custom Lookup are kept:
// this prefix and the dialog's name.
inline constexpr std::string_view DialogOwnerPrefix = "$dialog.";

// A step of construction applied to the engine being built; the first
// failure ends New and no engine is made.
using Option = std::function<Status(Engine& engine)>;

// The application's hook value for an owner (an entity name, or
// DialogOwnerPrefix and a dialog name); null for none. The engine reads an
// answer as a hook set (app::EntityOverridesFor), so an answer that supplies
// no hook of the option's slot registers nothing.
using HookResolver = std::function<std::shared_ptr<const app::Hook>(std::string_view owner)>;
// The whole hook set the application provides for an entity.
using OverridesResolver = std::function<app::EntityOverrides(std::string_view entity)>;

// The options. The resolvers of the per-entity options are asked only while
// the option runs, once per entity in ascending byte order of the names;
// WithDeletionPolicies and WithDialogs keep their resolver and ask it at
// each use. A resolver that is required and absent fails the option with
// "engine: <Slot> resolver required".
Option WithDeletionPolicies(OverridesResolver resolver);  // may be absent
Option WithEditGuards(HookResolver resolver);
Option WithRelationControls(HookResolver resolver);
Option WithDisplays(HookResolver resolver);
Option WithDefaults(HookResolver resolver);
Option WithDialogs(HookResolver resolver);  // may be absent
// Registers each command under its Name: "engine: command name required"
// for a null command or an empty name, "engine: " and the refusal of
// work::ValidateCommandName for a reserved name, "engine: duplicate command
// <name>" for a name given twice.
Option WithCommands(std::vector<std::shared_ptr<const work::Command>> commands);
// Asks the resolver for every entity and for every dialog (under
// DialogOwnerPrefix and its name), in no fixed order.
Option WithLookups(HookResolver resolver);
Option WithSaveHooks(HookResolver resolver);
// Applied to the engine New gave, before it serves: "engine: Reporting
// capability required" for null.
Option WithReporting(std::shared_ptr<const app::Reporting> reporting);

// Builds the engine: `db`, `authorizer` and `clock` are required ("engine:
// database, authorizer and clock are required"); the dictionary must pass
// validation (its problems joined into one error, one a line) and then the
// PICTURE checks of ValidatePictures; every many relation needs a search key
// of its child that starts with the relation's to keys ("engine: relation R:
// B needs a search key starting with [X Y] to load its lines"), and no
// one-to-one relation may have a writable virtual field. Then the options
// run in the order given. `db` and `clock` are not owned and must outlive
// the engine; the authorizer is kept wrapped with the dictionary's field
// policies (auth::WithFieldPolicies).
Result<std::unique_ptr<Engine>> New(store::DB* db, const dict::Dictionary& dictionary,
                                    std::shared_ptr<const auth::Authorizer> authorizer,
                                    const Clock* clock, std::vector<Option> options = {});

// ---- Field entry: free functions.

// A context that carries a copy of `session` (with its own copy of the role
// list) for the application callbacks that run during entry and saves. A
// later WithEntrySession on a derived context hides this one.
Context WithEntrySession(const Context& ctx, const app::Session& session);

// Checks every PICTURE the dictionary declares (entity fields and their
// Help columns, the Search GETs of entities, the fields of dialogs) without
// stopping at the first problem; the problems are joined into one error, one
// a line, each prefixed with where it stands.
Status ValidatePictures(const dict::Dictionary& dictionary);

// ---- Record and line entry: line handles.

class LineEntry;

// How an opened line is accepted.
enum class LineMode : std::uint8_t {
  // Entered like a record: accepted by answering "save" to the question at
  // its end.
  PromptLine = 0,
  // Entered as a complete draft: accepted once entry passes its last field.
  ComposedLine = 1,
};

// An opened line: its handle and the first state of its entry.
struct LineStart {
  std::unique_ptr<LineEntry> Line{};
  entry::State State{};
};

// Moves the held draft `d`, opened on the stored version `opening`, onto
// the newer stored version `saved` of the same record, and the open line
// `l` (may be null) with it. A field only the stored record changed takes
// the stored value; a field only the user changed keeps the user's. When
// some field was changed on both sides to different values, nothing moves:
// the draft stays on its opening version, so that its next save reports
// the conflict instead of overwriting the other change. Nothing moves
// either unless `d` is on `opening`, `saved` is newer and the same record,
// and `l`, when given, was opened on `d` as it is.
void RefreshOwner(record::Draft* d, const record::Record* opening, const record::Record* saved,
                  LineEntry* l);

class Engine {
 public:
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // ---- Core: rights and application sessions (engine.cc).

  // The wrapped authorizer's answer, unchanged.
  Result<bool> Allowed(const Context& ctx, const auth::Principal& principal, auth::Action action,
                       const auth::Target& target) const;
  // Whether the principal may see records of the entity at all: false for
  // an unknown or hidden entity and for a refused view of its identity (the
  // entity and its key fields); the authorizer's error when it fails.
  Result<bool> CanViewReference(const Context& ctx, const auth::Principal& principal,
                                std::string_view entity) const;
  // A copy of `session` whose Tables run each read or write in a store
  // transaction of its own over the engine's database, stamped with the
  // session user as it is now and the engine clock at each begin.
  app::Session ApplicationSession(const app::Session& session) const;

  // ---- Reports (report_catalogue.cc).

  // Whether the application provided reporting hooks.
  bool ReportsBound() const;
  // The declarations the session's user may run, in the application's
  // order, asked of the hooks on every call and checked: IDs of 1 to 128
  // bytes without a slash, a backslash or NUL, unique also among hidden ones, a title,
  // one current document per entity, a known entity; those on whose entity
  // the user lacks "report" are left out, the others' sources validated.
  Result<std::vector<app::ReportDefinition>> ReportDefinitions(const Context& ctx,
                                                               const app::Session& session) const;
  // The declaration of the report `id` as ReportDefinitions gives it,
  // asked of the hooks alone and checked as one of the catalogue's; none
  // when there is none by that ID or the user may not run it.
  Result<std::optional<app::ReportDefinition>> ReportDefinition(const Context& ctx,
                                                                const app::Session& session,
                                                                std::string_view id) const;

  // ---- Report runs (report_run.cc, report_finish.cc, report_recover.cc,
  // report_accept.cc). Each fills `out` as far as the run got, also when it
  // fails, so that a caller can show the rows of a run whose Finished hook
  // failed after the rows were rendered.

  // Runs one report of the session's catalogue for `request`: read-only,
  // writing as one durable operation under "tessaly.report." and the
  // report ID, or finishing in two durable phases, as its declaration says.
  // The rows are checked once and handed to `renderer`; the application's
  // Finished hook hears how the run ended.
  Status RunReport(const Context& ctx, const app::Session& session, const ReportRequest& request,
                   const ReportRenderer& renderer, ReportExecution& out) const;
  // Whether the session's user may be shown the output of `execution`: a
  // finished run with rows, the "view" and "report" rights on its entity
  // and the rights over its rows' sources.
  Status AuthorizeReportOutput(const Context& ctx, const app::Session& session,
                               const ReportExecution& execution) const;
  // The stored run of `report` under `op` (an empty principal or command is
  // filled in), read back without running anything; the store's
  // store::ErrNotFound when it never completed.
  Result<ReportExecution> RecoverReport(const Context& ctx, const auth::Principal& principal,
                                        std::string_view report,
                                        const work::OperationID& op) const;
  // Stores the accepted request as a receipt of the session's user, once:
  // storing the same request again gives an equal receipt and writes
  // nothing.
  Result<std::shared_ptr<const ReportReceipt>> PersistAcceptedReportRequest(
      const Context& ctx, const app::Session& session, const ReportRequest& request) const;
  // The receipt the session's user stored for `report` under the
  // operation identifier `id`; the store's store::ErrNotFound for none.
  Result<std::shared_ptr<const ReportReceipt>> RecoverAcceptedReportRequest(
      const Context& ctx, const app::Session& session, std::string_view report,
      std::string_view id) const;
  // Runs the receipt's request with the answers given so far, unless its
  // run is sealed already, and seals the run's end exactly once; a sealed
  // run is rendered from its seal.
  Status RunAcceptedReport(const Context& ctx, const app::Session& session,
                           const ReportReceipt* receipt, const std::vector<work::Answer>& answers,
                           const ReportRenderer& renderer, ReportExecution& out) const;
  // Seals the receipt's run as cancelled, unless it ended already: gives
  // what the request's outcome now is.
  Result<ReportExecution> CancelAcceptedReport(const Context& ctx, const app::Session& session,
                                               const ReportReceipt* receipt) const;

  // ---- Help and search (input.cc).

  // A copy of the declared field of an entity, whatever the entity's
  // exposure; none when the entity or the field is not declared.
  std::optional<dict::Field> Field(std::string_view entity, std::string_view field) const;

  // ---- Help lists, bounds, selections and suggestions (help.cc,
  // lookup_bounds.cc, help_selection.cc, suggest.cc).

  // HelpWithBehavior without a Help behaviour.
  Result<HelpPage> Help(const Context& ctx, const auth::Principal& principal,
                        const HelpRequest& request) const;
  // One page of the Help list of an entity's field, read in a read snapshot
  // of its own: the field must declare a lookup (store::ErrUnknown, "%w:
  // field has no Help"), and the principal must view the entity and the
  // field. `behavior` is the application's hook value for the lookup
  // entity, or null; its FieldEntry may give the search fields' pictures.
  // A typed text that a column cannot take fails with an error that
  // matches ErrInput.
  Result<HelpPage> HelpWithBehavior(const Context& ctx, const auth::Principal& principal,
                                    const HelpRequest& request,
                                    const std::shared_ptr<const app::Hook>& behavior) const;
  // Whether the application registered a custom Lookup under the owner.
  bool HasCustomLookup(std::string_view entity) const;
  // The rows the Help list of `field` may show, as a fresh filter with All
  // set: the lookup's fixed conditions, narrowed by a custom Lookup of the
  // owner `entity`, which needs the record being edited in the context
  // (WithLookupDraft; ErrState, "%w: custom Help requires its current held
  // draft"). A Lookup answer that changes more than the rows is refused
  // with ErrState.
  Result<store::Filter> LookupBounds(const Context& ctx, const auth::Principal& principal,
                                     std::string_view entity, const dict::Field& field) const;
  // The value a pick from the Help of an entity's field assigns, read again
  // in a read snapshot of its own under the bounds in force now. `id`,
  // `version` and `expected` are the row's identity (empty for a distinct
  // list), version and returned value as the page showed them. A row that
  // no longer qualifies gives an Invalid on the field ("That selection
  // changed. Open Help and choose it again."); a changed version a
  // record::Conflict; a vanished row the store's store::ErrNotFound.
  Result<value::Value> HelpSelection(const Context& ctx, const auth::Principal& principal,
                                     std::string_view entity, std::string_view field,
                                     const record::ID& id, std::int64_t version,
                                     const value::Value& expected) const;
  // HelpSelection that also gives the chosen row.
  Result<HelpChoice> HelpRecordSelection(const Context& ctx, const auth::Principal& principal,
                                         std::string_view entity, std::string_view field,
                                         const record::ID& id, std::int64_t version,
                                         const value::Value& expected) const;
  // The distinct stored values of the lookup field's returned column that
  // begin with `prefix` (a whole value for a kind other than text), under
  // the lookup's fixed conditions, in the key's order, at most `limit` held
  // to 1..MaxSuggestions. Needs the edit or the add right on the field;
  // store::ErrUnknown for a field without suggestions.
  Result<std::vector<std::string>> Suggestions(const Context& ctx, const auth::Principal& principal,
                                               std::string_view owner, std::string_view field,
                                               std::string_view prefix, std::int64_t limit) const;

  // ---- Field entry (entry_session.cc).

  // Locks the stored record for `owner` through the store's edit locks.
  // Without a record, or on a store without edit locks, nothing is locked
  // and the answer is success; the store's refusals (store::ErrRecordBusy,
  // store::ErrUnknown) pass through.
  Status LockEdit(const Context& ctx, std::string_view owner, const record::Record* record) const;
  // Releases every edit lock of `owner`; nothing on a store without them.
  void ReleaseEdit(std::string_view owner) const;
  // Requires "view" on everything the draft shows: its entity, each value,
  // each line's entity and values, and its read-only projections. An absent
  // or temporary draft is refused with ErrInput; the first refusal is the
  // answer.
  Status CheckDraftView(const Context& ctx, const auth::Principal& principal,
                        const record::Draft* draft) const;

  // ---- Single relations (relations.cc).

  // Sets one field of a stored record's draft, or of a new record's, from
  // typed text and refreshes the draft's related records, projections and
  // lines in a read snapshot of its own. On success the draft's Revision
  // moves on by one; on failure the draft is left exactly as it was. A text
  // the field refuses, and a required field left null, are an Invalid on
  // the field.
  Status ApplyField(const Context& ctx, const auth::Principal& principal, record::Draft* draft,
                    std::string_view field, std::string_view text) const;

  // ---- Calculations (calculations.cc).

  // Whether some calculated field calls TODAY, so that requests must carry
  // an entry session with a business date.
  bool UsesCalculatedBusinessDate() const;

  // ---- GET dialogs and dialog Help (dialogs.cc, dialog_help.cc).

  // A copy of the field as the dialog declares it, whatever GET list a
  // running dialog shows; none for an undeclared dialog or field.
  std::optional<dict::Field> DialogField(std::string_view dialog, std::string_view field) const;
  // The entry runtime of the GetBox that `dialog` names, with the temporary
  // draft its entry begins with: owned by the session's ID, one value per
  // GET (every declared field in declaration order without a GET list; the
  // listed ones in list order with one) holding the field's blank value or
  // the reference's initial value, and the reference's working memory. The
  // runtime keeps the draft to exactly those fields and kinds, re-parses
  // each value that a qualified departure leaves and checks it against the
  // field's Help list; a dialog may open nested dialogs. Refusals: no
  // reference (ErrInput, "missing dialog"), an undeclared dialog
  // (store::ErrUnknown, "undeclared GetBox"), a GET the dialog does not
  // declare or that repeats (ErrInput, the name quoted), and the failures
  // of building the draft and the runtime.
  Result<entry::DialogEntry> DialogRuntime(const Context& ctx, const app::Session& session,
                                           const work::DialogRef* dialog) const;

  // The Help of a dialog field, with the field as the dialog declares it
  // and the owner DialogOwnerPrefix and the dialog; no right on an owner is
  // asked. A dialog, field or lookup that is not declared gives bare
  // store::ErrUnknown; the Help machinery's errors pass through unchanged.
  Result<HelpPage> DialogHelp(const Context& ctx, const auth::Principal& principal,
                              std::string_view dialog, std::string_view field,
                              const HelpRequest& request) const;
  Result<HelpPage> DialogHelpWithBehavior(const Context& ctx, const auth::Principal& principal,
                                          std::string_view dialog, std::string_view field,
                                          const HelpRequest& request,
                                          const std::shared_ptr<const app::Hook>& behavior) const;
  // The value a pick from a dialog field's Help assigns, as HelpSelection
  // gives it for an entity field.
  Result<value::Value> DialogHelpSelection(const Context& ctx, const auth::Principal& principal,
                                           std::string_view dialog, std::string_view field,
                                           const record::ID& id, std::int64_t version,
                                           const value::Value& expected) const;
  Result<HelpChoice> DialogHelpRecordSelection(const Context& ctx, const auth::Principal& principal,
                                               std::string_view dialog, std::string_view field,
                                               const record::ID& id, std::int64_t version,
                                               const value::Value& expected) const;

  // ---- Edit guards (guards.cc).

  // Asks the entity's edit guard whether the session's user may go on with
  // `action` ("add" without a base record; "edit", "delete" or "restore"
  // on `base`, the stored record as the user saw it). First the entity
  // must be known and exposed "crud" (bare ErrDenied otherwise), the action
  // and base must fit (bare ErrInput), and the user must hold the action
  // on the entity and view its identity. An unguarded entity then
  // continues. A guarded one is asked with an application session, after
  // a base record whose stored version moved on has given a
  // record::Conflict; a verdict that breaks its own rules, or a question
  // that is invalid or names a dialog that cannot be built, fails with
  // ErrInput or the question's error.
  Result<app::Verdict> CheckGuard(const Context& ctx, const app::Session& session,
                                  auth::Action action, std::string_view entity,
                                  const record::Record* base) const;

  // ---- New and loaded drafts (new_draft.cc, load.cc, display.cc).

  // A new draft of a record of its own, made as NewDraftSession makes it
  // for the application session that the context carries for the same user
  // (WithEntrySession), else for a session of the principal alone; the
  // principal is the one given and no form is named either way.
  Result<record::Draft> NewDraft(const Context& ctx, const auth::Principal& principal,
                                 std::string_view entity) const;
  // A new draft of a record of its own for the session's user: the entity
  // must be exposed "crud" (bare ErrDenied otherwise) and a form the
  // session names must be one of the entity's (ErrInput). The entity's
  // Defaults hook fills it, its edit guard is asked for "add" (a
  // GuardRefused or GuardQuestion is the answer), its single relations
  // and calculations are resolved in a read snapshot of its own, and the
  // scroll windows of the session's form (or of the first form) are
  // projected. Nothing is stored.
  Result<record::Draft> NewDraftSession(const Context& ctx, const app::Session& session,
                                        std::string_view entity) const;
  // The stored record `id` of the entity as a draft: the record, the rows
  // of its line relations and its related records read in one read
  // snapshot, everything the principal may not view removed, then the
  // entity's RelationControl and Display hooks run outside the snapshot
  // and the scroll windows of the first form projected. A soft-deleted
  // record comes with exactly the lines deleted together with it. More
  // than MaxLines rows in one relation fail the load.
  Result<record::Draft> Load(const Context& ctx, const auth::Principal& principal,
                             std::string_view entity, const record::ID& id) const;
  // Whether some entity has a Display or a RelationControl hook, so that
  // requests must carry the user's entry session for them.
  bool UsesDisplay() const;

  // ---- Scroll windows (scroll_windows.cc).

  // A copy of the draft of a stored record with the scroll window `window`
  // of its form `form` moved by `motion` ("UP", "DOWN", or "THUMBPOS" to
  // `target`) and its Revision one higher, also when the window did not
  // move; the draft itself is not changed. It also projects a window that
  // was never projected: a caller that enters a loaded draft on a form
  // other than the first moves each of that form's windows to its stored
  // offset this way before entry begins. A missing or temporary draft, an
  // undeclared window and an invalid stored offset fail with ErrInput; a
  // field of the window the principal may not view with ErrDenied.
  Result<record::Draft> ScrollWindowView(const Context& ctx, const auth::Principal& principal,
                                         const record::Draft* draft, std::string_view form,
                                         std::string_view window, std::string_view motion,
                                         std::int64_t target) const;

  // ---- Saving (save.cc).

  // Writes a stored record's draft or a new record's, with the rows of its
  // line relations, in one write transaction; the transaction runs again
  // while the store asks for a retry, MaxAttempts in all. Everything is
  // checked and planned before the first transaction begins: the draft's
  // problems come back together as one Invalid, the record's first, and
  // nothing is written. Gives the record's identity. Refused inside a
  // running durable unit, for an entity with save hooks (they save only as
  // durable operations) and for a deleted record. The draft is not changed.
  Result<record::ID> Save(const Context& ctx, const auth::Principal& principal,
                          const record::Draft* draft) const;
  // Whether save hooks are registered for the entity.
  bool HasSaveHooks(std::string_view entity) const;

  // ---- Application memory (memory.cc).

  // The held draft `current` as an application hook changed it into
  // `candidate`, accepted as a new copy: the candidate must keep the
  // record's identity, hold only declared fields and line collections with
  // values of their kinds, loses what the principal may not view, and has
  // its single relations resolved again in a read snapshot of its own. Its
  // own Revision is ignored: the result carries current's, one higher when
  // it differs from current in anything. Neither draft is changed.
  Result<record::Draft> ApplyMemory(const Context& ctx, const auth::Principal& principal,
                                    const record::Draft* current,
                                    const record::Draft* candidate) const;

  // ---- Record search, navigation and virtual keys (search.cc,
  // search_runtime.cc, navigation.cc, virtual_search.cc). Each operation
  // checks its rights first, then reads in one read snapshot of its own,
  // rolled back on every way out.

  // One page of the select's records, positioned at `locator` when one is
  // given (the select must then start at First without a cursor, and the
  // locator be a non-null value of the kind of its key's first field,
  // among the select's Fields when it names any: ErrInput; an undeclared
  // key is bare store::ErrUnknown). Fields the principal may not view are
  // removed from the rows.
  Result<HelpPage> SearchHelp(const Context& ctx, const auth::Principal& principal,
                              const store::Select& select, const value::Value* locator) const;
  // SearchHelp without a locator, as a plain page.
  Result<store::Page> Search(const Context& ctx, const auth::Principal& principal,
                             const store::Select& select) const;
  // The Help of the entity's Search GET whose key is `origin`: the select's
  // key must be one of its Help keys (bare ErrInput), and the user must
  // search by `origin` itself. A custom Lookup of the entity may narrow the
  // rows by a Where and nothing else (ErrState, "%w: Search Help supports
  // Where only").
  Result<HelpPage> SearchGETHelp(const Context& ctx, const app::Session& session,
                                 std::string_view origin, const store::Select& select,
                                 const value::Value* locator) const;
  // Every record of the select, its paging replaced, read in pages and
  // stripped of what the principal may not view. More than `max` rows fail
  // with store::ErrTooBroad, "%w: more than <max> rows; narrow the report",
  // as soon as a page passes the count.
  Result<std::vector<record::Record>> Collect(const Context& ctx, const auth::Principal& principal,
                                              const store::Select& select,
                                              std::int64_t max) const;
  // The entry of the entity's Search GET `key`: a one-field draft runtime
  // titled "Search" over the temporary draft SearchOwnerPrefix and the
  // entity, owned by the session's ID, its field shaped from the first
  // part of the searched key (through a virtual key: of the line entity's
  // key). Its rights are asked now and before every callback of the
  // entry. `behavior` is asked for WHEN and VALID handlers only when the
  // Search GET binds some; each must be one it registers, else ErrInput,
  // "%w: unregistered Search entry handler %q".
  Result<entry::DialogEntry> SearchRuntime(const Context& ctx, const app::Session& session,
                                           std::string_view entity, std::string_view key,
                                           const std::shared_ptr<const app::Hook>& behavior) const;
  // Where the stored record behind the draft stands in the order of the
  // search key `key` (empty: the record-order key) among the records of
  // `scope`; a draft of a new record gives all false and reads nothing. An
  // unknown key is store::ErrUnknown, "%w: search key".
  Result<engine::Navigation> Navigation(const Context& ctx, const auth::Principal& principal,
                                        const record::Draft& draft, std::string_view key,
                                        store::DeletedScope scope) const;
  // The record's number in record order and the entity's record count as
  // the store reports them; `id` may be empty. A store without the
  // capability gives bare store::ErrUnknown.
  Result<store::FileStatus> FileStatus(const Context& ctx, const auth::Principal& principal,
                                       std::string_view entity, const record::ID& id) const;
  // One page of hits of the parent's virtual key: line records in the
  // order of the key, each with its parent loaded for display.
  Result<VirtualPage> VirtualSearch(const Context& ctx, const auth::Principal& principal,
                                    const VirtualSelect& request) const;
  // Where the line record `line` stands among the line records of the
  // virtual key `key` whose own state and whose parent's lie in `scope`,
  // and whether it and the parent the draft holds are still included and
  // linked. No draft, or one of a new record, gives all false.
  Result<engine::Navigation> VirtualNavigation(const Context& ctx,
                                               const auth::Principal& principal,
                                               const record::Draft* draft, std::string_view key,
                                               const record::ID& line,
                                               store::DeletedScope scope) const;
  // The line record `line` with its unique parent loaded for display. A
  // line or parent outside `scope`, or a line without its link values, is
  // store::ErrNotFound.
  Result<VirtualRecord> VirtualLoad(const Context& ctx, const auth::Principal& principal,
                                    std::string_view entity, std::string_view key,
                                    const record::ID& line, store::DeletedScope scope) const;

  // ---- Record entry (entry_runtime.cc, entry_callbacks.cc).

  // The entry runtime of a whole record on the entity's form `form`: the
  // fields the session's user may view and enter, screen by screen, with a
  // line control field ("$lines." and the relation) after each region that
  // shows lines, and the engine's callbacks around every hook of
  // `behavior` (the entity's hook value; may be null). A stored draft is
  // entered with "edit" (its keys are not enterable, its edit guard is
  // asked), a new one with "add". Duplicate copies from the stored base,
  // else from the one source given. The draft is not changed. Refusals: no
  // draft (ErrInput), an entity not exposed "crud" or a deleted record
  // (ErrDenied), the view check and rights, an unknown form
  // (store::ErrUnknown), no enterable field ("no editable fields in this
  // form", ErrDenied), two sources or one of another record type (ErrInput),
  // entry bindings without the application's FieldEntry, and the guard's
  // GuardRefused or GuardQuestion.
  Result<std::shared_ptr<const entry::Runtime>> EntryRuntime(
      const Context& ctx, const app::Session& session, const record::Draft* d,
      std::string_view form, const std::shared_ptr<const app::Hook>& behavior,
      const std::vector<record::Record>& sources = {}) const;

  // ---- Line entry (line_entry.cc, apply_lines.cc).

  // Opens line `index` (-1: a new line) of the line relation `relation` of
  // `parent` for entry on a child draft of its own, with the columns the
  // parent's form `form` shows for it ("$tessaly.notes": the entity's
  // notes). `behavior` is the child entity's hook value. The parent must
  // be one the user adds or edits. BeginLine takes at most one mode
  // (PromptLine when none) and starts forward; BeginLineAt starts in
  // `direction`. The parent is never changed; nothing is stored.
  Result<LineStart> BeginLine(const Context& ctx, const app::Session& session,
                              const record::Draft* parent, std::string_view form,
                              std::string_view relation, std::int64_t index,
                              const std::shared_ptr<const app::Hook>& behavior,
                              const std::vector<LineMode>& modes = {}) const;
  Result<LineStart> BeginLineAt(const Context& ctx, const app::Session& session,
                                const record::Draft* parent, std::string_view form,
                                std::string_view relation, std::int64_t index,
                                const std::shared_ptr<const app::Hook>& behavior, LineMode mode,
                                entry::Direction direction) const;
  // BeginLine for a line of a related collection of a stored parent, which
  // the user needs only to view.
  Result<LineStart> BeginRelatedLine(const Context& ctx, const app::Session& session,
                                     const record::Draft* parent, std::string_view form,
                                     std::string_view relation, std::int64_t index,
                                     const std::shared_ptr<const app::Hook>& behavior,
                                     LineMode mode) const;
  // A copy of `parent` with line `index` of `relation` marked for removal
  // at the next save (`remove` false clears the mark), its Revision one
  // higher when the mark changed. A stored line must belong to the parent
  // and needs "delete" on the child entity; an unsaved one needs "add".
  // SetLineRemoved needs the add or edit right on the parent,
  // SetRelatedLineRemoved (a related collection of a stored parent) only
  // the view of it.
  Result<record::Draft> SetLineRemoved(const Context& ctx, const auth::Principal& p,
                                       const record::Draft* parent, std::string_view form,
                                       std::string_view relation, std::int64_t index,
                                       bool remove) const;
  Result<record::Draft> SetRelatedLineRemoved(const Context& ctx, const auth::Principal& p,
                                              const record::Draft* parent, std::string_view form,
                                              std::string_view relation, std::int64_t index,
                                              bool remove) const;

  // ---- Related collections (related_collections.cc).

  // The active rows of the line relation `relation` of the stored record
  // `id`, in the relation's key order, less what the principal may not
  // view. A deleted owner is ErrState; an unknown relation ErrInput.
  Result<RelatedCollection> LoadRelatedCollection(const Context& ctx,
                                                  const auth::Principal& principal,
                                                  std::string_view entity, const record::ID& id,
                                                  std::string_view relation) const;
  // Writes the rows of a collection as a save writes a draft's lines, in
  // one write transaction run again while the store asks for a retry. The
  // owner is not written; its version and that of each stored row must be
  // what the collection read (record::Conflict otherwise). More than
  // MaxLines rows, or no collection, is ErrInput before anything is read.
  Status SaveRelatedCollection(const Context& ctx, const auth::Principal& principal,
                               const RelatedCollection* collection) const;

  // ---- Named commands (commands.cc).

  // Runs the command registered under the request's Op.Command as a
  // durable operation: once per identity (principal, command, identifier)
  // and request, its result stored with its writes; the same identity and
  // request again give the stored result, another request under it
  // store::ErrOperationReuse. The command's Prepare questions are asked
  // before its Execute runs; a question ends the run as
  // "decision_required", to be run again with the answer added. Needs the
  // "command" right on the request's entity. An unregistered command is
  // store::ErrUnknown.
  Result<CommandExecution> Command(const Context& ctx, const app::Session& session,
                                   const work::Request& request) const;
  // The registered command names in ascending byte order.
  std::vector<std::string> CommandNames() const;
  // The stored result of a command operation of the principal that
  // completed earlier: ErrInput for another principal's identity, an empty
  // identifier or an unregistered command; store::ErrNotFound for one that
  // never completed; store::ErrOperationReuse when a given fingerprint
  // differs from the stored one. The "command" right is asked again.
  Result<work::Result> RecoverCommand(const Context& ctx, const auth::Principal& principal,
                                      const work::OperationID& op) const;

  // ---- Hooked durable saving (hooked_save.cc).

  // Saves a stored draft as a durable operation under the command
  // "tessaly.save." and its entity: the entity's save hooks run inside the
  // operation's one write transaction, a hook's question ends the run as
  // "decision_required", and a repeated request under the same identity
  // gives the stored result without running anything. An entity without
  // save hooks is saved as a plain save would, inside the operation.
  Result<CommandExecution> SaveSession(const Context& ctx, const app::Session& session,
                                       const SaveRequest& request) const;
  // The stored result of a durable save of the principal's own that
  // completed earlier; ErrInput for another user's or another entity's
  // identity, store::ErrNotFound for one that never completed.
  Result<work::Result> RecoverSave(const Context& ctx, const auth::Principal& principal,
                                   std::string_view entity, const work::OperationID& op) const;
  // Whether the database keeps durable operations.
  bool DurableSaves() const;

  // ---- Deleting and restoring (delete_restore.cc).

  // Soft-deletes the record `id` of a "soft" entity exposed "crud", with
  // the rows of its line relations (shared notes aside), all with one
  // deletion time; `expected` is the version the caller read
  // (record::Conflict when it moved). The entity's edit guard is asked
  // first: a refusal is a GuardRefused, a question a GuardQuestion whose
  // confirm runs the delete for the same user. An entity with a delete
  // policy is deleted as a durable unit that runs the policy first.
  Status Delete(const Context& ctx, const auth::Principal& principal, std::string_view entity,
                const record::ID& id, std::int64_t expected) const;
  // Restores a soft-deleted record and exactly the lines deleted together
  // with it, as Delete deletes them; a restore policy runs after the lines
  // and before the record.
  Status Restore(const Context& ctx, const auth::Principal& principal, std::string_view entity,
                 const record::ID& id, std::int64_t expected) const;

 private:
  friend Result<std::unique_ptr<Engine>> New(store::DB* db, const dict::Dictionary& dictionary,
                                             std::shared_ptr<const auth::Authorizer> authorizer,
                                             const Clock* clock, std::vector<Option> options);
  friend Option WithDeletionPolicies(OverridesResolver resolver);
  friend Option WithEditGuards(HookResolver resolver);
  friend Option WithRelationControls(HookResolver resolver);
  friend Option WithDisplays(HookResolver resolver);
  friend Option WithDefaults(HookResolver resolver);
  friend Option WithDialogs(HookResolver resolver);
  friend Option WithCommands(std::vector<std::shared_ptr<const work::Command>> commands);
  friend Option WithLookups(HookResolver resolver);
  friend Option WithSaveHooks(HookResolver resolver);
  friend Option WithReporting(std::shared_ptr<const app::Reporting> reporting);
  // The tests' access to the package-private operations.
  friend class enginetest::Peer;

  // A many relation ready for reading lines.
  struct lineSpec {
    const dict::Relation* rel = nullptr;
    // The relation's target: the entity of the lines.
    const dict::Entity* child = nullptr;
    // The child's search key that lists one parent's lines.
    std::string key;
  };

  template <class Hook>
  using hookMap = std::map<std::string, std::shared_ptr<const Hook>, std::less<>>;

  Engine(store::DB* db, dict::Dictionary snapshot, std::unique_ptr<auth::Authorizer> auth,
         const Clock* clock);

  // ---- Core (engine.cc).

  // The option that registers, under each owner, the hook in `slot` of the
  // resolver's answer for it. The owners are the entities in ascending byte
  // order, then, with `dialogs`, every dialog under DialogOwnerPrefix.
  template <class Hook>
  static Option perOwnerOption(HookResolver resolver, hookMap<Hook> Engine::*target,
                               std::shared_ptr<const Hook> app::EntityOverrides::*slot,
                               std::string_view name, bool dialogs);

  // The indexes of the dictionary snapshot: notes, entities, lines, singles
  // and dialogs.
  Status index();
  // The entity, unless it is unknown or hidden (exposure "none"); both fail
  // alike with store::ErrUnknown, "%w: entity %q".
  Result<const dict::Entity*> entity(std::string_view name) const;
  // Nothing when allowed; the authorizer's own error when it fails; else
  // ErrDenied, "%w: <action> <entity>[.<field>]".
  Status allow(const Context& ctx, const auth::Principal& principal, auth::Action action,
               const auth::Target& target) const;
  // Removes from `values` every declared field of the entity that the
  // principal may not view, asking in declaration order; names that are no
  // declared field stay. An authorizer error stops the walk.
  Status visible(const Context& ctx, const auth::Principal& principal, const dict::Entity& entity,
                 record::ValueMap& values) const;
  // "view" on the entity, then on each key field in key order.
  Status viewIdentity(const Context& ctx, const auth::Principal& principal,
                      const dict::Entity& entity) const;
  // The line relations of an entity, in dictionary order; empty for none.
  const std::vector<lineSpec>& linesOf(std::string_view entity) const;
  // The one-to-one relations from an entity, in dictionary order.
  const std::vector<const dict::Relation*>& singlesOf(std::string_view entity) const;

  // ---- Field entry (entry_session.cc, entry_lines.cc, entry_parse.cc,
  // calculations.cc).

  // Requires "view" on each projected value of the entity: a calculated
  // field, or a virtual field of a one-to-one relation with its source and
  // the related key. Any other name fails with "%w: unknown projection
  // %s.%s" (ErrInput).
  Status checkProjectionView(const Context& ctx, const auth::Principal& principal,
                             const dict::Entity& entity, const record::ValueMap& projection) const;
  // Refuses a candidate that changed what application code may not touch:
  // projections other than calculated fields, related snapshots, and the
  // stored rows behind line collections. Every refusal wraps ErrInput.
  Status entryLineIdentity(const record::Draft& before, const record::Draft& candidate) const;
  // Checks every line collection of `candidate` against `prior`: the rights
  // each changed row needs, the fields only the engine may set, and each
  // changed value through Input, which it rewrites in `candidate` in the
  // form Input gives. A value Input refuses gives an entry::Rejection.
  Status checkEntryLines(const Context& ctx, const auth::Principal& principal,
                         const record::Draft& prior, record::Draft& candidate) const;
  // The PICTURE the field-entry behaviour gives for a field; empty means the
  // dictionary's. With `custom` the behaviour is the application's own and
  // is given an application session and its tables as reader.
  Result<dict::Picture> entryPicture(const Context& ctx, const app::Session& session,
                                     const app::FieldEntry& behavior, bool custom,
                                     std::string_view field) const;
  // Compiles the calculated fields of every entity, with the virtual fields
  // of its one-to-one relations as further inputs, into `calculations_`.
  Status bindCalculations();
  // The draft's projection map with its calculated fields computed anew
  // from its values and the given projections: a field the principal may
  // not view, or whose inputs it may not view or the draft lacks, is left
  // out; a new draft's unset fields count as blank. TODAY is the business
  // date of the entry session in `ctx`. A failed evaluation is an Invalid
  // with one problem on line -1. A temporary draft, or one of an entity
  // without calculated fields, gives `projection` as it is.
  Result<std::optional<record::ValueMap>> calculate(
      const Context& ctx, const auth::Principal& principal, const record::Draft& draft,
      const std::optional<record::ValueMap>& projection) const;

  // The new projection maps of the draft's lines, each line refreshed as a
  // draft of its child entity that sees its parent's key values; the draft's
  // own Lines when no collection needs projecting. The draft is not changed.
  // The line refreshes share the memo of the draft's refresh.
  Result<std::optional<record::LineMap>> projectLines(const Context& ctx,
                                                      const auth::Principal& principal,
                                                      memoReader& reader,
                                                      const record::Draft& draft) const;

  // ---- Single relations (relations.cc).

  // The active target record that the source values name through the
  // relation; none when a from key is blank or nothing matches.
  Result<std::optional<record::Record>> resolveOne(const Context& ctx,
                                                   const auth::Principal& principal,
                                                   store::Reader& reader,
                                                   const dict::Relation& relation,
                                                   const record::ValueMap& values) const;
  // Rebuilds the draft's related snapshots and projections from its values,
  // recalculates it, re-projects its lines and checks its lookup fields. A
  // missing target is a problem for the relations of which `strict_field`
  // is a from key, or for all with `strict_all`. A failure leaves the draft
  // as it was. The refresh and those of its lines read each target and
  // lookup row once (memoReader).
  Status refreshRelated(const Context& ctx, const auth::Principal& principal, store::Reader& reader,
                        record::Draft& draft, std::string_view strict_field, bool strict_all) const;
  // refreshRelated reading through the memo of the refresh it is part of.
  Status refreshWith(const Context& ctx, const auth::Principal& principal, memoReader& reader,
                     record::Draft& draft, std::string_view strict_field, bool strict_all) const;
  // Checks strictly that the values of a record or of one line, saved with
  // `draft`, name an active target wherever the dictionary demands one; the
  // problems are filed under `relation` and `line`.
  Status validateRelations(const Context& ctx, const auth::Principal& principal,
                           store::Reader& reader, const dict::Entity& entity,
                           const record::ValueMap& values, std::string_view relation,
                           std::int64_t line, const record::Draft* draft) const;

  // ---- GET dialogs and edit guards (dialogs.cc, decisions.cc, guards.cc).

  // What a temporary draft's runtime does at its end: a GetBox asks its
  // DialogAccept; a draft runtime (a search GET) finishes at once.
  enum class runtimeKind : std::uint8_t { dialog = 1, draft = 2 };
  // What the hooks of one temporary runtime share: the engine, the session
  // and declaration they were built for, the dialog's hooks and the access
  // check.
  struct temporaryBinding;

  // The runtime and temporary draft of the dialog declared by `spec`, with
  // `initial` over the fields' blank values and `contract` the dialog's
  // resolved hooks. `access`, when given, runs first in every check of the
  // draft. A dialog runtime refuses a contract that provides AbortControl
  // or Locator.
  Result<entry::DialogEntry> temporaryRuntime(const Context& ctx, const app::Session& session,
                                              const dict::Dialog& spec,
                                              const record::ValueMap& initial,
                                              const app::EntityContract& contract, runtimeKind kind,
                                              std::function<Status(const Context&)> access) const;
  // Checks a question before anyone is asked it: its own rules, and that
  // the dialog it names builds. Gives that dialog's temporary draft, whose
  // value names and kinds are the shape of its answers; none for a
  // question with buttons.
  Result<std::optional<record::Draft>> decisionDraft(const Context& ctx,
                                                     const app::Session& session,
                                                     const work::Decision& decision) const;
  // The part of CheckGuard that reads, through `reader`: the version check
  // of the base record, the guard and the judgement of its verdict. An
  // unguarded entity continues once the version check passed.
  Result<app::Verdict> guardInReader(const Context& ctx, const app::Session& session,
                                     store::Reader& reader, auth::Action action,
                                     const dict::Entity& entity, const record::Record* base) const;
  // CheckGuard as an error: none to go on, a GuardRefused for Cancel, a
  // GuardQuestion without confirm action for Ask, or CheckGuard's error.
  Status requireGuard(const Context& ctx, const app::Session& session, auth::Action action,
                      std::string_view entity, const record::Record* base) const;

  // ---- Entry shortcuts (shortcuts.cc).

  // Sets the Shortcuts and RunShortcut hooks to the application's
  // FieldEntry `behavior` (never null), behind access. Both act with the
  // entry session of the call's context, falling back to `bound`; only
  // DraftAction shortcuts are offered, and RunShortcut may not change a
  // read-only projection.
  void bindDraftShortcuts(entry::Hooks& hooks, const app::Session& bound,
                          std::shared_ptr<const app::FieldEntry> behavior) const;
  // Whether the session's user may work on the draft: a temporary draft
  // passes; otherwise CheckDraftView, then "edit" (stored) or "add" (new)
  // on its entity.
  Status access(const Context& ctx, const app::Session& session,
                const record::Draft& draft) const;

  // ---- Scroll windows (scroll_windows.cc).

  // Projects each window of the form named `form` (empty: the first form)
  // into the draft at its stored offset, clamped into range; a window the
  // principal may not view is skipped. A form the entity lacks is ErrInput.
  // The windows projected before a failure stay projected.
  Status initializeScrollWindows(const Context& ctx, const auth::Principal& principal,
                                 record::Draft& draft, std::string_view form) const;
  // When the entity's form `form` has scroll windows, wraps the hooks so
  // that leaving a slot writes it back into its row, each window under the
  // active field offers a shortcut, and running one scrolls the window.
  // Nothing changes for a form without windows.
  void bindScrollWindowActions(entry::Hooks& hooks, const dict::Entity& entity,
                               const app::Session& session, std::string_view form) const;
  // The first window so named of the first form so named; ErrInput
  // ("unknown scroll window") for none.
  Result<const dict::ScrollWindow*> windowSpec(std::string_view entity, std::string_view form,
                                               std::string_view window) const;
  // CheckDraftView, then "view" on every source and slot field of the
  // window and on its offset field.
  Status windowRights(const Context& ctx, const auth::Principal& principal,
                      const record::Draft& draft, const dict::ScrollWindow& window) const;
  // Moves the window and writes its slots and offset into the draft's
  // values; with `capture` the slots are first read back into the rows.
  // A failure leaves the draft as it was.
  Status projectWindow(record::Draft& draft, const dict::ScrollWindow& window,
                       std::string_view motion, std::int64_t target, bool capture) const;

  // ---- Loading (load.cc).

  // The draft of a stored record read through `reader`, with its lines and,
  // for an entity without a RelationControl hook, its related records;
  // what the principal may not view is removed. No display hook runs.
  Result<record::Draft> loadIn(const Context& ctx, const auth::Principal& principal,
                               store::Reader& reader, const dict::Entity& entity,
                               const record::ID& id) const;
  // The rows of the relation that belong to `parent`, in the relation's
  // key order and in the given deleted scope; more than MaxLines fail.
  Result<std::vector<record::Record>> linesIn(const Context& ctx, store::Reader& reader,
                                              const lineSpec& spec, const record::Record& parent,
                                              store::DeletedScope scope) const;
  // The rows of the relation deleted together with the soft-deleted
  // `parent`: those whose deletion time is the parent's.
  Result<std::vector<record::Record>> deletedWith(const Context& ctx, store::Reader& reader,
                                                  const lineSpec& spec,
                                                  const record::Record& parent) const;
  // Whether the relation is the entity's files-menu notes relation and no
  // form shows it, in a scroll window or in the lines of a region.
  bool notesOutsideForm(const dict::Entity& entity, const dict::Relation& relation) const;

  // ---- New drafts (new_draft.cc).

  // NewDraftSession; a draft that is not `standalone` (the draft of a new
  // line) skips the form check and the edit guard, and gets the windows of
  // the entity's first form.
  Result<record::Draft> newDraftSession(const Context& ctx, const app::Session& session,
                                        std::string_view entity, bool standalone) const;
  // A fresh draft of the entity filled by its Defaults hook, checked, and
  // refreshed in a read snapshot of its own.
  Result<record::Draft> initializeNewDraft(const Context& ctx, const app::Session& session,
                                           const dict::Entity& entity) const;

  // ---- Display of loaded drafts (display.cc).

  // Finishes a loaded draft: relation control, the Display hook's values
  // (less what the principal may not view), then the scroll windows of the
  // first form. Neither hook runs for a draft without a stored base.
  Status displayLoaded(const Context& ctx, const auth::Principal& principal,
                       record::Draft& draft) const;
  // Runs the entity's RelationControl hook on a copy of a loaded draft,
  // checks what it did and refreshes the copy's related records in a read
  // snapshot of its own; the draft becomes the copy. On failure the draft
  // stays as it was.
  Status prepareLoadedRelations(const Context& ctx, const auth::Principal& principal,
                                record::Draft& draft) const;

  // ---- Saving (row_write.cc).

  // One planned row write of a save.
  struct write {
    const dict::Entity* en = nullptr;
    // The stored row as the caller read it; none for a new row.
    std::optional<record::Record> base{};
    // What the write stores: for an update only the fields that differ
    // from base, for an insert every value to store.
    record::ValueMap changed{};
    // The write removes the stored row base.
    bool remove = false;
    // The fields whose right was asked while planning, in ascending byte
    // order; asked again inside the transaction.
    std::vector<std::string> authFields{};
  };

  // Decides what one row of a save writes: the record (`relation` empty,
  // `line` -1) or one line, whose `links` are its fields that link it to
  // the record. Problems the user can mend go into `invalid`, filed under
  // `relation` and `line`: those of the supplied values in byte order of
  // their names, then key changes, stamps, links, required entry-only
  // fields and required stored fields. A refused right, and a changed row
  // of an entity that is not "crud" (ErrDenied), end the check as errors.
  // A value equal to its counterpart in `inherited` needs no field right.
  Result<write> rowWrite(const Context& ctx, const auth::Principal& principal,
                         const dict::Entity& entity, const std::optional<record::Record>& base,
                         const record::ValueMap& values, std::string_view relation,
                         std::int64_t line, const std::vector<std::string>& links, Invalid& invalid,
                         const record::ValueMap* inherited = nullptr) const;

  // ---- Plain saving (save.cc).

  // The values a replacement copies from its stored original; a value a
  // row supplies unchanged from them needs no field right.
  struct replacementCopy {
    // The original record's stored values.
    std::optional<record::ValueMap> parent{};
    // Relation -> one entry per line of the draft, in the same positions:
    // the stored values of the row the line copies, or none.
    std::map<std::string, std::vector<std::optional<record::ValueMap>>> lines{};
  };
  // A line that is validated inside the transaction.
  struct lineCheck {
    lineSpec spec{};
    std::optional<record::Record> base{};
    // The line's values as the draft holds them.
    record::ValueMap values{};
    // The line's position in its relation's list.
    std::int64_t index = 0;
  };
  struct lineWrite {
    lineSpec spec{};
    write row{};
  };
  // What one save writes, decided before any transaction begins and used
  // unchanged by every attempt.
  struct savePlan {
    // The plan's own copy of the draft being saved.
    record::Draft draft{};
    // Every line not marked for removal, in planning order.
    std::vector<lineCheck> checks{};
    write parent{};
    // The stored record is updated, though none of its values changed,
    // because some line is written.
    bool touch = false;
    // In planning order: relations in byte order of their names, lines in
    // list order.
    std::vector<lineWrite> lines{};
  };
  // The identity of a saved record and the rows a save created: the record
  // (when inserted) first, then the lines in write order.
  struct aggregateWrite {
    record::ID id{};
    std::vector<work::Ref> created{};
  };

  // The write plan of the draft of `entity`; `inherited` is the copy of a
  // replacement, or null. Every problem of the record and its lines comes
  // back in one Invalid, the record's first; a refused right ends planning.
  Result<savePlan> plan(const Context& ctx, const auth::Principal& principal,
                        const dict::Entity& entity, const record::Draft& draft,
                        const replacementCopy* inherited) const;
  // Adds to `out` the checks and writes of the draft's lines, and to
  // `invalid` their problems.
  Status planLines(const Context& ctx, const auth::Principal& principal,
                   const dict::Entity& entity, const record::Draft& draft, savePlan& out,
                   Invalid& invalid, const replacementCopy* carry) const;
  // Empty when the stored `line` belongs to `parent` (none for a record not
  // yet stored) by the relation's keys; else the refusal.
  static std::string belongs(const lineSpec& spec, const std::optional<record::Record>& parent,
                             const record::Record& line);
  // One attempt of a plain save: its own write transaction, committed only
  // when every write succeeded.
  Result<record::ID> unit(const Context& ctx, const auth::Principal& principal,
                          const savePlan& plan) const;
  // The writes of a plan through `tx`, stamped at `time`: rights asked
  // again, stored lines reserved, single relations checked against the
  // store, then the record and its lines. For a stored record the lines
  // are checked, and the versions of the stored lines to write compared,
  // before the record is written, so that such a refusal writes nothing.
  Result<aggregateWrite> writeAggregate(const Context& ctx, const auth::Principal& principal,
                                        store::Writer& tx, const savePlan& plan,
                                        Instant time) const;
  // Checks every line of the plan against the store, then writes the
  // plan's lines, linked to the record by `parent` (its values with its
  // identity); gives the line rows created.
  Result<std::vector<work::Ref>> writeRelatedRows(const Context& ctx,
                                                  const auth::Principal& principal,
                                                  store::Writer& w, const savePlan& plan,
                                                  const record::ValueMap& parent,
                                                  Instant time) const;
  // The two halves of writeRelatedRows.
  Status checkLines(const Context& ctx, const auth::Principal& principal, store::Reader& reader,
                    const savePlan& plan, const record::ValueMap& parent) const;
  Result<std::vector<work::Ref>> writeLines(const Context& ctx, const auth::Principal& principal,
                                            store::Writer& w, const savePlan& plan,
                                            const record::ValueMap& parent, Instant time) const;
  // Whether checking a line of one of the entity's line relations may read
  // rows of the entity itself: a line's single relation or lookup targets
  // it. Such a check may see the record's own write.
  bool linesMayRead(const dict::Entity& entity) const;
  // The Conflict that the plan's first stale stored line meets when it is
  // written, provided every line write before it is sure to pass; none
  // when no line is stale or that is not sure.
  static std::optional<Error> staleLine(const Context& ctx, store::Writer& tx,
                                        const savePlan& plan);
  // `values` with the entity's creation stamps set to `time` and `actor`.
  static Result<record::ValueMap> stamped(const dict::Entity& entity, record::ValueMap values,
                                          Instant time, std::string_view actor);
  // Asks again the rights that planning asked for the write; nothing for a
  // stored row that is neither changed, removed nor `touch`ed.
  Status recheckWrite(const Context& ctx, const auth::Principal& principal, const write& row,
                      bool touch) const;

  // ---- Record and line entry (entry_runtime.cc, entry_callbacks.cc,
  // line_entry.cc, apply_lines.cc).

  friend class LineEntry;
  friend class entryCallbacks;

  // The engine's callbacks of a record runtime of `en` entered with
  // `action`, around the resolved `contract`; `source` is the Duplicate
  // source. Every callback shares one copy of what it is given.
  entry::Hooks entryHooks(const app::Session& session, const dict::Entity& en, auth::Action action,
                          const app::EntityContract& contract,
                          std::optional<record::Record> source) const;

  // The runtime of the `fields` of `en` entered with `action`, with the
  // engine's callbacks around `behavior`: a complete-draft runtime with
  // `complete`. `form` names the form whose scroll windows apply (empty for
  // none); `sources` holds the Duplicate source as its one entry, or
  // anything else for none.
  Result<std::shared_ptr<const entry::Runtime>> bindEntryRuntimeMode(
      const Context& ctx, const app::Session& session, const dict::Entity& en, auth::Action action,
      std::vector<entry::Field> fields, const std::shared_ptr<const app::Hook>& behavior,
      bool complete, std::string_view form,
      const std::vector<std::optional<record::Record>>& sources) const;
  Result<LineStart> beginLineAt(const Context& ctx, const app::Session& session,
                                const record::Draft* parent, std::string_view form,
                                std::string_view relation, std::int64_t index,
                                const std::shared_ptr<const app::Hook>& behavior, LineMode mode,
                                entry::Direction direction, bool independent) const;
  // The line relation `relation` of the entity and the columns its form
  // `form` (or its notes, for "$tessaly.notes") shows for it.
  Result<std::pair<lineSpec, std::vector<std::string>>> declaredLine(
      std::string_view entity, std::string_view form, std::string_view relation) const;
  // The rights of a line window on its parent: lineParentRights for an
  // owned line, the view of the stored parent for an independent one.
  Status lineWindowRights(const Context& ctx, const auth::Principal& principal,
                          const record::Draft* parent, bool independent) const;
  // The add or edit right on a parent draft that may be changed.
  Status lineParentRights(const Context& ctx, const auth::Principal& principal,
                          const record::Draft* parent) const;
  Result<record::Draft> setLineRemoved(const Context& ctx, const auth::Principal& p,
                                       const record::Draft* parent, std::string_view form,
                                       std::string_view relation, std::int64_t index, bool remove,
                                       bool independent) const;

  // ---- Related collections (related_collections.cc).

  // The line relation of a related collection, with the view of the
  // owner's and the rows' identities.
  Result<lineSpec> collectionSpec(const Context& ctx, const auth::Principal& principal,
                                  std::string_view entity, std::string_view relation) const;
  // One attempt of a collection save of `owner` (its Base the collection's
  // owner, its Lines the rows).
  Status saveRelatedCollection(const Context& ctx, const auth::Principal& principal,
                               const lineSpec& spec, const record::Draft& owner) const;

  // ---- Help and search (search_rights.cc, suggest.cc).

  // Checks a select before it runs: "view" on its entity, no nonstored
  // field in its key, filter or field list, and "view" on every field its
  // key and filter use.
  Status searchRights(const Context& ctx, const auth::Principal& principal,
                      const store::Select& select) const;
  // Binds the lookup fields and value suggesters of every owner.
  Status bindSuggest();

  // ---- Help lists, bounds, validation and selections (help.cc,
  // lookup_bounds.cc, lookup_validate.cc, help_selection.cc, suggest.cc).

  friend class enginetest::HelpPeer;

  // What the column reads of one Help request share, and what one gives.
  struct helpList;
  struct helpColumn;
  // The lookup field's distinct-value source: the lookup's file, its
  // returned column, the key that orders it after the fixed conditions,
  // and those conditions.
  struct suggester {
    const dict::Entity* src = nullptr;
    std::string field;
    dict::SearchKey key;
    std::vector<store::Condition> where;
  };
  // Rolls a read snapshot back, on every way out.
  struct rollback {
    void operator()(store::Tx* tx) const;
  };
  using readSnapshot = std::unique_ptr<store::Tx, rollback>;

  // A read snapshot of the database stamped with the principal and the
  // engine clock.
  Result<readSnapshot> beginRead(const Context& ctx, const auth::Principal& principal) const;
  // The page builder of every Help list: an entity field's, a dialog
  // field's (owner DialogOwnerPrefix and the dialog) and a report prompt
  // field's. It asks no right on the owner or its field.
  Result<HelpPage> readHelp(const Context& ctx, const auth::Principal& principal,
                            const HelpRequest& request, const dict::Field& field,
                            const std::shared_ptr<const app::Hook>& behavior) const;
  Result<helpColumn> readHelpColumn(const Context& ctx, const auth::Principal& principal,
                                    store::Tx& tx, const helpList& list, int column) const;
  // One page of the distinct values of `field` in the select's key order,
  // each row the first (paging backwards: the last) record of its run of
  // equal values. Two one-row reads per value, one for the neighbour probe
  // and one more to resume from a cursor; a run is never scanned.
  Result<store::Page> distinctHelp(const Context& ctx, store::Reader& reader,
                                   const store::Select& select, std::string_view field) const;
  // The lookup's fixed conditions, one equality per Where entry in
  // ascending byte order of the names, each value parsed by Input.
  Result<std::vector<store::Condition>> lookupWhere(const dict::Lookup& lookup) const;
  // Checks that each value of a lookup field that allows no free values
  // (the named field, or all with `all`) is in its Help list as the owner
  // `entity` bounds it, reading through the caller's `reader`; a value
  // outside gives an Invalid on the field.
  Status validateLookupFields(const Context& ctx, const auth::Principal& principal,
                              store::Reader& reader, std::string_view entity,
                              const std::vector<dict::Field>& fields,
                              const record::ValueMap& values, std::string_view field,
                              bool all) const;
  // The core of HelpSelection for any owner and its declared `field`.
  Result<HelpChoice> readHelpChoice(const Context& ctx, const auth::Principal& principal,
                                    std::string_view entity, std::string_view field_name,
                                    const dict::Field& field, const record::ID& id,
                                    std::int64_t version, const value::Value& expected) const;
  Result<value::Value> readHelpSelection(const Context& ctx, const auth::Principal& principal,
                                         std::string_view entity, std::string_view field_name,
                                         const dict::Field& field, const record::ID& id,
                                         std::int64_t version, const value::Value& expected) const;
  // The fields of an owner (an entity, or DialogOwnerPrefix and a dialog)
  // that may carry lookups; empty for an unknown owner.
  const std::vector<dict::Field>& lookupFieldsOf(std::string_view owner) const;

  // ---- Record search, navigation and virtual keys (search.cc,
  // search_runtime.cc, navigation.cc, virtual_search.cc).

  // How a search page is read: the store's Select, or a related select.
  using pageReader = std::function<Result<store::Page>(const store::Select& select)>;
  // A virtual key and the line relation it searches through.
  struct virtualRoute {
    const dict::VirtualKey* key = nullptr;
    const lineSpec* line = nullptr;
  };

  // The page of a search through `read`, positioned at `locator` when one
  // is given; no right is asked.
  Result<HelpPage> searchPage(const Context& ctx, store::Reader& reader,
                              const store::Select& select, const value::Value* locator,
                              const pageReader& read) const;
  // The line relation of `entity` named `relation`; null for none.
  const lineSpec* lineRelation(std::string_view entity, std::string_view relation) const;
  // The virtual key of the parent named `key` and its line relation:
  // store::ErrUnknown, "%w: virtual key", or bare ErrState without them.
  Result<virtualRoute> virtualRouteOf(const dict::Entity& parent, std::string_view key) const;
  // "view" on the identity of the relation's lines, then, pair by pair, on
  // the parent's key field and the line's.
  Status relationRights(const Context& ctx, const auth::Principal& principal,
                        const lineSpec& spec) const;
  // The parent of the line record through the inverse of its line
  // relation: read by identity when the relation carries the parent's
  // whole key (whatever its deletion state), else the one row of `scope`
  // that a unique raw key on the related fields (or the record order)
  // finds; none or two are ErrState.
  Result<record::Record> virtualParent(const Context& ctx, store::Reader& reader,
                                       const dict::Entity& parent, const dict::Relation& inverse,
                                       const record::Record& line, store::DeletedScope scope) const;

  // ---- Core data.

  store::DB* db_;
  // The authorizer wrapped with the dictionary's field policies.
  std::unique_ptr<auth::Authorizer> auth_;
  const Clock* clock_;
  // The engine's private copy of the dictionary; the indexes point into it.
  dict::Dictionary dictionary_;
  std::map<std::string, const dict::Entity*, std::less<>> entities_;
  // Parent entity -> its many relations.
  std::map<std::string, std::vector<lineSpec>, std::less<>> lines_;
  // Entity -> its one-to-one relations.
  std::map<std::string, std::vector<const dict::Relation*>, std::less<>> singles_;
  // Entity -> the notes of its files-menu entry, for entries that declare
  // notes.
  std::map<std::string, dict::Lines, std::less<>> notes_;
  std::map<std::string, const dict::Dialog*, std::less<>> dialogs_;
  std::map<std::string, std::shared_ptr<const work::Command>, std::less<>> commands_;
  hookMap<app::SaveHooks> save_hooks_;
  // Asked at each delete and restore; may be empty.
  OverridesResolver deletion_policies_;

  // ---- Field entry data.

  hookMap<app::DisplayHook> displays_;
  hookMap<app::RelationControlHook> relation_controls_;
  hookMap<app::DefaultsHook> defaults_;
  hookMap<app::EditGuard> edit_guards_;
  // Asked for a dialog's behaviour by dialog name; may be empty.
  HookResolver dialog_behavior_;
  // Entity -> its compiled calculated fields, for entities that have any.
  std::map<std::string, dict::Calculations, std::less<>> calculations_;
  // Some calculated field needs the business date.
  bool projection_date_ = false;

  // ---- Help and search data.

  // Owner (entity, or DialogOwnerPrefix and dialog) -> its custom Lookup.
  hookMap<app::Lookup> lookups_;
  // Owner (entity, or DialogOwnerPrefix and dialog) -> its field list.
  std::map<std::string, std::vector<dict::Field>, std::less<>> lookup_fields_;
  // Owner, ".", field name -> the field's value suggester.
  std::map<std::string, suggester, std::less<>> suggest_;

  // ---- Durable work (units.cc, runner.cc, commands.cc, hooked_save.cc,
  // delete_restore.cc).

  friend class commandUnit;

  // The admission check of a durable run, asked before every pass.
  using admitFunc = std::function<Status(const Context&, const work::Request&)>;
  // The questions a durable operation needs answered before its body runs.
  using prepareFunc = std::function<Result<std::vector<work::Decision>>(
      const Context&, store::Reader&, const work::Request&)>;
  // The body of a durable operation.
  using bodyFunc = std::function<Result<work::Result>(const Context&, work::Unit&,
                                                      const work::Request&)>;
  // What one pass gave: the result, and whether the operation is completed
  // (run now or replayed).
  struct passResult {
    work::Result result{};
    bool completed = false;
  };
  // What a level of independent sub-operations gave: the execution to end
  // the run with, or a restart of the level above.
  struct independentResult {
    CommandExecution execution{};
    bool restart = false;
  };

  // Runs an operation to its end: identity and business date checked, the
  // fingerprint computed, then replay and execution passes, restarted after
  // independent sub-operations and store retries.
  Result<CommandExecution> runDurable(const Context& ctx, const app::Session& session,
                                      const work::Request& request, const admitFunc& admit,
                                      const prepareFunc& prepare,
                                      const bodyFunc& execute) const;
  // One pass in one write transaction: admission, claim, then replay of a
  // completed operation or, with a body, the prepared questions, the body
  // and the completion. Without `admission` the "command" right is asked.
  Result<passResult> unitPass(const Context& ctx, const app::Session& session,
                              const work::Request& request, const store::OperationKey& key,
                              const std::vector<work::Decision>& decisions, const bodyFunc& fn,
                              const admitFunc& admission) const;
  // Runs the independent sub-operation `raised` of `parent` to its end;
  // `ancestors` are the names above it, `budget` the unit passes left to
  // every level below the root's request.
  Result<independentResult> runIndependent(const Context& ctx, const app::Session& session,
                                           const work::Request& parent,
                                           const work::IndependentRequired& raised,
                                           const admitFunc& admit,
                                           const std::vector<std::string>& ancestors,
                                           int& budget) const;
  // The questions of `prepare`, read through the one-call tables over the
  // database outside any pass.
  Result<std::vector<work::Decision>> prepareCommand(const Context& ctx,
                                                     const app::Session& session,
                                                     const prepareFunc& prepare,
                                                     const work::Request& request) const;
  // The execution that asks the question a pass raised, once it passed the
  // checks of decisionDraft.
  Result<CommandExecution> questionExecution(const Context& ctx, const app::Session& session,
                                             const work::DecisionRequired& raised,
                                             std::string scope, std::int64_t revision) const;
  // The fence of a report run: nothing outside one; inside, the run's
  // admission lock, and errReportSealed once its root has completed.
  Status reportUnitAdmission(const Context& ctx, store::Tx& tx,
                             const store::OperationKey& key) const;

  // The save rights, asked before every pass of a durable save.
  Status saveAdmission(const Context& ctx, const auth::Principal& principal,
                       const work::Request& request) const;
  // The body of a durable save.
  Result<work::Result> executeSave(const Context& ctx, work::Unit& unit,
                                   const work::Request& request) const;
  // A record::Conflict when the stored version of `row` moved on.
  static Status checkStoredVersion(const Context& ctx, store::Reader& reader,
                                   const record::Record& row);

  // The common path of Delete and Restore.
  Status deleteOrRestore(const Context& ctx, const auth::Principal& principal,
                         std::string_view entity, const record::ID& id, std::int64_t expected,
                         auth::Action action) const;
  // The dictionary's and the principal's say on deleting or restoring
  // records of the entity with their lines.
  Status checkDeletion(const Context& ctx, const auth::Principal& principal,
                       const dict::Entity& entity, auth::Action action) const;
  // The line relations whose rows go with a record of the entity.
  std::vector<const lineSpec*> deletedLines(const dict::Entity& entity) const;
  // Whether the relation is the entity's notes kept under another key.
  bool sharedNotes(const dict::Entity& entity, const dict::Relation& relation) const;
  // The attempts of one delete or restore, run again on store::ErrRetry.
  Status writeDeletion(const Context& ctx, const auth::Principal& principal,
                       const dict::Entity& entity, const record::ID& id, std::int64_t expected,
                       auth::Action action) const;
  Status deleteUnit(const Context& ctx, const auth::Principal& principal,
                    const dict::Entity& entity, const record::ID& id, std::int64_t expected,
                    auth::Action action) const;
  // The writes of one attempt through `writer`; `unit` is the durable
  // unit, null on the plain path.
  Status markRows(const Context& ctx, store::Writer& writer, const dict::Entity& entity,
                  const record::ID& id, std::int64_t expected, auth::Action action,
                  const app::EntityOverrides& hooks, work::Unit* unit) const;

  // ---- Declared report sources (report_sources.cc).

  // The calendar day of the engine clock in the session's time zone (UTC
  // when it has none).
  Result<value::Value> reportActualDay(const app::Session& session) const;
  // The rows of the declaration's source, read through `reader` in pages
  // of 500 with every needed field's right checked before the first page.
  Result<app::Result> materializeDeclaredReport(const Context& ctx, const app::Session& session,
                                                store::Reader& reader,
                                                const app::ReportDefinition& definition,
                                                const std::map<std::string, std::string>& params,
                                                const ReportContext& context) const;
  // "view" on the entity, a known order, and "view" on every stored field
  // the select reads, orders by or compares.
  Status reportSourceRights(const Context& ctx, const auth::Principal& principal,
                            const dict::Entity& entity, const store::Select& select) const;
  // The source rights of rows materialized earlier, checked anew.
  Status recoveredReportSourceRights(const Context& ctx, const auth::Principal& principal,
                                     const app::ReportDefinition& definition,
                                     const app::Result& result,
                                     const std::map<std::string, std::string>& params,
                                     const ReportContext& context) const;

  // ---- Report runs (report_run.cc, report_finish.cc, report_recover.cc,
  // report_accept.cc).

  friend class ReportReceipt;
  friend class ReportPrompt;
  friend Result<std::shared_ptr<const ReportPrompt>> NewReportPrompt(
      const Engine& engine, const Context& ctx, const app::Session& session,
      std::string_view report, const std::map<std::string, std::string>* initial,
      const std::vector<std::optional<app::ReportRecord>>& current);

  // The rows of a run, read through `reader`, inside `unit` when one is
  // given.
  using materializeFunc =
      std::function<Result<app::Result>(const Context&, store::Reader&, work::Unit*)>;

  // Whether the user of `principal` sees the report `definition`, whose
  // ID, title, current document, entity and source are checked first.
  Result<bool> reportVisible(const Context& ctx, const auth::Principal& principal,
                             const app::ReportDefinition& definition) const;
  // Nothing without a record; else the record must be of `entity`, with
  // a version not below 0 and one non-null value of each key field's kind,
  // and the principal must view the entity's identity.
  Status checkReportCurrent(const Context& ctx, const auth::Principal& principal,
                            std::string_view entity,
                            const std::optional<app::ReportRecord>& current) const;
  // Runs `step` with a reader over the session's application tables, each
  // read a short read transaction of its own.
  Status readReport(const Context& ctx, const app::Session& session,
                    const std::function<Status(store::Reader&)>& step) const;
  // The answer `request` carries for `decision` under the operation name
  // `scope` (same decision ID, facts and revision), in the form the
  // decision asks; a work::DecisionRequired error without one.
  Result<work::Answer> requireAnswer(const Context& ctx, const app::Session& session,
                                     const work::Request& request, std::string_view scope,
                                     const work::Decision& decision) const;
  // The two durable phases of a report whose declaration sets
  // FinishWrites: the rows stored once, rendered, then Finished inside the
  // unit that stores the report's own record.
  Status runReportFinishing(const Context& ctx, const app::Session& session,
                            const app::ReportDefinition& definition, const work::Request& request,
                            const std::map<std::string, std::string>* params,
                            const ReportContext& display, const admitFunc& admit,
                            const prepareFunc& prepare, const materializeFunc& materialize,
                            const ReportRenderer& render, ReportExecution& out) const;
  // The stored run of `report` under the command `prefix` and the report
  // ID, decoded by decodeReportExecution.
  Result<ReportExecution> recoverReportPhase(const Context& ctx, const auth::Principal& principal,
                                             std::string_view report, const work::OperationID& op,
                                             std::string_view prefix,
                                             heldReportRows* held = nullptr) const;
  // Rows stored as the text of `held` are taken from it rather than parsed.
  Result<ReportExecution> decodeReportExecution(const Context& ctx,
                                                const auth::Principal& principal,
                                                std::string_view report,
                                                const work::OperationID& op,
                                                std::string_view prefix, std::string_view bytes,
                                                heldReportRows* held = nullptr) const;
  // The same for a record in hand, as it was stored or read.
  Result<ReportExecution> reportExecutionOf(const Context& ctx, const auth::Principal& principal,
                                            std::string_view report, const work::OperationID& op,
                                            std::string_view prefix, storedCommandResult stored,
                                            heldReportRows* held) const;
  // Stores what `payload` gives as the completion of `key`, claimed with
  // `fingerprint`, unless a completion is stored there already (and then
  // `payload` is not called); gives the bytes the key holds. With `fence`,
  // the admission lock of the report whose root `key` is is taken after the
  // claim.
  Result<std::string> completeReportRecord(const Context& ctx, const app::Session& session,
                                           const store::OperationKey& key,
                                           std::string_view fingerprint,
                                           const std::function<Result<std::string>()>& payload,
                                           bool fence) const;
  // The receipt stored under `report` and `id` for the session, checked.
  Result<std::shared_ptr<const ReportReceipt>> decodeReportReceipt(const Context& ctx,
                                                                   const app::Session& session,
                                                                   std::string_view report,
                                                                   std::string_view id,
                                                                   std::string_view bytes) const;
  // Seals the end of the receipt's run (`execution`, "done" or
  // "cancelled") under its root key and gives the execution now stored
  // there: this seal, or the completion that was there first.
  // `own_rows`, when given, tells whether the execution given back holds
  // the rows of `execution`, moved out of it, rather than rows another
  // seal stored first.
  Result<ReportExecution> sealAcceptedReport(const Context& ctx, const app::Session& bound,
                                             const ReportReceipt& receipt,
                                             ReportExecution& execution,
                                             bool* own_rows = nullptr) const;
  // Runs `step` in a write transaction of the session's user, which it
  // commits or leaves to be rolled back, again while the store asks for a
  // retry, MaxAttempts in all. A store without durable effects fails.
  Status reportWrite(const Context& ctx, const app::Session& session,
                     const std::function<Status(store::Tx&, store::EffectsTx&)>& step) const;
  // Lets go of the rows of the user's earlier accepted run of the report,
  // now that the run `op` of it is sealed, and makes `op` the run that
  // keeps them; the accepted requests of both keep no declaration body. A
  // failure leaves the earlier rows kept.
  Status keepOnlyRowsOf(const Context& ctx, const app::Session& bound,
                        const work::OperationID& op, std::string_view report) const;

  // ---- Report runs data.

  std::shared_ptr<const app::Reporting> reporting_;
};

// One line of a parent draft opened for entry (Engine::BeginLine): the
// line's own runtime, the parent as the handle last saw it and the user
// who opened it, whom alone its operations serve. The request layer keeps
// it beside the held parent draft; dropping it cancels the line. Calls on
// one handle must not overlap.
class LineEntry {
 public:
  LineEntry(const LineEntry&) = delete;
  LineEntry& operator=(const LineEntry&) = delete;

  // The line is accepted when its entry ends ready, without a question.
  bool Composed() const { return composed_; }
  bool HasAbortControl() const;
  // A copy of the runtime's fields.
  std::vector<entry::Field> Fields() const;
  // Only a stored line can duplicate.
  bool CanDuplicate(const entry::State& state) const;

  // One entry step of the line for its owner.
  Result<entry::State> Step(const Context& ctx, const app::Session& session,
                            const entry::State* state, const entry::Intent& intent) const;
  Result<std::shared_ptr<entry::Checkpoint>> Suspend(const Context& ctx,
                                                     const app::Session& session,
                                                     const entry::State& state,
                                                     std::string_view checkpoint_owner,
                                                     std::optional<std::string> raw = {},
                                                     std::optional<bool> edited = {}) const;
  Result<entry::State> Resume(const Context& ctx, const app::Session& session,
                              entry::Checkpoint* checkpoint,
                              std::string_view checkpoint_owner) const;
  Result<entry::State> ResumeStep(const Context& ctx, const app::Session& session,
                                  entry::Checkpoint* checkpoint, std::string_view checkpoint_owner,
                                  const entry::Intent& intent) const;

  // A copy of `parent` with the accepted line (`state` ready and done, not
  // discarded, nothing pending) added or put in its place, its values
  // normalised by typed input, checked as a write would check them and its
  // related values refreshed, and the scroll windows of the parent's form
  // shown again over the lines; the Revision is one higher when the lines
  // changed. `parent` must be exactly the draft the handle last saw
  // (entry::ErrStale otherwise). The handle is not moved on.
  Result<record::Draft> Apply(const Context& ctx, const app::Session& session,
                              const record::Draft* parent, const entry::State* state) const;
  // A copy of `parent` with the line list of another relation replaced by
  // `rows`; the handle moves on to it, so that the line can still be
  // applied.
  Result<record::Draft> RefreshParentCollection(const Context& ctx, const app::Session& session,
                                                const record::Draft* parent,
                                                std::string_view relation,
                                                const std::vector<record::Line>& rows);

 private:
  friend class Engine;
  friend void RefreshOwner(record::Draft* d, const record::Record* opening,
                           const record::Record* saved, LineEntry* l);

  LineEntry() = default;

  // The owner and line rights that every later operation asks first.
  Status guard(const Context& ctx, const app::Session& session) const;

  const Engine* engine_ = nullptr;
  record::Draft parent_{};
  Engine::lineSpec spec_{};
  std::int64_t index_ = -1;
  // The parent's form that shows the line.
  std::string form_{};
  std::string owner_{};
  std::shared_ptr<const entry::Runtime> runtime_{};
  record::Draft origin_{};
  bool composed_ = false;
  bool independent_ = false;
};

}  // namespace tessaly::engine

#endif  // TESSALY_ENGINE_ENGINE_H_
