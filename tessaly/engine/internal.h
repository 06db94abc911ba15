// Internal to package engine: the helpers that its source files and tests
// share, and the package-private operations that are not engine methods.
#ifndef TESSALY_ENGINE_INTERNAL_H_
#define TESSALY_ENGINE_INTERNAL_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/draft.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"
#include "tessaly/work/decision.h"

namespace tessaly::engine {

// ---- Dictionary and record helpers.

// The entity's first field of that exact name; null for none.
const dict::Field* findField(const dict::Entity& entity, std::string_view name);

// The text by which a stored row is known: the exact JSON of its ID list
// (null for a record without one). Equal IDs give equal text.
Result<std::string> identityText(const record::Record& row);

// Whether both tables hold the same names with equal values (value
// Equal); an absent table counts as empty.
bool sameEntryValues(const std::optional<record::ValueMap>& a,
                     const std::optional<record::ValueMap>& b);

// Whether two identities hold equal values; an absent one equals the empty
// one.
bool sameID(const std::optional<record::ID>& a, const std::optional<record::ID>& b);

// Whether two stored records are the same in every part: entity, identity,
// version, values, deletion and update stamps. Absent and empty identities
// and value tables count alike.
bool sameRecord(const record::Record& a, const record::Record& b);
bool sameRecord(const std::optional<record::Record>& a, const std::optional<record::Record>& b);

// The record::Conflict of a write of a row of `entity`, read at version
// `expected`, that finds it `stored`: the payload the store gives.
Error conflictWith(const record::Record& stored, std::string_view entity, std::int64_t expected);

// ---- Typed input.

// Input without the check of listed values and without the rewording of
// the value layer's errors.
Result<value::Value> input(const dict::Field& field, std::string_view text);

// ---- Entry sessions.

// The session an entry callback acts with: the session WithEntrySession put
// into `ctx` when its user is the fallback's (with the fallback's form),
// else the fallback.
app::Session currentEntrySession(const Context& ctx, const app::Session& fallback);

// ---- Projection guard.

// The read-only projections of a draft as they were before application
// code ran: the draft's own projection map and those of its lines. Stored
// lines are known by their identity, new lines by what they project (as a
// multiset per relation). A snapshot serves one check.
class projectionSnapshot {
 public:
  // Success when the draft's projections match the snapshot; a stored line
  // that is gone is not missed. Uses up the counts of new lines.
  Status check(const record::Draft& draft);

 private:
  friend projectionSnapshot captureProjections(const record::Draft& draft);

  std::optional<record::ValueMap> parent_;
  // Relation, NUL, identity text -> the stored line's projections.
  std::map<std::string, record::ValueMap> stored_;
  // Relation, NUL, projection text -> how many new lines project it.
  std::map<std::string, int> unsaved_;
  // The last key that could not be written; it fails every check.
  std::optional<Error> err_;
};

projectionSnapshot captureProjections(const record::Draft& draft);

// "%w: application callback supplied a read-only projection" (ErrInput).
Error projectionChanged();

// Runs `callback`, which works on `draft`, and refuses the outcome when the
// callback changed, added or removed a read-only projection of the draft:
// the callback's own error comes back as it is; a changed projection gives
// projectionChanged(). `callback` returns a Result of any type (Status for
// none).
template <class Callback>
auto preserveProjections(record::Draft& draft, Callback&& callback)
    -> decltype(std::forward<Callback>(callback)()) {
  projectionSnapshot snapshot = captureProjections(draft);
  auto result = std::forward<Callback>(callback)();
  if (!result) return result;
  if (Status checked = snapshot.check(draft); !checked) {
    return std::unexpected(std::move(checked).error());
  }
  return result;
}

// ---- Entry input and PICTUREs.

// The value of the text typed into a GET of `field` (whose Picture is the
// effective one): an unchanged value is kept, a typed one goes through the
// PICTURE (unless a Help selection placed it) and then Input at the entry
// scale. Refusals of the text are entry::Rejection; a PICTURE that does not
// compile fails with ErrInput.
Result<value::Value> parseEntryInput(const dict::Field& field, std::string_view raw,
                                     const entry::ParseContext& context);

// Whether the parse keeps the draft's value as it is: nothing new was typed
// and the value is of the field's kind. A kept value need not be listed.
bool keepsEntryValue(const dict::Field& field, const entry::ParseContext& context);

// Whether `raw` is the empty entry of a COMBOBOX whose entry the
// application checks in a Valid step: no choice rather than an unlisted
// value, which that step accepts or refuses in its own words.
bool noChoiceForValid(const dict::Field& field, std::string_view raw);
// Whether `v` is what that empty entry gives: a value the draft may hold
// while the Valid step decides on it.
bool noChoiceValueForValid(const dict::Field& field, const value::Value& v);

// Whether the field's PICTURE can serve a GET; the refusals wrap ErrInput.
Status checkEntryPicture(const dict::Field& field);

// Checks a COMBOBOX list that a Prepare callback supplied for `field`:
// "%w: <field> Cargo <reason>" (ErrInput) for the first fault.
Status validateEntryItems(const dict::Field& field, const std::vector<dict::Choice>& items);

// parseEntryInput with the prepared COMBOBOX list of the context standing in
// for the field's declared items.
Result<value::Value> parsePreparedEntryInput(const dict::Field& field, std::string_view text,
                                             const entry::ParseContext& context);

// ---- GET dialogs and questions.

// The owner under which a dialog's Help fields and custom Lookup are kept:
// DialogOwnerPrefix and the dialog's name.
std::string dialogOwner(std::string_view dialog);

// An independent copy of a question, its buttons, issues and dialog
// reference included.
work::Decision cloneDecision(const work::Decision& decision);

// ---- New and loaded drafts, scroll windows.

// The session a hook acts with for the caller `principal`: the entry
// session the context carries for the same user, else a session of the
// principal alone; either way with the caller's principal (roles
// included) and no form.
app::Session callerSession(const Context& ctx, const auth::Principal& principal);

// The shortcut name of a scroll window: "$scroll:", the byte length of the
// form's name, ":", the form's name and the window's name, so that the
// join of the two names cannot be read two ways.
std::string windowAction(std::string_view form, std::string_view window);

// Whether `field` is one of the window's slot fields.
bool windowContains(const dict::ScrollWindow& window, std::string_view field);

// ---- Single relations.

// A reader over another that answers a Get or Select it answered before
// from memory, and asks the other reader only the first time. One refresh
// asks the same one-row questions for every line of a draft (the same
// target, the same lookup value), on a store that does not change under
// it; a memo lives for one refresh and is never kept past it. Rights are
// asked by the callers, before each read, with or without the memo. With
// `remember` false every read goes to the other reader.
class memoReader : public store::Reader {
 public:
  explicit memoReader(store::Reader& inner, bool remember = true)
      : inner_(inner), remember_(remember) {}

  Result<record::Record> Get(const Context& ctx, std::string_view entity,
                             const record::ID& id) override;
  Result<std::unique_ptr<store::Rows>> Query(const Context& ctx, std::string_view name,
                                             const std::vector<value::Value>& args) override {
    return inner_.Query(ctx, name, args);
  }
  Result<store::Page> Select(const Context& ctx, const store::Select& select) override;

 private:
  store::Reader& inner_;
  bool remember_;
  // Entity, NUL, identity text -> the record, or the store's not-found.
  std::map<std::string, Result<record::Record>, std::less<>> gets_;
  // The select's text -> its page.
  std::map<std::string, store::Page, std::less<>> selects_;
};

// ---- Record and line entry.

// The prefix of a line control field's name; the relation's name follows.
inline constexpr std::string_view LineControlPrefix = "$lines.";
// The form name under which an entity's notes are entered as lines.
inline constexpr std::string_view NotesForm = "$tessaly.notes";

// Whether `name` is one of `names`.
bool nameIn(const std::vector<std::string>& names, std::string_view name);
// Whether `name` is one of the entity's key fields.
bool isKeyField(const dict::Entity& en, std::string_view name);

// Whether two drafts are the same in every part, revision and temporary
// flag included.
bool identicalDrafts(const record::Draft& a, const record::Draft& b);
// Whether two line tables hold the same lists of the same lines; an absent
// table or list counts as empty.
bool sameLines(const std::optional<record::LineMap>& a, const std::optional<record::LineMap>& b);

// A refusal of the user's value: the message shown at the field.
Error rejection(std::string message);

// ---- Record search, navigation and virtual keys.

// The entity's first virtual key of that name; null for none.
const dict::VirtualKey* findVirtualKey(const dict::Entity& entity, std::string_view name);

// Whether the record lies in the scope: always in ActiveAndDeleted, in
// ActiveOnly without DeletedAt, in DeletedOnly with it, in no other.
bool inDeletedScope(const record::Record& row, store::DeletedScope scope);

// The record's position in an order: its values of the order's cursor
// fields, the zero value for a field it lacks.
store::Cursor cursorOf(const std::vector<std::string>& fields, const record::Record& row);

// ---- Durable units.

// The unit of work whose body is running; the engine's command units
// implement it.
class activeUnit {
 public:
  virtual ~activeUnit() = default;
  // Records `err` as the unit's abort error, unless it has one already.
  virtual void fail(const Error& err) = 0;
};

// The context value by which a running body's context carries its unit.
struct activeUnitKey {
  activeUnit* unit = nullptr;
};

// A context that carries `unit` as the running unit.
Context withActiveUnit(const Context& ctx, activeUnit& unit);

// Refuses an owning operation (one that begins transactions of its own)
// inside a running unit's body, which must work through its unit instead:
// ErrState, and the running unit is failed with the same error.
Status forbidNestedOwner(const Context& ctx);

}  // namespace tessaly::engine

#endif  // TESSALY_ENGINE_INTERNAL_H_
