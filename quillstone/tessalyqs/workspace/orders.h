// How one legacy table meets the DBF driver: the driver table with the
// native CDX orders of its index file under logical names, and for each
// search key of the application's entity the order that serves it, native
// or formed from the key's parts.
//
// Pure functions over constant tables; any thread may call them.
#ifndef QUILLSTONE_TESSALYQS_WORKSPACE_ORDERS_H_
#define QUILLSTONE_TESSALYQS_WORKSPACE_ORDERS_H_

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/store/zarerid/binding.h"

namespace quillstone::tessalyqs {

// The names of the native orders of the tables whose orders are not
// simply "by_" and their first field, in the order of the tables' tags.
const std::map<std::string, std::vector<std::string>, std::less<>>& logicalOrders();

// The fields of `table` that a tag expression reads, in the order they
// first appear in it (upper-cased); literals and names of functions or
// arrays are no fields.
std::vector<std::string> sourceFields(const schema::Table& table, std::string_view expression);

// A storage entity of the table (its fields, the search keys of its tags
// and "by_recno") and the driver table with File and the native orders in
// Indexes. Errors wrap the store's ErrSchema: a logical name count that
// differs from the tag count, a tag without source fields, two tags of one
// order name.
struct mappedTable {
  tessaly::dict::Entity entity{};
  tessaly::store::zarerid::Table table{};
};
tessaly::Result<mappedTable> zareridTable(const schema::Table& legacy);

// The order that serves `key`, the key at `ordinal` (from 0) among its
// entity's search keys, on `table` with Native and Expressions filled: the
// native order of the key's name when the key needs nothing beyond its
// plain fields, else a formed order "QS%08d" of ordinal + 1 over the key's
// terms. Errors wrap the store's ErrSchema.
tessaly::Result<tessaly::store::zarerid::Index> zareridFormOrder(
    const tessaly::store::zarerid::Table& table, const tessaly::dict::SearchKey& key,
    std::size_t ordinal);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_WORKSPACE_ORDERS_H_
