// Key scopes: the low and high bounds on an order's CDX key that spare a
// select the reading of rows its filter cannot match.
//
// A bound is compared over its own length: a key lies in scope when its
// first characters, as many as the bound holds, are at or above `low` and at
// or below `high`. A bound equal to the encoded leading key parts therefore
// admits exactly the keys that begin with those parts.
//
// A keyScope is a plain value; any number of threads may read it.
#ifndef TESSALY_STORE_ZARERID_SCOPE_H_
#define TESSALY_STORE_ZARERID_SCOPE_H_

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/binding.h"

namespace tessaly::store::zarerid {

// The bounds of one ordered read and what they leave to the predicate.
struct keyScope {
  // The lower bound in the raw bytes of the CDX key; empty for none.
  std::string low{};
  // The upper bound, likewise.
  std::string high{};
  // Conditions remain that the bounds do not settle, so the rows read must
  // be counted against the query's budget.
  bool residual = false;
  // No row can satisfy the filter; nothing needs to be read.
  bool empty = false;

  // Adds "low" and "high" to the arguments of a "read" request, each as the
  // lower-case hexadecimal of its bytes and only when not empty. `residual`
  // and `empty` are never sent.
  void apply(nlohmann::json& arguments) const;
};

// The key scope of `filter` over the tag `tag` of `bound` (empty for
// record-number order); `widths` are the physical widths of the projected
// fields. The conditions that every match must meet ("all" levels, and
// levels of one member) bound the tag's leading key parts: character
// columns by "=" and, on the last part bounded, by "prefix"; date columns
// (keyed as DTOS of the column) by "=" and, on the last part bounded, by
// "<", "<=", ">" and ">=". A tag's Prefix, when set, limits the parts that
// may be bounded. Never fails: a condition it cannot use leaves the scope
// residual.
keyScope scope(const binding& bound, std::span<const int> widths, std::string_view tag,
               const std::optional<store::Filter>& filter);

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_SCOPE_H_
