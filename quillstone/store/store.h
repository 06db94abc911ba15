// Store: the legacy table catalog held for the rules that look a table up
// by name, such as the preference store of an opened workspace.
//
// A Store is not changed after it is made; any number of threads may use
// it at once.
#ifndef QUILLSTONE_STORE_STORE_H_
#define QUILLSTONE_STORE_STORE_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quillstone/schema/catalog.h"
#include "quillstone/store/errors.h"

namespace quillstone::store {

class Store {
 public:
  explicit Store(schema::Catalog catalog) : catalog_(std::move(catalog)) {}

  const schema::Catalog& Catalog() const { return catalog_; }

  // The canonical text of `text` for the field `field_name` (exact name) of
  // the table `table_name` (upper-cased first). An unknown table fails with
  // "invalid record: unknown file", an unknown field with ErrInvalid
  // itself; a refused value as CanonicalFieldValue refuses it.
  Result<std::optional<std::string>> CanonicalValue(std::string_view table_name,
                                                    std::string_view field_name,
                                                    const std::optional<std::string>& text) const;

 private:
  // The table of that name upper-cased, or ErrInvalid wrapped as
  // "invalid record: unknown file".
  Result<const schema::Table*> table(std::string_view name) const;

  schema::Catalog catalog_;
};

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_STORE_H_
