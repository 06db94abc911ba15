#include "tessaly/record/record.h"

namespace tessaly::record {

// Every member of a Record is a value type, so a copy shares nothing with
// its source but the immutable content of text and bytes values.
Record CloneRecord(const Record& record) { return record; }

std::optional<Record> CloneRecord(const std::optional<Record>& record) { return record; }

}  // namespace tessaly::record
