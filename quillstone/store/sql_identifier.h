// SQL identifiers and row sources of the product's SQL texts.
#ifndef QUILLSTONE_STORE_SQL_IDENTIFIER_H_
#define QUILLSTONE_STORE_SQL_IDENTIFIER_H_

#include <string>
#include <string_view>

#include "quillstone/schema/names.h"

namespace quillstone::store {

// `name` between double quotes, a double quote inside doubled.
using schema::QuoteIdentifier;

// The rows of `table` with the column giving their legacy record order:
// `ordinal` of the table itself, or, with `archive` (the table's historic
// copy), the archive's `ordinal` joined by id and selected under
// `order_column`, in a subquery named `alias`.
struct LegacyOrderedSource {
  std::string Source;
  std::string Ordering;
};

inline LegacyOrderedSource legacyOrderedSource(std::string_view table, std::string_view ordinal,
                                               std::string_view archive,
                                               std::string_view order_column,
                                               std::string_view alias) {
  if (archive.empty()) return {QuoteIdentifier(table), QuoteIdentifier(ordinal)};
  return {"(SELECT live.*,historic." + QuoteIdentifier(ordinal) + " AS " +
              QuoteIdentifier(order_column) + " FROM " + QuoteIdentifier(table) +
              " live LEFT JOIN " + QuoteIdentifier(archive) +
              " historic ON historic.id=live.id) AS " + std::string(alias),
          QuoteIdentifier(order_column)};
}

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_SQL_IDENTIFIER_H_
