// Internal to package engine: the helpers that its source files and tests
// share, and the package-private operations that are not engine methods.
#ifndef TESSALY_ENGINE_INTERNAL_H_
#define TESSALY_ENGINE_INTERNAL_H_

#include <map>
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
#include "tessaly/value/value.h"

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

// Whether two stored records are the same in every part: entity, identity,
// version, values, deletion and update stamps. Absent and empty identities
// and value tables count alike.
bool sameRecord(const record::Record& a, const record::Record& b);
bool sameRecord(const std::optional<record::Record>& a, const std::optional<record::Record>& b);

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

// Whether the field's PICTURE can serve a GET; the refusals wrap ErrInput.
Status checkEntryPicture(const dict::Field& field);

// Checks a COMBOBOX list that a Prepare callback supplied for `field`:
// "%w: <field> Cargo <reason>" (ErrInput) for the first fault.
Status validateEntryItems(const dict::Field& field, const std::vector<dict::Choice>& items);

// parseEntryInput with the prepared COMBOBOX list of the context standing in
// for the field's declared items.
Result<value::Value> parsePreparedEntryInput(const dict::Field& field, std::string_view text,
                                             const entry::ParseContext& context);

}  // namespace tessaly::engine

#endif  // TESSALY_ENGINE_INTERNAL_H_
