// The projection guard: application callbacks may change a draft's values,
// never its read-only projections.
#include <string>

#include "tessaly/base/json.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/engine/errors.h"
#include "tessaly/engine/internal.h"

namespace tessaly::engine {
namespace {

// An absent projection and one without entries count as the same.
bool empty(const std::optional<record::ValueMap>& projection) {
  return !projection || projection->empty();
}

// The relation, a NUL, and the JSON text of what identifies the line.
Result<std::string> storedKey(const std::string& relation, const record::Line& line) {
  // The line must have a Base, which both callers test first.
  TY_ASSIGN_OR_RETURN(std::string id, identityText(*line.Base));
  return relation + '\0' + id;
}

// An unsaved line has no identity to be found by, so its projection itself serves as the key.
Result<std::string> contentKey(const std::string& relation, const record::ValueMap& projection) {
  json::Writer out;
  TY_TRY(json::WriteElements(out, projection));
  return relation + '\0' + out.text();
}

}  // namespace

Error projectionChanged() {
  return Errorf("{}: application callback supplied a read-only projection", ErrInput);
}

// Remembers stored lines by identity and unsaved ones by content, which lets a callback reorder
// lines freely.
projectionSnapshot captureProjections(const record::Draft& draft) {
  projectionSnapshot snapshot;
  snapshot.parent_ = draft.Virtual;
  if (!draft.Lines) return snapshot;
  for (const auto& [relation, lines] : *draft.Lines) {
    if (!lines) continue;
    for (const record::Line& line : *lines) {
      if (empty(line.Virtual)) continue;
      if (line.Base) {
        Result<std::string> key = storedKey(relation, line);
        if (key) {
          snapshot.stored_.insert_or_assign(*std::move(key), *line.Virtual);
        } else {
          // Capturing goes on after a failure; the error is kept, and check then refuses whatever
          // the draft holds.
          snapshot.err_ = key.error();
        }
        continue;
      }
      Result<std::string> key = contentKey(relation, *line.Virtual);
      if (key) {
        // Equal projections are counted: two unsaved lines with the same one give 2.
        ++snapshot.unsaved_[*std::move(key)];
      } else {
        snapshot.err_ = key.error();
      }
    }
  }
  return snapshot;
}

// Uses up the counts of unsaved lines as it goes, so a snapshot serves for one check.
Status projectionSnapshot::check(const record::Draft& draft) {
  if (err_ || !sameEntryValues(draft.Virtual, parent_)) return std::unexpected(projectionChanged());
  if (!draft.Lines) return {};
  for (const auto& [relation, lines] : *draft.Lines) {
    if (!lines) continue;
    for (const record::Line& line : *lines) {
      if (line.Base) {
        // The lookup can be skipped only if no stored line had a projection; otherwise this line
        // may have lost one.
        if (stored_.empty() && empty(line.Virtual)) continue;
        Result<std::string> key = storedKey(relation, line);
        if (!key) return std::unexpected(projectionChanged());
        // A stored line that is not found had no projection when captured, so it must have none
        // now.
        auto before = stored_.find(*key);
        const std::optional<record::ValueMap> was =
            before == stored_.end() ? std::nullopt : std::optional(before->second);
        if (!sameEntryValues(line.Virtual, was)) return std::unexpected(projectionChanged());
        continue;
      }
      if (empty(line.Virtual)) continue;
      Result<std::string> key = contentKey(relation, *line.Virtual);
      if (!key) return std::unexpected(projectionChanged());
      auto count = unsaved_.find(*key);
      // Either no unsaved line had this projection, or more lines carry it now than before.
      if (count == unsaved_.end() || count->second == 0)
        return std::unexpected(projectionChanged());
      --count->second;
    }
  }
  // Entries left unmatched are not looked at, since a callback may delete lines.
  return {};
}

}  // namespace tessaly::engine
