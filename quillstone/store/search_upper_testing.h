// Test support: running the SQL of the search upper case on the SQLite of
// the test machine, whose parser stack (100 entries) takes at most 29
// nested calls inside upper(), fewer than the 34 replace() calls of the
// expression. The expression is run as it is, one call per step of a chain
// of common table expressions, so that every replace() and the upper() are
// applied to the same values in the same order.
#ifndef QUILLSTONE_STORE_SEARCH_UPPER_TESTING_H_
#define QUILLSTONE_STORE_SEARCH_UPPER_TESTING_H_

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "quillstone/searchkey/searchkey.h"
#include "tessaly/base/utf8.h"

namespace quillstone::store::testing {

// A query of `select` (an expression over the rows of `from`, ordered by
// `order`): when `select` is the search upper case of an inner expression,
// as a chain of one call per step; otherwise a plain query.
inline std::string searchUpperQuery(std::string_view select, std::string_view from,
                                    std::string_view order) {
  std::string_view inner = select;
  std::vector<std::string> steps;
  if (inner.starts_with("upper(replace(")) {
    inner.remove_prefix(6);
    inner.remove_suffix(1);
    std::string_view lower = searchkey::kAccentedLower;
    std::string_view upper = searchkey::kAccentedUpper;
    std::vector<std::string> pairs;
    while (!lower.empty()) {
      const auto l = tessaly::utf8::DecodeRune(lower);
      const auto u = tessaly::utf8::DecodeRune(upper);
      pairs.push_back("'" + std::string(lower.substr(0, l.width)) + "','" +
                      std::string(upper.substr(0, u.width)) + "'");
      lower.remove_prefix(l.width);
      upper.remove_prefix(u.width);
    }
    for (auto pair = pairs.rbegin(); pair != pairs.rend(); ++pair) {
      const std::string suffix = "," + *pair + ")";
      EXPECT_TRUE(inner.starts_with("replace(") && inner.ends_with(suffix)) << select;
      inner.remove_prefix(8);
      inner.remove_suffix(suffix.size());
    }
    steps.assign(pairs.begin(), pairs.end());
  }
  if (steps.empty()) {
    return "SELECT " + std::string(select) + " FROM " + std::string(from) + " ORDER BY " +
           std::string(order);
  }
  std::string sql = "WITH s0(k,v) AS (SELECT " + std::string(order) + "," + std::string(inner) +
                    " FROM " + std::string(from) + ")";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    sql += ",s" + std::to_string(i + 1) + "(k,v) AS (SELECT k,replace(v," + steps[i] + ") FROM s" +
           std::to_string(i) + ")";
  }
  return sql + " SELECT upper(v) FROM s" + std::to_string(steps.size()) + " ORDER BY k";
}

}  // namespace quillstone::store::testing

#endif  // QUILLSTONE_STORE_SEARCH_UPPER_TESTING_H_
