// The conversions between the framework's typed values and the product's
// legacy texts, and the record number of a draft: the product keeps legacy
// records as canonical texts while drafts hold typed values.
//
// Pure functions; any thread may call them.
#ifndef QUILLSTONE_TESSALYQS_REFERENCE_TYPED_VALUES_H_
#define QUILLSTONE_TESSALYQS_REFERENCE_TYPED_VALUES_H_

#include <cstdint>
#include <optional>
#include <string>

#include "quillstone/conversion/conversion.h"
#include "quillstone/schema/catalog.h"
#include "tessaly/base/error.h"
#include "tessaly/record/draft.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {

using conversion::legacyKind;

// The typed value of a legacy text: absent text is the null value of the
// field's kind; present text is read as the canonical text of that kind,
// and the value parser's refusal is returned.
tessaly::Result<tessaly::value::Value> catalogTyped(const schema::Field& field,
                                                    const std::optional<std::string>& text);

// The canonical text of a typed value; absent for a null value or a value
// of no valid kind.
std::optional<std::string> catalogString(const tessaly::value::Value& value);

// The record number of the draft's stored record, 0 when it has none. The
// identity must be exactly one value ("catalog requires one physical row
// identity") holding a non-null integer (else the value kind error).
tessaly::Result<std::int64_t> catalogRecordID(const tessaly::record::Draft& draft);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_REFERENCE_TYPED_VALUES_H_
