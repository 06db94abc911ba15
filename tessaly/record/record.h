// Record: a row as the store gives it back, with its entity, identity,
// version, field values and stamps.
//
// Records are plain data without locks. A copy of a Record is independent of
// its source; the text and bytes inside its values are shared, which is safe
// because values never change. Absent and empty are different states of the
// optional members and both survive copies and the JSON form: an absent ID,
// map or instant is written as null and read back as absent.
#ifndef TESSALY_RECORD_RECORD_H_
#define TESSALY_RECORD_RECORD_H_

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/base/time.h"
#include "tessaly/value/value.h"

namespace tessaly::record {

// A record's identity: the values of its entity's key fields, in key order.
// A record not yet stored has an empty ID; the legacy tables use a single
// integer, the record number.
using ID = std::vector<value::Value>;

// Values by field name, in ascending byte order of the names.
using ValueMap = std::map<std::string, value::Value>;

// Every member has an initializer, so that a designated initializer may name
// only some of them: Record{.Entity = "orders", .Version = 1}.
struct Record {
  // The dictionary entity's name.
  std::string Entity{};
  std::optional<record::ID> ID{};
  // 1 after insert, one more after each update, soft delete and restore.
  std::int64_t Version = 0;
  // The stored fields; readers may remove fields the principal may not see
  // before handing the record on.
  std::optional<ValueMap> Values{};
  // Present while the record is soft-deleted: when it was deleted.
  std::optional<Instant> DeletedAt{};
  // The actor and time of the last write.
  std::string UpdatedBy{};
  Instant UpdatedAt{};

  // The JSON form: an object with the members "Entity", "ID", "Version",
  // "Values", "DeletedAt", "UpdatedBy", "UpdatedAt" in that order, every
  // one always written. Equal records always give the same text. Fails for
  // a zero Value inside, and for an instant outside the years 0000..9999.
  Result<std::string> ToJSON() const;
  Status WriteJSON(json::Writer& out) const;

  // Reads the JSON form: member names match without regard to case,
  // unknown members are ignored and missing or null ones stay empty.
  static Result<Record> FromJSON(std::string_view text);
  static Result<Record> ReadJSON(const nlohmann::json& tree, std::string_view where = "Record");
};

// An independent copy of the record; nothing for nothing.
Record CloneRecord(const Record& record);
std::optional<Record> CloneRecord(const std::optional<Record>& record);

}  // namespace tessaly::record

#endif  // TESSALY_RECORD_RECORD_H_
