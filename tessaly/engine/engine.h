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

namespace tessaly::engine {

namespace enginetest {
class Peer;
}

class Engine;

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
  Result<std::optional<record::LineMap>> projectLines(const Context& ctx,
                                                      const auth::Principal& principal,
                                                      store::Reader& reader,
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
  // as it was.
  Status refreshRelated(const Context& ctx, const auth::Principal& principal, store::Reader& reader,
                        record::Draft& draft, std::string_view strict_field, bool strict_all) const;
  // Checks strictly that the values of a record or of one line, saved with
  // `draft`, name an active target wherever the dictionary demands one; the
  // problems are filed under `relation` and `line`.
  Status validateRelations(const Context& ctx, const auth::Principal& principal,
                           store::Reader& reader, const dict::Entity& entity,
                           const record::ValueMap& values, std::string_view relation,
                           std::int64_t line, const record::Draft* draft) const;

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
