// Selects: pages of one entity's records in the order of a search key, and
// the check of one stored record against a filter.
//
// A page is read by walking the key's order from its start or from the
// row of a cursor: in batches through the work area over a CDX tag or
// record-number order, or through the chain index for a key that a chain
// serves. Each row read is decoded and tested; the key scope keeps the rows
// read inside the bounds the filter allows, and while conditions remain
// that the bounds do not settle, every row read spends one of the query's
// examination budget.
//
// Everything here runs inside a store call of the active snapshot and
// requires the database mutex; a query keeps nothing once it returns.
#ifndef TESSALY_STORE_ZARERID_SELECT_H_
#define TESSALY_STORE_ZARERID_SELECT_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/record.h"
#include "tessaly/store/capabilities.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/area.h"
#include "tessaly/store/zarerid/scope.h"
#include "tessaly/value/value.h"

namespace tessaly::store::zarerid {

struct snapshot;

// Whether a decoded row counts for the query.
using rowTest = std::function<bool(const record::Record&)>;

// What one walk gave: the rows that count, in the walk's direction, and
// whether another row that counts follows them.
struct walked {
  std::vector<record::Record> records{};
  bool more = false;
  // The records the walk read, whether they count or not.
  std::int64_t read = 0;
};

// Walks the order of `tag` (empty: record-number order) of the area from
// record `at` (0: the start of the order in the walk's direction) in steps
// of `step` (+1 or -1), within `bounds`, and keeps up to `limit` rows that
// pass `eligible`; a limit of 0 asks only whether one such row follows.
// Each batch asks for the rows still wanted plus one, at most 64. While
// `bounds` is residual every row read first takes one from `budget`, and a
// budget spent gives ErrTooBroad. Rows another process appended since the
// area learned its count are passed over; a walk that reads more rows than
// the count or does not move gives ErrSchema. The rows are read and
// decoded with the fields `chosen`.
Result<walked> walk(const area& a, const Context& ctx, std::string_view tag, const keyScope& bounds,
                    std::int64_t at, std::int64_t step, std::int64_t limit, std::int64_t& budget,
                    const rowTest& eligible, const fieldChoice& chosen = {});

// The page of `select` in the active snapshot `s`. With `relation` not
// empty, only rows of that chain whose owner has a parent in `parents`
// count. With `native` set (the statements' own reads) the native orders
// are served as well, and their filter is compared as given. Requires the
// database mutex.
Result<store::Page> selectRows(snapshot& s, const Context& ctx, const store::Select& select,
                               std::string_view relation, store::DeletedScope parents, bool native);

// The pages of `select` (native orders served) for each of `values` in
// turn: each the page that `select` gives with the condition that `field`
// equals the value added to its filter, in one call. Over a chain's order
// by its owner, from its first row, the records the pages begin with are
// read in one request once the chains are held whole, not one request
// each. Requires the database mutex.
Result<std::vector<store::Page>> selectEach(snapshot& s, const Context& ctx,
                                            const store::Select& select, std::string_view field,
                                            std::span<const value::Value> values);

// The keys that the order `select.Key` (native orders served) holds within
// the bounds `select.Where` sets on its key, counted in the index without
// reading a record: at least as many as the rows of the select, deleted
// ones included, and more where the filter's conditions are not all
// bounds of the key. A key no tag serves gives ErrUnknown. Requires the
// database mutex.
Result<std::int64_t> countKeys(snapshot& s, const Context& ctx, const store::Select& select);

// The page of a related select: selectRows over the relation's chain.
// An empty relation or a parent scope above 2 gives ErrUnknown. Requires
// the database mutex.
Result<store::Page> selectRelated(snapshot& s, const Context& ctx,
                                  const store::RelatedSelect& select);

// Whether the record `id` of `entity` satisfies `filter` as the search key
// `key` (empty: the record order) normalises its fields, whatever the
// record's deleted state. A number that is no record of the table gives
// false; a key that no order serves (native ones included) ErrUnknown.
// Requires the database mutex.
Result<bool> recordMatches(snapshot& s, const Context& ctx, std::string_view entity,
                           std::string_view key, const record::ID& id, const store::Filter& filter);

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_SELECT_H_
