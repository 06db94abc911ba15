// The engine's package-private operations and tables, for the tests of the
// engine package and its benchmarks. Nothing else may include this
// header.
#ifndef TESSALY_ENGINE_ENGINETEST_PEER_H_
#define TESSALY_ENGINE_ENGINETEST_PEER_H_

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "tessaly/engine/engine.h"
#include "tessaly/engine/internal.h"
#include "tessaly/engine/report.h"

namespace tessaly::engine::enginetest {

// Stateless forwarders that take the engine as an argument, apart from stamped, which needs none.
// Most pass their arguments straight on, so a test sees the engine's own result and errors. A few
// do work of their own: projectLines and refreshUnmemoised build the memoReader the engine
// expects, linesIn finds a line relation by name, entryHooks looks up the entity, and
// writeAggregate repacks its result. When an Engine operation changes its signature, the forwarder
// here must follow.
class Peer {
 public:
  // ---- Core.

  static Result<const dict::Entity*> entity(const Engine& e, std::string_view name) {
    // An unknown name comes back as the engine's error, which the caller should check before using
    // the pointer. entryHooks makes the same lookup without that check.
    return e.entity(name);
  }
  static Status allow(const Engine& e, const Context& ctx, const auth::Principal& principal,
                      auth::Action action, const auth::Target& target) {
    return e.allow(ctx, principal, action, target);
  }
  // The values are passed by mutable reference and the engine may change them in place, so a test
  // that compares before and after must copy the map first.
  static Status visible(const Engine& e, const Context& ctx, const auth::Principal& principal,
                        const dict::Entity& entity, record::ValueMap& values) {
    return e.visible(ctx, principal, entity, values);
  }
  static Status viewIdentity(const Engine& e, const Context& ctx, const auth::Principal& principal,
                             const dict::Entity& entity) {
    return e.viewIdentity(ctx, principal, entity);
  }
  static const auto& lines(const Engine& e, std::string_view entity) { return e.linesOf(entity); }
  static const auto& singles(const Engine& e, std::string_view entity) {
    return e.singlesOf(entity);
  }
  // This accessor and the ones below it return references to the engine's own tables, not
  // snapshots. They must not outlive the engine, and they show later changes to it. The deduced
  // return type saves this header from spelling out the table types.
  static const auto& notes(const Engine& e) { return e.notes_; }
  static const auto& dialogs(const Engine& e) { return e.dialogs_; }
  static const auto& commands(const Engine& e) { return e.commands_; }
  static const auto& editGuards(const Engine& e) { return e.edit_guards_; }
  static const auto& relationControls(const Engine& e) { return e.relation_controls_; }
  static const auto& displays(const Engine& e) { return e.displays_; }
  static const auto& defaults(const Engine& e) { return e.defaults_; }
  static const auto& lookups(const Engine& e) { return e.lookups_; }
  static const auto& saveHooks(const Engine& e) { return e.save_hooks_; }
  static const auto& deletionPolicies(const Engine& e) { return e.deletion_policies_; }
  static const auto& dialogBehavior(const Engine& e) { return e.dialog_behavior_; }
  static const auto& reporting(const Engine& e) { return e.reporting_; }

  // ---- Declared report sources.

  static Result<value::Value> reportActualDay(const Engine& e, const app::Session& session) {
    return e.reportActualDay(session);
  }
  static Result<app::Result> materializeDeclaredReport(
      const Engine& e, const Context& ctx, const app::Session& session, store::Reader& reader,
      const app::ReportDefinition& definition, const std::map<std::string, std::string>& params,
      const ReportContext& context) {
    return e.materializeDeclaredReport(ctx, session, reader, definition, params, context);
  }
  // Takes an app::Result, the type materializeDeclaredReport returns, next to the same kinds of
  // definition, params and context. A test can therefore produce a report with one call and pass
  // it on to this one. It takes a principal where the other takes a whole session.
  static Status recoveredReportSourceRights(const Engine& e, const Context& ctx,
                                            const auth::Principal& principal,
                                            const app::ReportDefinition& definition,
                                            const app::Result& result,
                                            const std::map<std::string, std::string>& params,
                                            const ReportContext& context) {
    return e.recoveredReportSourceRights(ctx, principal, definition, result, params, context);
  }

  // ---- Report runs.

  static Result<ReportExecution> recoverReportPhase(const Engine& e, const Context& ctx,
                                                    const auth::Principal& principal,
                                                    std::string_view report,
                                                    const work::OperationID& op,
                                                    std::string_view prefix) {
    return e.recoverReportPhase(ctx, principal, report, op, prefix);
  }

  // ---- Field entry.

  static Status checkProjectionView(const Engine& e, const Context& ctx,
                                    const auth::Principal& principal, const dict::Entity& entity,
                                    const record::ValueMap& projection) {
    return e.checkProjectionView(ctx, principal, entity, projection);
  }
  // Both drafts are const and no principal is passed, so the check can neither alter the drafts
  // nor depend on who is asking.
  static Status entryLineIdentity(const Engine& e, const record::Draft& before,
                                  const record::Draft& candidate) {
    return e.entryLineIdentity(before, candidate);
  }
  // Unlike entryLineIdentity, this gets the candidate by mutable reference, so the engine may
  // alter it while prior stays as it was. Use a fresh candidate for each case.
  static Status checkEntryLines(const Engine& e, const Context& ctx,
                                const auth::Principal& principal, const record::Draft& prior,
                                record::Draft& candidate) {
    return e.checkEntryLines(ctx, principal, prior, candidate);
  }
  // The behaviour is borrowed by reference, so a FieldEntryFake on the test's stack will do here.
  // bindDraftShortcuts, by contrast, wants shared ownership.
  static Result<dict::Picture> entryPicture(const Engine& e, const Context& ctx,
                                            const app::Session& session,
                                            const app::FieldEntry& behavior, bool custom,
                                            std::string_view field) {
    return e.entryPicture(ctx, session, behavior, custom, field);
  }

  // The reference is to the live table, so after bindCalculations it shows the new contents. Do
  // not hold on to references to single elements across that call.
  static const auto& calculations(const Engine& e) { return e.calculations_; }
  // There are three outcomes to tell apart: an error, success without a map, and success with a
  // map. Test the Result before the optional, and the optional before reading values.
  static Result<std::optional<record::ValueMap>> calculate(
      const Engine& e, const Context& ctx, const auth::Principal& principal,
      const record::Draft& draft, const std::optional<record::ValueMap>& projection) {
    return e.calculate(ctx, principal, draft, projection);
  }

  static Result<std::optional<record::LineMap>> projectLines(const Engine& e, const Context& ctx,
                                                             const auth::Principal& principal,
                                                             store::Reader& reader,
                                                             const record::Draft& draft) {
    // The engine's projectLines wants a memoReader, so one is wrapped around the caller's reader.
    // It is local to this call, so a second call starts with a new one. The caller's reader must
    // stay valid until the call returns.
    memoReader memo(reader);
    return e.projectLines(ctx, principal, memo, draft);
  }
  // Compiles the calculations again, after a test changed `dictionary`.
  static Status bindCalculations(Engine& e) { return e.bindCalculations(); }
  // Gives mutable access, which is why it needs a non-const engine. An edit made here does not
  // reach the compiled calculations by itself: change the dictionary, then call bindCalculations
  // and check its Status, and only then call calculate.
  static dict::Dictionary& dictionary(Engine& e) { return e.dictionary_; }

  // ---- Single relations.

  static Result<std::optional<record::Record>> resolveOne(const Engine& e, const Context& ctx,
                                                          const auth::Principal& principal,
                                                          store::Reader& reader,
                                                          const dict::Relation& relation,
                                                          const record::ValueMap& values) {
    // Success with nullopt means that no record was resolved, which is distinct from the error
    // case. Tests should check both levels.
    return e.resolveOne(ctx, principal, reader, relation, values);
  }
  // The draft is updated in place and the answer is just a Status. To compare this with
  // refreshUnmemoised, give each of them its own copy of the same draft, or the second will start
  // from what the first left behind.
  static Status refreshRelated(const Engine& e, const Context& ctx,
                               const auth::Principal& principal, store::Reader& reader,
                               record::Draft& draft, std::string_view strict_field,
                               bool strict_all) {
    return e.refreshRelated(ctx, principal, reader, draft, strict_field, strict_all);
  }
  // refreshRelated with every read of it and its lines going to `reader`.
  static Status refreshUnmemoised(const Engine& e, const Context& ctx,
                                  const auth::Principal& principal, store::Reader& reader,
                                  record::Draft& draft, std::string_view strict_field,
                                  bool strict_all) {
    // The false argument switches remembering off. This goes through refreshWith because that
    // operation accepts a memoReader from its caller, whereas refreshRelated takes a plain reader
    // and leaves no way to choose.
    memoReader direct(reader, false);
    return e.refreshWith(ctx, principal, direct, draft, strict_field, strict_all);
  }
  static Status validateRelations(const Engine& e, const Context& ctx,
                                  const auth::Principal& principal, store::Reader& reader,
                                  const dict::Entity& entity, const record::ValueMap& values,
                                  std::string_view relation, std::int64_t line,
                                  const record::Draft* draft) {
    return e.validateRelations(ctx, principal, reader, entity, values, relation, line, draft);
  }

  // ---- Saving.

  using write = Engine::write;

  // Problems can be reported in two places: the error of the Result and the Invalid passed in by
  // mutable reference. A test should look at both, and should start with a new Invalid if it does
  // not want findings from an earlier row mixed in.
  static Result<write> rowWrite(const Engine& e, const Context& ctx,
                                const auth::Principal& principal, const dict::Entity& entity,
                                const std::optional<record::Record>& base,
                                const record::ValueMap& values, std::string_view relation,
                                std::int64_t line, const std::vector<std::string>& links,
                                Invalid& invalid, const record::ValueMap* inherited = nullptr) {
    return e.rowWrite(ctx, principal, entity, base, values, relation, line, links, invalid,
                      inherited);
  }

  using savePlan = Engine::savePlan;
  using replacementCopy = Engine::replacementCopy;

  // The first half of a save done in steps. The savePlan it returns is what writeAggregate takes,
  // so a test can inspect the plan before handing it on with a writer and a time.
  static Result<savePlan> plan(const Engine& e, const Context& ctx,
                               const auth::Principal& principal, const dict::Entity& entity,
                               const record::Draft& draft,
                               const replacementCopy* inherited = nullptr) {
    return e.plan(ctx, principal, entity, draft, inherited);
  }
  // The writes of the plan: the record's identity and the rows created.
  static Result<std::pair<record::ID, std::vector<work::Ref>>> writeAggregate(
      const Engine& e, const Context& ctx, const auth::Principal& principal, store::Writer& tx,
      const savePlan& plan, Instant time) {
    // If the engine's call fails, the macro returns its error at once, so the lines after it can
    // rely on a filled aggregateWrite.
    TY_ASSIGN_OR_RETURN(Engine::aggregateWrite written,
                        e.writeAggregate(ctx, principal, tx, plan, time));
    // The pair holds the identity first and the created rows second. Both are moved, which is fine
    // as the aggregateWrite is local and ends here.
    return std::pair{std::move(written.id), std::move(written.created)};
  }
  // Checks a single row of the type rowWrite returns, so a test can build a write, change the
  // stored state and then recheck it without running a whole save.
  static Status recheckWrite(const Engine& e, const Context& ctx, const auth::Principal& principal,
                             const write& row, bool touch) {
    return e.recheckWrite(ctx, principal, row, touch);
  }
  static Result<record::ValueMap> stamped(const dict::Entity& entity, record::ValueMap values,
                                          Instant time, std::string_view actor) {
    // Stamping needs no engine state, hence the missing engine parameter. The map is taken by
    // value, so a caller who passes an lvalue keeps the original unchanged. Time and actor come
    // from the caller, which lets a test fix both.
    return Engine::stamped(entity, std::move(values), time, actor);
  }
  static Result<work::Result> executeSave(const Engine& e, const Context& ctx, work::Unit& unit,
                                          const work::Request& request) {
    return e.executeSave(ctx, unit, request);
  }

  // ---- Shortcuts, scroll windows, new and loaded drafts.

  static void bindDraftShortcuts(const Engine& e, entry::Hooks& hooks, const app::Session& bound,
                                 std::shared_ptr<const app::FieldEntry> behavior) {
    // The callbacks are placed in the caller's hooks, and nothing is returned to signal failure.
    // The behaviour is handed over as a shared pointer, so callbacks that keep it can outlive the
    // caller's own copy.
    e.bindDraftShortcuts(hooks, bound, std::move(behavior));
  }
  static Status initializeScrollWindows(const Engine& e, const Context& ctx,
                                        const auth::Principal& principal, record::Draft& draft,
                                        std::string_view form) {
    return e.initializeScrollWindows(ctx, principal, draft, form);
  }
  // Works on hooks, as bindDraftShortcuts does, whereas initializeScrollWindows works on the
  // draft. A test of scroll windows from start to finish needs both calls, with the same form
  // name.
  static void bindScrollWindowActions(const Engine& e, entry::Hooks& hooks,
                                      const dict::Entity& entity, const app::Session& session,
                                      std::string_view form) {
    e.bindScrollWindowActions(hooks, entity, session, form);
  }
  static Result<record::Draft> newDraftSession(const Engine& e, const Context& ctx,
                                               const app::Session& session,
                                               std::string_view entity, bool standalone) {
    return e.newDraftSession(ctx, session, entity, standalone);
  }
  static Status displayLoaded(const Engine& e, const Context& ctx,
                              const auth::Principal& principal, record::Draft& draft) {
    return e.displayLoaded(ctx, principal, draft);
  }
  static Result<std::vector<record::Record>> linesIn(const Engine& e, const Context& ctx,
                                                     store::Reader& reader,
                                                     std::string_view relation,
                                                     const record::Record& parent,
                                                     store::DeletedScope scope) {
    // The engine's linesIn takes a lineSpec, but a test knows the relation by name, so the spec is
    // searched for among the lines of the parent's entity. The parent's Entity must therefore be
    // set, and a relation belonging to another entity is not found. If the specs are "items" and
    // "notes", asking for "notes" skips the first and reads with the second.
    for (const Engine::lineSpec& spec : e.linesOf(parent.Entity)) {
      if (spec.rel->name == relation) return e.linesIn(ctx, reader, spec, parent, scope);
    }
    // An unknown relation is an error and not an empty list, so a mistyped name in a test cannot
    // pass for a parent without lines.
    return std::unexpected(Error::New("no such line relation"));
  }

  // ---- Record entry.

  // The callbacks of a record runtime of the entity, as the binder makes
  // them; the entity must be known.
  static entry::Hooks entryHooks(const Engine& e, const app::Session& session,
                                 std::string_view entity, auth::Action action,
                                 const std::shared_ptr<const app::Hook>& behavior,
                                 std::optional<record::Record> source = {}) {
    // The first star unwraps the Result and the second follows the entity pointer. Nothing checks
    // the lookup in between, so an unknown name is undefined behaviour here and not a reported
    // error.
    return e.entryHooks(session, **e.entity(entity), action, app::ResolveEntity(behavior),
                        std::move(source));
  }

  // ---- GET dialogs and edit guards.

  using runtimeKind = Engine::runtimeKind;

  // The access callback is optional and empty by default. It is moved into the engine, so anything
  // it captures by reference must live as long as the DialogEntry may call it.
  static Result<entry::DialogEntry> temporaryRuntime(
      const Engine& e, const Context& ctx, const app::Session& session, const dict::Dialog& spec,
      const record::ValueMap& initial, const app::EntityContract& contract, runtimeKind kind,
      std::function<Status(const Context&)> access = {}) {
    return e.temporaryRuntime(ctx, session, spec, initial, contract, kind, std::move(access));
  }
  // An ok Result may still hold no draft, so a test has to check the optional as well as the
  // error.
  static Result<std::optional<record::Draft>> decisionDraft(const Engine& e, const Context& ctx,
                                                            const app::Session& session,
                                                            const work::Decision& decision) {
    return e.decisionDraft(ctx, session, decision);
  }
  // The base is a pointer, like the record an EditGuardFake is shown, because an action such as
  // "add" has no stored record to pass.
  static Status requireGuard(const Engine& e, const Context& ctx, const app::Session& session,
                             auth::Action action, std::string_view entity,
                             const record::Record* base) {
    return e.requireGuard(ctx, session, action, entity, base);
  }

  // ---- Help and search.

  static Status searchRights(const Engine& e, const Context& ctx, const auth::Principal& principal,
                             const store::Select& select) {
    return e.searchRights(ctx, principal, select);
  }

  // ---- Record search and virtual keys.

  static Result<record::Record> virtualParent(const Engine& e, const Context& ctx,
                                              store::Reader& reader, const dict::Entity& parent,
                                              const dict::Relation& inverse,
                                              const record::Record& line,
                                              store::DeletedScope scope) {
    // Goes from a line up to its parent, the opposite direction to linesIn. Both take a
    // DeletedScope, so tests can cover deleted records in either direction.
    return e.virtualParent(ctx, reader, parent, inverse, line, scope);
  }
};

}  // namespace tessaly::engine::enginetest

#endif  // TESSALY_ENGINE_ENGINETEST_PEER_H_
