/*
 * Loads the runtime schema catalog on first use and answers table and field lookups from that one
 * copy. Both lookups go through postingCatalog, so the pointers they return stay valid for the
 * rest of the process.
 */
#include "quillstone/tessalyqs/posting/manifest.h"

#include <string>

#include "quillstone/store/errors.h"
#include "tessaly/base/unicode.h"

namespace quillstone::tessalyqs {

tessaly::Result<const schema::Catalog*> postingCatalog() {
  // A failed load is kept as well: later calls return the same error without trying again.
  static const tessaly::Result<schema::Catalog> catalog = schema::LoadRuntime();
  if (!catalog) return std::unexpected(catalog.error());
  return &*catalog;
}

tessaly::Result<const schema::Field*> postingField(std::string_view table, std::string_view field,
                                                   std::string_view missing) {
  TY_ASSIGN_OR_RETURN(const schema::Catalog* catalog, postingCatalog());
  // The table name is used as given here, while postingTable converts it to upper case.
  const schema::Table* found = catalog->Table(table);
  const schema::Field* named = found == nullptr ? nullptr : found->Field(field);
  if (named == nullptr) return std::unexpected(tessaly::Error::New(std::string(missing)));
  return named;
}

tessaly::Result<const schema::Table*> postingTable(std::string_view name) {
  TY_ASSIGN_OR_RETURN(const schema::Catalog* catalog, postingCatalog());
  const schema::Table* found = catalog->Table(tessaly::unicode::ToUpper(name));
  if (found == nullptr) return std::unexpected(tessaly::Error(store::ErrInvalid));
  return found;
}

}  // namespace quillstone::tessalyqs
