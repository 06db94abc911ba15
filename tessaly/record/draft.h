// Draft: the edit buffer in which the engine, field entry and the web API
// keep one record while a user works on it. It holds the stored record it
// started from, the values being edited, the rows of its one-to-many
// relations (Line), the related records of its single relations (Related),
// values shown through relations, a working memory for hooks, a revision
// counter and an owner.
//
// Drafts are plain data without locks: whoever holds one owns it. The engine
// and field entry hand hooks copies made with CloneDraft, and copy a draft
// before they change it. A draft's identity is its Entity, Owner, temporary
// flag, Revision and Base; a hook may change everything else.
#ifndef TESSALY_RECORD_DRAFT_H_
#define TESSALY_RECORD_DRAFT_H_

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/record/record.h"
#include "tessaly/value/value.h"

namespace tessaly::record {

// One row of a one-to-many relation inside a draft.
struct Line {
  // The line's own working memory.
  std::optional<ValueMap> Working{};
  std::optional<ValueMap> Virtual{};
  // The stored row; absent for a line added in this draft.
  std::optional<Record> Base{};
  // The row's current values.
  std::optional<ValueMap> Values{};
  // The stored row is to be deleted when the draft is saved.
  bool Remove = false;

  // The JSON form: "Working" (left out when empty or absent), "Virtual",
  // "Base", "Values", "Remove".
  Status WriteJSON(json::Writer& out) const;
  static Result<Line> ReadJSON(const nlohmann::json& tree, std::string_view where = "Line");
};

// The related record of a single relation, as read and as edited.
struct Related {
  // The relation's name.
  std::string Relation{};
  // The related record as read; absent when no active target record exists.
  std::optional<Record> Base{};
  // The related record's values as the draft holds them; a difference from
  // Base means the related record has unsaved changes.
  std::optional<ValueMap> Values{};
  // No active target record was found for the draft's key values.
  bool Missing = false;

  // The JSON form: "Relation", "Base", "Values", "Missing".
  Status WriteJSON(json::Writer& out) const;
  static Result<Related> ReadJSON(const nlohmann::json& tree, std::string_view where = "Related");
};

// Lines by relation name, each in display order.
using LineMap = std::map<std::string, std::optional<std::vector<Line>>>;
// Related records by relation name.
using RelatedMap = std::map<std::string, std::optional<record::Related>>;

class Draft {
 public:
  // The entity name; for a temporary draft the dialog's or prompt's name.
  std::string Entity{};
  // Named values that hooks keep from one step of entry or saving to the
  // next. Not fields of the record: saving never writes them.
  std::optional<ValueMap> Working{};
  // The stored record the draft edits, as read; absent for a new record and
  // for a temporary draft.
  std::optional<Record> Base{};
  // The current field values being edited.
  std::optional<ValueMap> Values{};
  // Values shown with the draft that are not stored in its table: virtual
  // fields of its single relations and calculated fields.
  std::optional<ValueMap> Virtual{};
  std::optional<LineMap> Lines{};
  std::optional<RelatedMap> Related{};
  // 0 when the draft is made, one more for each change the engine applies;
  // holders compare it to notice that a draft moved on.
  std::int64_t Revision = 0;
  // The logical session that owns a temporary draft; empty for drafts of
  // stored records.
  std::string Owner{};

  // The JSON form: an object with the members "Entity", "Working", "Base",
  // "Values", "Virtual", "Lines", "Related", "Revision", "Owner" in that
  // order; "Working" is left out when it is empty or absent, in the draft
  // and in its lines, and every other member is always written. The
  // temporary flag is never written. Equal drafts always give the same text.
  Result<std::string> ToJSON() const;
  Status WriteJSON(json::Writer& out) const;

  // Reads the JSON form as Record::FromJSON does; the draft read is never
  // temporary.
  static Result<Draft> FromJSON(std::string_view text);
  static Result<Draft> ReadJSON(const nlohmann::json& tree, std::string_view where = "Draft");

 private:
  friend Draft NewTemporaryDraft(std::string name, std::string owner, ValueMap values);
  friend bool IsTemporary(const Draft& draft);

  // The draft is the memory of a dialog, report prompt or other screen that
  // is not a stored entity, not a record of an entity.
  bool temporary_ = false;
};

// An independent deep copy; nothing for nothing. The copy always has
// Values, Lines and Related maps (empty when the source has none); Working
// and Virtual maps and line sequences stay absent when they are absent.
// Related entries that hold nothing are dropped.
Draft CloneDraft(const Draft& draft);
std::optional<Draft> CloneDraft(const std::optional<Draft>& draft);

// A temporary draft named `name`, owned by the session `owner`, holding
// `values`; shaped like every clone.
Draft NewTemporaryDraft(std::string name, std::string owner, ValueMap values);

// Puts `v` under `name` in the working memory, creating it when absent.
void SetWorking(Draft& draft, std::string name, value::Value v);

// Whether the draft is temporary; false for no draft.
bool IsTemporary(const Draft& draft);
bool IsTemporary(const std::optional<Draft>& draft);

}  // namespace tessaly::record

#endif  // TESSALY_RECORD_DRAFT_H_
