// The value rules that tie a text to a field of the legacy table catalog:
// the canonical text of a value for its field, the defaults of a new
// record, and the validation of a record's values.
//
// Canonical texts: C without trailing blanks; N with exactly the field's
// decimals (a leading minus for negatives, no point without decimals); D as
// YYYY-MM-DD; L as "true" or "false". A blank number or date and an unknown
// logical are no value, not an empty text.
//
// All functions are pure; any thread may call them.
#ifndef QUILLSTONE_STORE_VALUES_H_
#define QUILLSTONE_STORE_VALUES_H_

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "quillstone/schema/catalog.h"
#include "quillstone/store/errors.h"
#include "quillstone/store/record.h"
#include "tessaly/base/time.h"

namespace quillstone::store {

// The canonical text of `text` for `field`, or the refusal: "contains
// invalid text", "maximum %d characters", the decimal parser's messages,
// "value exceeds original field width %d", "use a valid YYYY-MM-DD date",
// "use true, false, or unknown", "unsupported field type".
Result<std::optional<std::string>> CanonicalFieldValue(const schema::Field& field,
                                                       const std::optional<std::string>& text);

// The empty value of a field of a new record: "false", zero at the field's
// decimals, an empty text, or no value (a date).
std::optional<std::string> BlankFieldValue(const schema::Field& field);

// The values of a new record of `table` at `at`, whose local date is taken
// `utc_offset` east of UTC: every field's empty value (false, zero at the
// field's decimals, an empty text, a date without value), company "01", the
// date into the table's date-of-entry field and the table's own defaults;
// the managed fields are left out.
Values RecordDefaultsAt(tessaly::Instant at, std::chrono::seconds utc_offset,
                        const schema::Table& table);

// All problems of `values` as a record of `table` at once: a
// NewValidationError with a message per field, or success.
Status validation(const Values& values, const schema::Table& table);

// True for a company number: exactly two ASCII digits.
bool IsCompanyNumber(std::string_view text);

// The fields of a postal definition, in order.
inline constexpr std::array<std::string_view, 8> kPostalDefinitionFields = {
    "CITY", "STATE", "TAX1", "TAX2", "TAXOVERTAX", "DISTRICT", "ROUTE", "COMPANY_ID"};

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_VALUES_H_
