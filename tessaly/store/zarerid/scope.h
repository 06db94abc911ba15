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
#include <string>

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

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_SCOPE_H_
