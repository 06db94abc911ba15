// The product's record form of a record the framework store gives back.
#ifndef QUILLSTONE_TESSALYQS_REFERENCE_STORED_RECORD_H_
#define QUILLSTONE_TESSALYQS_REFERENCE_STORED_RECORD_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillstone/store/record.h"
#include "tessaly/base/error.h"
#include "tessaly/record/record.h"
#include "tessaly/store/tables.h"

namespace quillstone::tessalyqs {

// ID, Version, Deleted and Values of `record`: every value as its
// canonical text, absent for a null value or one of no valid kind. No
// record, or an identity that is not one value, gives "record has no
// identity"; one that is not an integer above 0, "invalid record identity".
tessaly::Result<store::Record> legacyStoredRecord(const tessaly::record::Record* record);

// The values as the product's texts: absent for a null value or one of no
// valid kind.
store::Values legacyTexts(const std::optional<tessaly::record::ValueMap>& values);

// The text without its trailing blanks.
std::string_view trimRight(std::string_view text);

// The canonical text of `field`; empty when it is absent or null.
std::string canonicalText(const std::optional<tessaly::record::ValueMap>& values,
                          std::string_view field);

// The record conflict of `stored`, read as `entity` `id` at `expected`.
tessaly::Error storedConflict(std::string_view entity, const tessaly::record::ID& id,
                              std::int64_t expected, const tessaly::record::Record& stored);

// Runs `fn` in one read snapshot when `reader` offers the Tables facade,
// else directly on `reader`.
tessaly::Status inReadSnapshot(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                               const tessaly::store::ReadFunc& fn);

// The store's not-found, however wrapped, as the product's "record not
// found"; every other error unchanged.
tessaly::Error productError(const tessaly::Error& error);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_REFERENCE_STORED_RECORD_H_
