#include "quillstone/tessalyqs/posting/manifest.h"

#include <string>

namespace quillstone::tessalyqs {

tessaly::Result<const schema::Field*> postingField(std::string_view table, std::string_view field,
                                                   std::string_view missing) {
  static const tessaly::Result<schema::Catalog> catalog = schema::LoadRuntime();
  if (!catalog) return std::unexpected(catalog.error());
  const schema::Table* found = catalog->Table(table);
  const schema::Field* named = found == nullptr ? nullptr : found->Field(field);
  if (named == nullptr) return std::unexpected(tessaly::Error::New(std::string(missing)));
  return named;
}

}  // namespace quillstone::tessalyqs
