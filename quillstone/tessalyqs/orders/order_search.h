// The search of a job file (ORDERS or CONTRACT): its eight search GETs, the
// seek columns they look in, the search keys over those columns, and the
// migration that adds and keeps the seek columns in SQL storage.
//
// Built once while the application definition is assembled; the results
// are plain values.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_ORDER_SEARCH_H_
#define QUILLSTONE_TESSALYQS_ORDERS_ORDER_SEARCH_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "quillstone/store/search_keys.h"
#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

// The entry handler of every order search GET.
inline constexpr std::string_view kOrderSearchHandler = "order-search";

// The search keys of a job table in the store's order, each with the width
// of its field in `table`.
std::vector<store::OrderSearchKey> jobSearchKeys(const schema::Table& table);

// Gives `entity` (ORDERS or CONTRACT, with its tie field) the search GETs,
// seek fields and search keys of its legacy table, the exposure "read" and
// the nine list columns, and returns the migration `version` named "QS " +
// `title` + " Search keys" that adds, fills and keeps the seek columns and
// indexes the keys. Fails with "missing <entity>" when no legacy table has
// the entity's name, and with the errors of binding the keys.
tessaly::Result<tessaly::store::Migration> declareJobSearch(tessaly::dict::Entity& entity,
                                                            std::int64_t version,
                                                            std::string_view title);

// The create statements of the entity's indexed keys over its table, one a
// line.
tessaly::Result<std::string> jobKeyIndexes(const schema::Table& table,
                                           const tessaly::dict::Entity& entity);

// The SQL that adds the text `columns` to `table`, fills them with the
// `assignments` ("column=expression") in one update, keeps them current
// with the triggers "qs_<trigger>_seek_insert" and "qs_<trigger>_seek_update"
// (after an update of the comma-separated `sources`), then `indexes`.
std::string seekColumnsSQL(std::string_view table, const std::vector<std::string>& columns,
                           const std::vector<std::string>& assignments, std::string_view trigger,
                           std::string_view sources, std::string_view indexes);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_ORDER_SEARCH_H_
