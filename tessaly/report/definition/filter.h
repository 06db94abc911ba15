// Row filters: a caller's tree of simple typed conditions on row fields,
// combined with "all" or "any", prepared once against the kinds of the
// fields and then applied to each row before the report's own expressions.
//
// A prepared Predicate is immutable; one run uses it from its own task.
#ifndef TESSALY_REPORT_DEFINITION_FILTER_H_
#define TESSALY_REPORT_DEFINITION_FILTER_H_

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/expression/value.h"

namespace tessaly::report::definition {

struct Condition {
  // Any case; upper-cased before use.
  std::string Field{};
  // "eq", "ne", "lt", "le", "gt", "ge", "starts", "ends", "contains",
  // "empty" or "not_empty".
  std::string Operator{};
  // At most 4096 bytes; ignored by "empty" and "not_empty".
  std::string Value{};

  Status WriteJSON(json::Writer& out) const;
  static Result<Condition> ReadJSON(const nlohmann::json& tree,
                                    std::string_view where = "conditions");
};

struct Filter {
  // "all", "any", or empty for "all".
  std::string Match{};
  std::vector<Condition> Conditions{};
  std::vector<Filter> Groups{};

  Status WriteJSON(json::Writer& out) const;
  static Result<Filter> ReadJSON(const nlohmann::json& tree, std::string_view where = "filter");
};

// Field kinds by upper-case name: "text", "number", "date" or "bool".
using FieldKinds = std::map<std::string, std::string>;

class Predicate {
 public:
  // Checks the filter against the kinds and builds its typed targets. At
  // most 8 levels of groups below the top and 100 nodes (filters and
  // conditions) in all.
  static Result<Predicate> Prepare(const Filter& filter, const FieldKinds& kinds);

  // Whether the row passes; conditions first, then groups, stopping early.
  Result<bool> Apply(const std::map<std::string, expression::Value>& row) const;

 private:
  enum class Op : std::uint8_t {
    kEq,
    kNe,
    kLt,
    kLe,
    kGt,
    kGe,
    kStarts,
    kEnds,
    kContains,
    kEmpty,
    kNotEmpty
  };
  struct Test {
    std::string field;
    Op op = Op::kEq;
    expression::Value target;
    // The operand upper-cased, for the three text operators.
    std::string upper;
  };

  static Result<Predicate> prepare(const Filter& filter, const FieldKinds& kinds, int depth,
                                   int& nodes);
  static Result<bool> test(const Test& test, const std::map<std::string, expression::Value>& row);

  bool any_ = false;
  std::vector<Test> tests_;
  std::vector<Predicate> groups_;
};

}  // namespace tessaly::report::definition

#endif  // TESSALY_REPORT_DEFINITION_FILTER_H_
