// How a store compares values and evaluates a select's filter, shared by the
// drivers so that every store answers a condition the same way.
//
// Values of one kind compare as follows: integers and decimals by numeric
// value, exactly, whatever their scales; floats by numeric value (0 equals
// -0); bytes byte by byte; texts, dates, timestamps and bools by their
// canonical texts, byte for byte, which puts dates and timestamps in time
// order and false before true.
//
// A Matcher is immutable once compiled; any number of threads may use it.
#ifndef TESSALY_STORE_FILTER_H_
#define TESSALY_STORE_FILTER_H_

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/record/record.h"
#include "tessaly/store/keycodec/keycodec.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"

namespace tessaly::store {

// Negative, zero or positive as `a` orders before, with or after `b`. Both
// must be non-null values of one kind; values of different kinds order by
// their kind numbers.
int CompareValues(const value::Value& a, const value::Value& b);

// A filter checked against an entity and bound to the key order a select
// walks.
class Matcher {
 public:
  // Checks `filter` before any row is read: every condition's field must be
  // a field of `entity` (ErrUnknown); the operator must be one of the ten
  // and "prefix" and "contains" need a text field (else `unsupported`, the
  // driver's unsupported-operation error); a non-null operand must be of the
  // field's kind (value::ErrKind). When `parts` (the key's order) has a part
  // on a condition's field that reads a derived column, the operand is
  // turned into that column's key value here, and each row's value will be
  // too, so that a case-folding key compares without regard to case.
  static Result<Matcher> Compile(const dict::Entity& entity, std::span<const keycodec::Part> parts,
                                 const Filter& filter, const ErrorKind& unsupported);

  // Whether a row with these field values matches; a field missing from
  // `values` is null. Fails only when a row value cannot be turned into its
  // key value.
  Result<bool> Matches(const record::ValueMap& values) const;

  // Whether the filter holds any condition. One without matches every row,
  // and a store spends no examination budget on it.
  bool HasConditions() const { return has_conditions_; }

 private:
  struct condition {
    std::string field{};
    std::string op{};
    value::Kind kind{};
    value::Value operand{};  // already a key value when `part` is set
    // The index in parts_ of the derived key column the comparison goes
    // through; none for a plain comparison.
    std::optional<std::size_t> part{};
  };
  struct group {
    bool all = false;
    std::vector<condition> conditions{};
    std::vector<group> groups{};
  };

  static Result<group> compileGroup(const dict::Entity& entity,
                                    std::span<const keycodec::Part> parts, const Filter& filter,
                                    const ErrorKind& unsupported, bool& has_conditions);
  Result<bool> matchGroup(const group& g, const record::ValueMap& values) const;
  Result<bool> matchCondition(const condition& c, const record::ValueMap& values) const;

  std::vector<keycodec::Part> parts_;
  group root_;
  bool has_conditions_ = false;
};

}  // namespace tessaly::store

#endif  // TESSALY_STORE_FILTER_H_
