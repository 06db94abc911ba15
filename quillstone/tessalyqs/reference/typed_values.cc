/*
 * Turns legacy texts into typed values and back, an absent text on one side matching a null value
 * on the other.
 */
#include "quillstone/tessalyqs/reference/typed_values.h"

namespace quillstone::tessalyqs {

namespace value = tessaly::value;

tessaly::Result<value::Value> catalogTyped(const schema::Field& field,
                                           const std::optional<std::string>& text) {
  const value::Kind kind = legacyKind(field);
  if (!text) return value::Null(kind);
  return value::Parse(kind, *text);
}

std::optional<std::string> catalogString(const value::Value& typed) {
  // An empty text is not absent: it comes back as "".
  if (!typed.Kind().Valid() || typed.IsNull()) return std::nullopt;
  return typed.String();
}

tessaly::Result<std::int64_t> catalogRecordID(const tessaly::record::Draft& draft) {
  // A draft without a stored record is a new one, and 0 is a success here.
  if (!draft.Base) return 0;
  if (!draft.Base->ID || draft.Base->ID->size() != 1) {
    return std::unexpected(tessaly::Error::New("catalog requires one physical row identity"));
  }
  return draft.Base->ID->front().Integer();
}

}  // namespace quillstone::tessalyqs
