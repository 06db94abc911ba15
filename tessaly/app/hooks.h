// The hooks through which an application plugs its behaviour into the
// framework, the session they see and the records they return.
//
// Every pluggable capability is an interface of its own. An application
// writes one class per entity (or dialog) that implements whichever of them
// it needs and registers one object of it, a hook value; resolution (see
// contract.h) fills each slot whose interface the object implements. Every
// interface derives virtually from Hook, so one object may implement any
// number of them. Where a capability's operation has the capability's own
// name (Display, Defaults...), the interface carries the suffix Hook, since
// a class cannot have a member function of its own name.
//
// A slot the application leaves empty gets a framework default that does
// nothing harmful. To replace only some operations of an interface, an
// application resolves an absent value (ResolveEntity(nullptr)), keeps the
// default slot it gets and forwards the other operations to it.
//
// Hook values are registered once and shared by every request: every
// operation may run from many threads at once, which the const methods
// mark. Each operation takes a cancellation context first; a session is
// passed as a read-only copy unless the operation may change it.
//
// UseDeclared is no failure: a hook that returns it (alone or wrapped) hands
// the case back to the framework, which then does what the dictionary or the
// report declares. Callers test for it with Is before anything else.
#ifndef TESSALY_APP_HOOKS_H_
#define TESSALY_APP_HOOKS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/app/report.h"
#include "tessaly/auth/auth.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/record/draft.h"
#include "tessaly/record/record.h"
#include "tessaly/store/keycodec/keycodec.h"
#include "tessaly/store/store.h"
#include "tessaly/store/tables.h"
#include "tessaly/value/value.h"
#include "tessaly/work/decision.h"
#include "tessaly/work/unit.h"

namespace tessaly::entry {
struct AcceptVerdict;
struct Eval;
struct Result;
}  // namespace tessaly::entry

namespace tessaly::app {

// Hands a case back to the framework's declared behaviour.
inline constexpr ErrorKind UseDeclared{"app: use declared framework behavior"};

// The session of a request as hooks see it.
struct Session {
  // Table access for the hook; also usable as a store reader. Never
  // serialised.
  std::shared_ptr<store::Tables> Tables{};
  // The form the request is for; empty when none. Never serialised.
  std::string Form{};
  // The logical session's identifier; a temporary draft carries it as its
  // Owner.
  std::string ID{};
  // The signed-in user, the actor of every transaction Tables begins.
  auth::Principal Principal{};
  // A date value, possibly null.
  value::Value BusinessDate = value::Null(value::Date);
  std::string TimeZone{};
  std::string Company{};
};

// The verdict of a guard or session hook.
enum class Outcome : std::uint8_t {
  Continue = 1,
  Cancel = 2,
  Ask = 3,
};

// The answer to the save question at the end of entry.
enum class Choice : std::uint8_t {
  ChoiceSave = 1,
  ChoiceDiscard = 2,
  ChoiceReturn = 3,
};

enum class ShortcutKind : std::uint8_t {
  // Offered during field entry.
  DraftAction = 1,
  // Runs Command; not offered by field entry.
  ShortcutCommand = 2,
};

// Continue and Cancel carry no decision, Ask carries one; the engine
// refuses a verdict that breaks this.
struct Verdict {
  app::Outcome Outcome{};
  std::string Message{};
  std::optional<work::Decision> Decision{};
};

struct Shortcut {
  std::string Key{};
  std::string Name{};
  std::string Label{};
  ShortcutKind Kind{};
  // The command a ShortcutCommand runs.
  std::string Command{};
  bool ValidateActive = false;
};

// Whether one registered command is offered for a held draft.
struct CommandState {
  std::string Key{};
  std::string Name{};
  std::string Label{};
  bool Enabled = false;
};

// The Help list a Lookup hook gives for a field.
struct LookupSpec {
  std::string Entity{};
  // The search key that orders the list.
  std::string Key{};
  std::optional<store::Filter> Where{};
  // Field of the looked-up entity to field of the draft.
  std::map<std::string, std::string> Receive{};
  std::vector<std::string> Commands{};
};

struct LocateRun {
  std::string Entity{};
  std::optional<record::Record> Record{};
  std::string Key{};
  store::DeletedScope Deleted = store::DeletedScope::ActiveOnly;
  record::ID Source{};
  std::vector<work::Answer> Answers{};
};

struct LocateResult {
  std::optional<work::Decision> Decision{};
  record::ID Record{};
  record::ID Source{};
  std::string Key{};
  std::string Message{};
};

struct DisplayRun {
  std::string Entity{};
  bool Empty = false;
  // A copy of the displayed draft, which the hook may change.
  std::optional<record::Draft> Draft{};
  std::string Form{};
  std::int64_t Page = 0;
  std::string Mode{};
  std::vector<work::Answer> Answers{};
};

struct DisplayResult {
  std::optional<work::Decision> Decision{};
  std::string Message{};
};

// What BeforeWrite returns when the save replaces an earlier record: the
// work that retires the stored record being replaced.
struct Replacement {
  work::Operation Retire{};
};

struct Artifact {
  std::string Name{};
  std::string Path{};
  std::int64_t Count = 0;
};

// A key normalizer: turns a value into the value its key columns hold.
using Normalizer = store::keycodec::Normalizer;

// The root of every hook interface.
class Hook {
 public:
  virtual ~Hook() = default;
};

// Per-entity hooks. Drafts are passed for the hook to change where that
// makes sense to its caller; records are copies of what is stored.

// Fills a new draft in place (values, lines). An error stops the creation
// of the draft and is passed on unchanged.
class DefaultsHook : public virtual Hook {
 public:
  virtual Status Defaults(const Context& ctx, const Session& session, store::Reader& reader,
                          record::Draft& draft) const = 0;
};

// Asked before an action on a record; `record` is null for "add".
class EditGuard : public virtual Hook {
 public:
  virtual tessaly::Result<Verdict> Guard(const Context& ctx, const Session& session,
                                         store::Reader& reader, auth::Action action,
                                         const record::Record* record) const = 0;
};

class AbortControl : public virtual Hook {
 public:
  virtual tessaly::Result<entry::Result> Abort(const Context& ctx, const Session& session,
                                               record::Draft& draft,
                                               const entry::Eval& eval) const = 0;
};

class Locator : public virtual Hook {
 public:
  virtual tessaly::Result<LocateResult> Locate(const Context& ctx, const Session& session,
                                               const LocateRun& run) const = 0;
};

// Field entry. The reader is null where field entry has none to give.
class FieldEntry : public virtual Hook {
 public:
  // An empty picture means the dictionary's applies.
  virtual tessaly::Result<dict::Picture> Picture(const Context& ctx, const Session& session,
                                                 store::Reader* reader,
                                                 std::string_view field) const = 0;
  virtual tessaly::Result<entry::Result> Prepare(const Context& ctx, const Session& session,
                                                 store::Reader* reader, record::Draft& draft,
                                                 const entry::Eval& eval) const = 0;
  // Whether the field may be entered.
  virtual tessaly::Result<bool> When(const Context& ctx, const Session& session,
                                     record::Draft& draft, const entry::Eval& eval) const = 0;
  virtual tessaly::Result<entry::Result> Valid(const Context& ctx, const Session& session,
                                               store::Reader* reader, record::Draft& draft,
                                               const entry::Eval& eval) const = 0;
  // The shortcuts offered for `form` and the draft, in display order.
  virtual tessaly::Result<std::vector<Shortcut>> Shortcuts(const Context& ctx,
                                                           const Session& session,
                                                           record::Draft& draft,
                                                           std::string_view form) const = 0;
  virtual tessaly::Result<entry::Result> RunShortcut(
      const Context& ctx, const Session& session, store::Reader& reader, record::Draft& draft,
      const entry::Eval& eval, std::string_view name,
      const std::map<std::string, std::string>& args) const = 0;
};

// The names of the entry handlers (the When and Valid names of the
// dictionary's entry bindings) that this entity's hooks answer.
class EntryHandlersHook : public virtual Hook {
 public:
  virtual std::vector<std::string> EntryHandlers() const = 0;
};

// Receives the user's answer to the save question and returns the choice
// to act on.
class SaveDecision : public virtual Hook {
 public:
  virtual tessaly::Result<Choice> SaveChoice(const Context& ctx, const Session& session,
                                             record::Draft& draft, Choice choice) const = 0;
};

// Asked when a dialog is accepted, with a copy of the dialog's draft.
class DialogAccept : public virtual Hook {
 public:
  virtual tessaly::Result<entry::AcceptVerdict> Accept(const Context& ctx, const Session& session,
                                                       store::Reader& reader,
                                                       record::Draft draft) const = 0;
};

// Called inside a durable save's unit: BeforeWrite before the record is
// written, AfterWrite after, with the identity of the written row.
class SaveHooks : public virtual Hook {
 public:
  virtual tessaly::Result<std::optional<Replacement>> BeforeWrite(const Context& ctx,
                                                                  work::Unit& unit,
                                                                  record::Draft& draft) const = 0;
  virtual Status AfterWrite(const Context& ctx, work::Unit& unit, record::Draft& draft,
                            const record::ID& id) const = 0;
};

// Called before anything of a delete is written; an error ends the delete.
class DeletePolicy : public virtual Hook {
 public:
  virtual Status OnDelete(const Context& ctx, work::Unit& unit,
                          const record::Record& record) const = 0;
};

// Called after the lines have been restored and before the record; an error
// ends the restore.
class RestorePolicy : public virtual Hook {
 public:
  virtual Status OnRestore(const Context& ctx, work::Unit& unit,
                           const record::Record& record) const = 0;
};

class RelatedRecords : public virtual Hook {
 public:
  virtual tessaly::Result<std::optional<record::Record>> Resolve(
      const Context& ctx, const Session& session, store::Reader& reader,
      const record::Record& record, std::string_view relation) const = 0;
};

// The Help list of a field; UseDeclared means the lookup the dictionary
// declares for the field.
class Lookup : public virtual Hook {
 public:
  virtual tessaly::Result<LookupSpec> LookupFor(const Context& ctx, const Session& session,
                                                record::Draft& draft,
                                                std::string_view field) const = 0;
};

// Asked when line `line` of the one-to-many relation `relation` changes.
class LineItems : public virtual Hook {
 public:
  virtual tessaly::Result<entry::Result> LineChanged(const Context& ctx, const Session& session,
                                                     record::Draft& draft,
                                                     std::string_view relation, std::int64_t line,
                                                     const entry::Eval& eval) const = 0;
};

// Values to show for a loaded record, by field name; they replace the
// draft's values of those fields.
class DisplayHook : public virtual Hook {
 public:
  virtual tessaly::Result<record::ValueMap> Display(const Context& ctx, const Session& session,
                                                    store::Reader& reader,
                                                    const record::Record& record) const = 0;
};

// Prepares the relations of a loaded draft, which it may change.
class RelationControlHook : public virtual Hook {
 public:
  virtual Status RelationControl(const Context& ctx, const Session& session,
                                 record::Draft& draft) const = 0;
};

// Run by the web layer after a record is displayed; it may change the copy
// of the draft in `run`.
class PostDisplayHook : public virtual Hook {
 public:
  virtual tessaly::Result<DisplayResult> PostDisplay(const Context& ctx, const Session& session,
                                                     DisplayRun& run) const = 0;
};

class Search : public virtual Hook {
 public:
  virtual std::vector<std::string> Finders() const = 0;
  virtual tessaly::Result<std::optional<store::Filter>> Find(
      const Context& ctx, const Session& session, std::string_view finder,
      const std::map<std::string, std::string>& params) const = 0;
};

// Told when entry is suspended and resumed.
class Suspension : public virtual Hook {
 public:
  virtual Status Suspend(const Context& ctx, const Session& session,
                         record::Draft& draft) const = 0;
  virtual Status Resume(const Context& ctx, const Session& session, record::Draft& draft) const = 0;
};

// The layout document of a declared form, as a JSON object; null for no
// layout. An entity's own hook is asked instead of the application's.
class FormPresentation : public virtual Hook {
 public:
  virtual tessaly::Result<nlohmann::json> Layout(const Context& ctx, const Session& session,
                                                 std::string_view entity,
                                                 std::string_view form) const = 0;
};

// Application-wide hooks (FormPresentation and Suspension serve both).

// The About run.
class ApplicationInfo : public virtual Hook {
 public:
  virtual tessaly::Result<DisplayResult> AppInfo(
      const Context& ctx, const Session& session,
      const std::vector<work::Answer>& answers) const = 0;
};

// Session start (which may change the session), sign-out and a change of
// business date.
class SessionHooks : public virtual Hook {
 public:
  virtual tessaly::Result<Verdict> Login(const Context& ctx, Session& session) const = 0;
  virtual Status Logout(const Context& ctx, const Session& session) const = 0;
  virtual tessaly::Result<Verdict> ChangeDate(const Context& ctx, const Session& session,
                                              const value::Value& date) const = 0;
};

// The application's key normalizers, bound to the derived key columns.
class NormalizersHook : public virtual Hook {
 public:
  virtual std::vector<std::shared_ptr<const Normalizer>> Normalizers() const = 0;
};

// The commands offered for a held draft, given a copy of its base record.
class CommandAvailability : public virtual Hook {
 public:
  virtual tessaly::Result<std::vector<CommandState>> Available(
      const Context& ctx, const Session& session, std::string_view entity,
      const record::Record& record) const = 0;
};

// The application's name and version.
class Identity : public virtual Hook {
 public:
  virtual std::string Name() const = 0;
  virtual std::string Version() const = 0;
};

// Reports. `unit` is null where the run has none: Materialize of a run that
// does not write, Finished outside a finishing phase. UseDeclared from
// Materialize makes the run read the report's declared source.
class Reporting : public virtual Hook {
 public:
  virtual tessaly::Result<std::vector<ReportDefinition>> Definitions(
      const Context& ctx, const Session& session) const = 0;
  // The declaration of the report `id` alone, as Definitions declares it;
  // none when Definitions has none by that ID. A catalogue whose entries
  // cost reads to declare may declare only the one asked for.
  virtual tessaly::Result<std::optional<ReportDefinition>> FindDefinition(
      const Context& ctx, const Session& session, std::string_view id) const {
    TY_ASSIGN_OR_RETURN(std::vector<ReportDefinition> all, Definitions(ctx, session));
    for (ReportDefinition& definition : all) {
      if (definition.ID == id) return std::move(definition);
    }
    return std::nullopt;
  }
  virtual Status Finished(const Context& ctx, const Session& session, work::Unit* unit,
                          std::string_view report, const Run& run, const app::Result& result,
                          const ReportOutcome& outcome) const = 0;
  virtual tessaly::Result<app::Result> Materialize(const Context& ctx, const Session& session,
                                                   store::Reader& reader, work::Unit* unit,
                                                   std::string_view report,
                                                   const Run& run) const = 0;
  virtual tessaly::Result<std::vector<work::Decision>> Prepare(const Context& ctx,
                                                               const Session& session,
                                                               store::Reader& reader,
                                                               std::string_view report,
                                                               const Run& run) const = 0;
};

class Export : public virtual Hook {
 public:
  virtual tessaly::Result<std::vector<work::Decision>> Prepare(const Context& ctx,
                                                               const Session& session,
                                                               std::string_view name) const = 0;
  virtual tessaly::Result<Artifact> Generate(const Context& ctx, const Session& session,
                                             store::Reader& reader, std::string_view name,
                                             const std::vector<work::Answer>& answers) const = 0;
  virtual Status Delivered(const Context& ctx, work::Unit& unit, std::string_view name,
                           const Artifact& artifact) const = 0;
};

class Maintenance : public virtual Hook {
 public:
  virtual std::vector<std::string> Steps() const = 0;
  virtual Status Run(const Context& ctx, work::Unit& unit, std::string_view step) const = 0;
};

class Preferences : public virtual Hook {
 public:
  virtual tessaly::Result<std::map<std::string, std::string>> Load(const Context& ctx,
                                                                   const Session& session,
                                                                   store::Reader& reader) const = 0;
  virtual Status Save(const Context& ctx, work::Unit& unit, const Session& session,
                      const std::map<std::string, std::string>& values) const = 0;
};

}  // namespace tessaly::app

#endif  // TESSALY_APP_HOOKS_H_
