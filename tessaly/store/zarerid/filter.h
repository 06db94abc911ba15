// The record side of a select's filter over a bound table: the criteria that
// put the filter's values into the normalised form of the query's key order,
// and the predicate that decides for each decoded record whether it
// satisfies the filter.
//
// Within one query the criteria come first; the predicate is then built on
// the filter that the criteria give, and the key scope (scope.h) on the same
// filter. The caller's filter is never changed.
//
// Values compare as follows: integers and decimals by exact value, whatever
// their scales; every other kind by its canonical text, byte for byte, which
// puts dates and timestamps in time order and false before true.
//
// A predicate writes to its criteria while it runs, so the two belong to one
// query and one thread.
#ifndef TESSALY_STORE_ZARERID_FILTER_H_
#define TESSALY_STORE_ZARERID_FILTER_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/record/record.h"
#include "tessaly/store/keycodec/keycodec.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/binding.h"
#include "tessaly/value/value.h"

namespace tessaly::store::zarerid {

// What one query's filter is compared in.
struct criteria {
  // For each part of the query's key order that reads a derived key column:
  // the part's field mapped to that column.
  std::map<std::string, keycodec::Column> columns{};
  // The latest error met while turning a record's value into its key value
  // during the walk; the select reports it once the walk is over.
  std::optional<Error> err{};

  // A copy of `filter` in which every value compared with a field in
  // `columns` is that column's key value. "null" and "not_null" conditions
  // and null values stay as they are. Errors of the key column come
  // unchanged.
  Result<store::Filter> normalize(const store::Filter& filter) const;
};

// The criteria of a query over `bound` in the order of the search key `key`,
// and the filter to use from now on: normalised where the order reads
// derived columns, else `filter` itself. With `raw` set (a native order) the
// criteria stay empty and the filter is used unchanged. An unknown key, and
// every other error of the key codec, comes unchanged.
Result<std::pair<criteria, std::optional<store::Filter>>> criteriaFor(
    const binding& bound, std::string_view key, bool raw,
    const std::optional<store::Filter>& filter);

// Whether a decoded record satisfies a filter. Built once per query, before
// any row is read.
class predicate {
 public:
  // Checks `filter` against the fields of `bound`: a field that the table
  // does not bind gives ErrUnknown; an operator outside "=", "!=", "<",
  // "<=", ">", ">=", "null", "not_null", "prefix" and "contains", and
  // "prefix" or "contains" on a field that is not text, gives
  // ErrUnsupported; a non-null value of another kind than its field's gives
  // value::ErrKind. No filter accepts every record. `found` must outlive the
  // predicate: a record value that its key column refuses is stored in
  // found.err and fails the condition.
  static Result<predicate> For(const binding& bound, const std::optional<store::Filter>& filter,
                               criteria& found);

  bool operator()(const record::Record& record) const;

 private:
  struct term {
    store::Condition condition{};
    value::Kind kind{};
    // The key column a record's value is turned into before it is compared.
    std::optional<keycodec::Column> column{};
  };
  struct group {
    bool all = false;
    std::vector<term> terms{};
    std::vector<group> groups{};
  };

  static Result<group> compile(const binding& bound, const store::Filter& filter,
                               const criteria& found);
  bool passes(const group& g, const record::Record& record) const;
  bool passes(const term& t, const record::Record& record) const;

  group root_{.all = true};
  criteria* criteria_ = nullptr;
};

// Whether `v` satisfies condition `c`. "null" and "not_null" test only the
// null flag; every other operator fails on a null value or a null operand.
// "prefix" and "contains" compare canonical texts byte for byte (an empty
// operand occurs in every text). Integers and decimals compare by exact
// value, also across the two kinds; any other value compares its canonical
// text with the operand's.
bool matches(const value::Value& v, const store::Condition& c);

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_FILTER_H_
