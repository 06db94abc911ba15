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
// has its own section below, in the public and in the private part.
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
#include "tessaly/engine/errors.h"
#include "tessaly/engine/help.h"
#include "tessaly/record/draft.h"
#include "tessaly/record/record.h"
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

// ---- Edit guards: the errors that carry a guard's verdict to the user.

// An edit guard refused the action. Find it with err.As<GuardRefused>() in
// the error MakeGuardRefused gives, which also matches ErrDenied, so that a
// caller that knows only the engine's denials refuses the action as well.
struct GuardRefused {
  // The guard's message; may be empty.
  std::string Message{};

  // The text the user is shown: Message, or "This action is not available
  // for this record." when it is empty.
  std::string Error() const;
};

// An edit guard asks a question before the action may go on. Find it with
// err.As<GuardQuestion>() in the error MakeGuardQuestion gives; it does not
// match ErrDenied. A question may carry the action to run once the user
// confirms it.
class GuardQuestion {
 public:
  // Runs the guarded action for the confirming user.
  using ConfirmAction = std::function<Status(const Context&, const auth::Principal&)>;

  explicit GuardQuestion(work::Decision decision, ConfirmAction confirm = {})
      : Decision(std::move(decision)), confirm_(std::move(confirm)) {}

  work::Decision Decision;

  // "Confirm the pending action before continuing."
  std::string Error() const;
  // Whether Confirm can run: the question has a confirm action, no dialog,
  // exactly two buttons and a cancel button.
  bool CanConfirm() const;
  // Runs the confirm action when `button` is one of the two buttons and not
  // the cancel button, and gives its error. A question that cannot be
  // confirmed gives bare ErrInput; any other button bare ErrDenied, and the
  // action does not run.
  Status Confirm(const Context& ctx, const auth::Principal& principal,
                 std::string_view button) const;

 private:
  ConfirmAction confirm_;
};

// The error of a refusal with `message`.
Error MakeGuardRefused(std::string message);
// The error of a question.
Error MakeGuardQuestion(GuardQuestion question);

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
  // store, then the record and its lines.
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
  // `values` with the entity's creation stamps set to `time` and `actor`.
  static Result<record::ValueMap> stamped(const dict::Entity& entity, record::ValueMap values,
                                          Instant time, std::string_view actor);
  // Asks again the rights that planning asked for the write; nothing for a
  // stored row that is neither changed, removed nor `touch`ed.
  Status recheckWrite(const Context& ctx, const auth::Principal& principal, const write& row,
                      bool touch) const;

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

  // ---- Report runs data.

  std::shared_ptr<const app::Reporting> reporting_;
};

}  // namespace tessaly::engine

#endif  // TESSALY_ENGINE_ENGINE_H_
