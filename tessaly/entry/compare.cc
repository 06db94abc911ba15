// Comparisons of drafts and records, and small helpers of the runtime.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessaly/entry/machine.h"

namespace tessaly::entry {

namespace {

// Returned by reference from values() for an absent table, so it has to outlive every call.
const record::ValueMap kNoValues;

// An absent table counts as an empty one: copies of drafts turn the one
// into the other.
const record::ValueMap& values(const std::optional<record::ValueMap>& map) {
  return map ? *map : kNoValues;
}

bool sameValues(const std::optional<record::ValueMap>& a,
                const std::optional<record::ValueMap>& b) {
  return values(a) == values(b);
}

template <class Map>
std::size_t size(const std::optional<Map>& map) {
  return map ? map->size() : 0;
}

std::size_t rowCount(const std::optional<std::vector<record::Line>>& rows) {
  return rows ? rows->size() : 0;
}

// The row list must be present and i below rowCount. The loop in sameRows ensures both, since an
// absent list counts no rows.
const record::Line& rowAt(const std::optional<std::vector<record::Line>>& rows, std::size_t i) {
  return (*rows)[i];
}

// Here an absent identifier differs from an empty one, unlike in sameIdentity, which treats the
// two alike.
bool sameIDs(const std::optional<record::ID>& a, const std::optional<record::ID>& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

// Walks only the relations of a, so on its own it would miss one that b has in addition.
// sameContent compares the table sizes first; with equal sizes and each key of a found in b, the
// key sets must match.
bool sameRows(const record::LineMap& a, const record::LineMap& b, bool deep) {
  for (const auto& [relation, rows] : a) {
    auto it = b.find(relation);
    if (it == b.end()) return false;
    const auto& other = it->second;
    if (rowCount(rows) != rowCount(other)) return false;
    // Rows are paired by position, so the same rows in another order count as different.
    for (std::size_t i = 0; i < rowCount(rows); ++i) {
      const record::Line& x = rowAt(rows, i);
      const record::Line& y = rowAt(other, i);
      if (x.Remove != y.Remove || !sameValues(x.Working, y.Working) ||
          !sameValues(x.Values, y.Values)) {
        return false;
      }
      // The deep comparison takes in the row's virtual values and its whole stored record. The
      // shallow one asks only whether the row still rests on the same version of the same record.
      if (deep ? !(sameValues(x.Virtual, y.Virtual) && sameRecord(x.Base, y.Base))
               : !sameIdentity(x.Base, y.Base)) {
        return false;
      }
    }
  }
  return true;
}

// Like sameRows, this relies on the caller having compared the sizes. Two absent entries under one
// key match; an absent entry and a present one do not.
bool sameRelated(const record::RelatedMap& a, const record::RelatedMap& b, bool deep) {
  for (const auto& [relation, related] : a) {
    auto it = b.find(relation);
    if (it == b.end()) return false;
    const auto& other = it->second;
    if (!related || !other) {
      if (related || other) return false;
      continue;
    }
    if (related->Missing != other->Missing || !sameValues(related->Values, other->Values)) {
      return false;
    }
    if (deep ? !(related->Relation == other->Relation && sameRecord(related->Base, other->Base))
             : !sameIdentity(related->Base, other->Base)) {
      return false;
    }
  }
  return true;
}

const record::LineMap kNoLines;
const record::RelatedMap kNoRelated;

bool sameContent(const record::Draft& a, const record::Draft& b, bool deep) {
  if (!sameValues(a.Values, b.Values) || !sameValues(a.Working, b.Working) ||
      !sameValues(a.Virtual, b.Virtual)) {
    return false;
  }
  // The sizes count relations, not rows. A draft with L alone differs from one with L and an empty
  // M, 1 against 2, although M adds no row.
  if (size(a.Lines) != size(b.Lines) || size(a.Related) != size(b.Related)) return false;
  return sameRows(a.Lines ? *a.Lines : kNoLines, b.Lines ? *b.Lines : kNoLines, deep) &&
         sameRelated(a.Related ? *a.Related : kNoRelated, b.Related ? *b.Related : kNoRelated,
                     deep);
}

}  // namespace

std::string buffer(const value::Value& v) { return v.IsNull() ? std::string() : v.String(); }

// Returns a copy, and a default value when the table or the name is absent. Callers cannot tell a
// missing name from a stored default value.
value::Value lookup(const std::optional<record::ValueMap>& values, std::string_view name) {
  if (!values) return {};
  auto it = values->find(std::string(name));
  return it == values->end() ? value::Value() : it->second;
}

const Rejection* rejection(const Error& err) { return err.As<Rejection>(); }

// Leaves out the draft's entity, owner, revision and base, and looks at the records under rows and
// relations by identity only. suspensionHook uses it to decide whether a pending question still
// fits the draft.
bool sameDraftValues(const record::Draft& a, const record::Draft& b) {
  return sameContent(a, b, /*deep=*/false);
}

// Two absent records match, but an absent and a present one do not. The stored values play no
// part, so records with equal entity, version and identifier match even when their values differ.
bool sameIdentity(const std::optional<record::Record>& a, const std::optional<record::Record>& b) {
  if (!a || !b) return !a && !b;
  if (a->Entity != b->Entity || a->Version != b->Version) return false;
  const record::ID none;
  const record::ID& x = a->ID ? *a->ID : none;
  const record::ID& y = b->ID ? *b->ID : none;
  return x == y;
}

bool sameRecord(const std::optional<record::Record>& a, const std::optional<record::Record>& b) {
  if (!a || !b) return !a && !b;
  return a->Entity == b->Entity && sameIDs(a->ID, b->ID) && a->Version == b->Version &&
         sameValues(a->Values, b->Values) && a->DeletedAt == b->DeletedAt &&
         a->UpdatedBy == b->UpdatedBy && a->UpdatedAt == b->UpdatedAt;
}

// The strict counterpart of sameDraftValues: it also compares the draft's own particulars and goes
// into the stored records in full.
bool sameDraft(const record::Draft& a, const record::Draft& b) {
  return a.Entity == b.Entity && a.Owner == b.Owner && a.Revision == b.Revision &&
         record::IsTemporary(a) == record::IsTemporary(b) && sameRecord(a.Base, b.Base) &&
         sameContent(a, b, /*deep=*/true);
}

// Takes the draft by value and moves it, so a caller that passes a temporary or moves its draft in
// pays for no copy. The result is const because several states may point to it.
std::shared_ptr<const record::Draft> share(record::Draft draft) {
  return std::make_shared<const record::Draft>(std::move(draft));
}

}  // namespace tessaly::entry
