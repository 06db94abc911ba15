/*
 * Holds small helpers that compare records, find a field by name and build the error for a version
 * conflict. sameRecord rests on sameID and sameEntryValues, so its notion of equality follows
 * theirs.
 */
#include "tessaly/engine/internal.h"

#include "tessaly/base/json.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/record/conflict.h"

namespace tessaly::engine {
bool sameID(const std::optional<record::ID>& a, const std::optional<record::ID>& b) {
  // A shared empty value lets both sides bind by reference, without copying an ID.
  static const record::ID kNone;
  const record::ID& x = a ? *a : kNone;
  const record::ID& y = b ? *b : kNone;
  return x == y;
}

const dict::Field* findField(const dict::Entity& entity, std::string_view name) {
  for (const dict::Field& field : entity.fields) {
    // The pointer leads into entity.fields, so it holds only while that list lives and is not
    // changed.
    if (field.name == name) return &field;
  }
  return nullptr;
}

Result<std::string> identityText(const record::Record& row) {
  json::Writer out;
  TY_TRY(json::Write(out, row.ID));
  return std::move(out).Take();
}

bool sameEntryValues(const std::optional<record::ValueMap>& a,
                     const std::optional<record::ValueMap>& b) {
  static const record::ValueMap kNone;
  return (a ? *a : kNone) == (b ? *b : kNone);
}

bool sameRecord(const record::Record& a, const record::Record& b) {
  return a.Entity == b.Entity && sameID(a.ID, b.ID) && a.Version == b.Version &&
         sameEntryValues(a.Values, b.Values) && a.DeletedAt == b.DeletedAt &&
         a.UpdatedBy == b.UpdatedBy && a.UpdatedAt == b.UpdatedAt;
}

bool sameRecord(const std::optional<record::Record>& a, const std::optional<record::Record>& b) {
  // If either side is absent, they are equal only when both are.
  if (!a || !b) return !a && !b;
  return sameRecord(*a, *b);
}

Error conflictWith(const record::Record& stored, std::string_view entity, std::int64_t expected) {
  return MakeError(record::Conflict{.Entity = std::string(entity),
                                    .ID = stored.ID.value_or(record::ID{}),
                                    .Expected = expected,
                                    .Found = stored.Version,
                                    .ChangedBy = stored.UpdatedBy,
                                    .ChangedAt = stored.UpdatedAt});
}

}  // namespace tessaly::engine
