/*
 * Resolves a table, then its field, and hands the text to CanonicalFieldValue, stopping at the
 * first failure.
 */
#include "quillstone/store/store.h"

#include "quillstone/store/values.h"

namespace quillstone::store {

// The pointer comes from this Store's catalog_, so do not keep it longer than the Store.
Result<const schema::Table*> Store::table(std::string_view name) const {
  const schema::Table* found = catalog_.Table(name);
  // Wrapping ErrInvalid adds the detail that the table was missing.
  if (found == nullptr) return std::unexpected(tessaly::Errorf("{}: unknown file", ErrInvalid));
  return found;
}

Result<std::optional<std::string>> Store::CanonicalValue(
    std::string_view table_name, std::string_view field_name,
    const std::optional<std::string>& text) const {
  TY_ASSIGN_OR_RETURN(const schema::Table* found, table(table_name));
  const schema::Field* field = found->Field(field_name);
  if (field == nullptr) return std::unexpected(Error(ErrInvalid));
  return CanonicalFieldValue(*field, text);
}

}  // namespace quillstone::store
