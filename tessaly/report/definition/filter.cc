/*
 * Turns a filter tree, as read from JSON, into a tree of typed predicates and evaluates that tree
 * against rows. Prepare does the work that depends on the filter alone: it enforces the size
 * limits, resolves fields and operators and converts operands to the field's kind. Apply then
 * walks the prepared tree for a row and calls test for its conditions. Errors in the filter
 * therefore surface before a row is read, while a missing field or a comparison across kinds
 * surfaces only in Apply.
 */
#include "tessaly/report/definition/filter.h"

#include <array>
#include <utility>

#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"
#include "tessaly/expression/program.h"

namespace tessaly::report::definition {

namespace {

// Counted from 0 at the top filter, so depth 8 is accepted and depth 9 refused.
constexpr int kMaxDepth = 8;
// Filters and conditions draw on the same count: one filter with 99 conditions uses it up.
constexpr int kMaxNodes = 100;
constexpr std::size_t kMaxValueBytes = 4096;

}  // namespace

Status Condition::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "field", Field));
  TY_TRY(json::WriteMember(out, "operator", Operator));
  TY_TRY(json::WriteMember(out, "value", Value));
  out.EndObject();
  return {};
}

Result<Condition> Condition::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  Condition out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  // Not an error here: the default condition has an empty operator, which prepare refuses later.
  if (!present) return out;
  TY_TRY(json::ReadMember(tree, "field", out.Field));
  TY_TRY(json::ReadMember(tree, "operator", out.Operator));
  TY_TRY(json::ReadMember(tree, "value", out.Value));
  return out;
}

Status Filter::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  // Written even when empty, unlike the two lists below, so a default filter gives {"match":""}.
  TY_TRY(json::WriteMember(out, "match", Match));
  TY_TRY(json::WriteMemberOmitEmpty(out, "conditions", Conditions));
  TY_TRY(json::WriteMemberOmitEmpty(out, "groups", Groups));
  out.EndObject();
  return {};
}

Result<Filter> Filter::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  Filter out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  // The default filter has no members and so accepts any row.
  if (!present) return out;
  TY_TRY(json::ReadMember(tree, "match", out.Match));
  TY_TRY(json::ReadMember(tree, "conditions", out.Conditions));
  TY_TRY(json::ReadMember(tree, "groups", out.Groups));
  return out;
}

Result<Predicate> Predicate::Prepare(const Filter& filter, const FieldKinds& kinds) {
  // One counter is passed by reference through the whole recursion, so the limit holds for the
  // tree as a whole and not per branch.
  int nodes = 0;
  return prepare(filter, kinds, 0, nodes);
}

Result<Predicate> Predicate::prepare(const Filter& filter, const FieldKinds& kinds, int depth,
                                     int& nodes) {
  static constexpr std::array<std::pair<std::string_view, Op>, 11> kOperators{{
      {"eq", Op::kEq},
      {"ne", Op::kNe},
      {"lt", Op::kLt},
      {"le", Op::kLe},
      {"gt", Op::kGt},
      {"ge", Op::kGe},
      {"starts", Op::kStarts},
      {"ends", Op::kEnds},
      {"contains", Op::kContains},
      {"empty", Op::kEmpty},
      {"not_empty", Op::kNotEmpty},
  }};
  // Counts this filter itself before looking at its members. Since it runs on entry, a tree that
  // is too deep stops the recursion at depth 9.
  if (++nodes > kMaxNodes || depth > kMaxDepth) {
    return std::unexpected(Error::New("report filter is too complex"));
  }
  // The spelling is exact: "ALL" is refused. An empty mode leaves any_ false and so acts as "all".
  if (!filter.Match.empty() && filter.Match != "all" && filter.Match != "any") {
    return std::unexpected(Error::New("invalid filter match mode"));
  }
  Predicate out;
  out.any_ = filter.Match == "any";
  for (const Condition& condition : filter.Conditions) {
    if (++nodes > kMaxNodes) return std::unexpected(Error::New("too many report conditions"));
    // Measured in bytes, not characters, and also applied to operators that ignore the value.
    if (condition.Value.size() > kMaxValueBytes) {
      return std::unexpected(Error::New("report condition value is too long"));
    }
    Test test;
    // Both kinds and the row are looked up under this name, so their keys must be upper-case.
    test.field = unicode::ToUpper(condition.Field);
    auto kind = kinds.find(test.field);
    if (kind == kinds.end()) {
      return std::unexpected(Errorf("unknown report filter field {}", test.field));
    }
    auto op = std::ranges::find(kOperators, std::string_view(condition.Operator),
                                &std::pair<std::string_view, Op>::first);
    if (op == kOperators.end())
      return std::unexpected(Error::New("unknown report filter operator"));
    test.op = op->second;
    const bool textual = test.op == Op::kStarts || test.op == Op::kEnds || test.op == Op::kContains;
    if (textual && kind->second != "text") {
      return std::unexpected(Error::New("text condition on non-text report field"));
    }
    // Folded once here; test folds only the row's side.
    if (textual) test.upper = unicode::ToUpper(condition.Value);
    // Must come before the kind branches: "not_empty" on a number field with the value "junk"
    // would otherwise fail to parse. test returns for these operators before it reads the target.
    if (test.op == Op::kEmpty || test.op == Op::kNotEmpty) {
      test.target = expression::Text(condition.Value);
    } else if (kind->second == "number") {
      TY_ASSIGN_OR_RETURN(test.target, expression::Numeric(condition.Value));
    } else if (kind->second == "bool") {
      if (condition.Value != "true" && condition.Value != "false") {
        return std::unexpected(Error::New("use true or false for report logical filter"));
      }
      test.target = expression::Boolean(condition.Value == "true");
    } else if (kind->second == "date") {
      // A named local, because the span below points at it during the call. DATE refuses
      // "2024-02-30"; an empty text passes and gives a target that equals a null date.
      const expression::Value text = expression::Text(condition.Value);
      TY_ASSIGN_OR_RETURN(test.target, expression::CallBuiltin("DATE", std::span(&text, 1), {}));
    } else {
      // Text fields end here, as would any kind string other than the three named above.
      test.target = expression::Text(condition.Value);
    }
    out.tests_.push_back(std::move(test));
  }
  for (const Filter& group : filter.Groups) {
    TY_ASSIGN_OR_RETURN(Predicate member, prepare(group, kinds, depth + 1, nodes));
    out.groups_.push_back(std::move(member));
  }
  return out;
}

// Evaluates one condition in two stages: operators that need no typed target return from the first
// switch, the six comparisons go on to Compare.
Result<bool> Predicate::test(const Test& test,
                             const std::map<std::string, expression::Value>& row) {
  auto found = row.find(test.field);
  // An absent field is an error and is not treated as an empty value.
  if (found == row.end()) return std::unexpected(Errorf("report row is missing {}", test.field));
  const expression::Value& value = found->second;
  switch (test.op) {
    case Op::kStarts:
      return unicode::ToUpper(value.String()).starts_with(test.upper);
    case Op::kEnds:
      return unicode::ToUpper(value.String()).ends_with(test.upper);
    case Op::kContains:
      return unicode::ToUpper(value.String()).find(test.upper) != std::string::npos;
    // Blank text and the number 0 count as empty too, not just a null value.
    case Op::kEmpty:
      return value.Empty();
    case Op::kNotEmpty:
      return !value.Empty();
    default:
      break;
  }
  // Only the sign of n matters. Text compares exactly here, so "abc" and "ABC" differ although
  // "starts" would match them. Values of different kinds give an error.
  TY_ASSIGN_OR_RETURN(const int n, expression::Compare(value, test.target));
  switch (test.op) {
    case Op::kEq:
      return n == 0;
    case Op::kNe:
      return n != 0;
    case Op::kLt:
      return n < 0;
    case Op::kLe:
      return n <= 0;
    case Op::kGt:
      return n > 0;
    // Only kGe can arrive here; the other operators have returned above.
    default:
      return n >= 0;
  }
}

// Stops at the first member that settles the result, so members after it are not evaluated and
// cannot raise errors. Under "any", a first condition that passes hides a missing field in the
// second; under "all", one that fails does the same.
Result<bool> Predicate::Apply(const std::map<std::string, expression::Value>& row) const {
  // A member that decides the node: true under "any", false under "all".
  const bool decisive = any_;
  for (const Test& member : tests_) {
    TY_ASSIGN_OR_RETURN(const bool passed, test(member, row));
    if (passed == decisive) return decisive;
  }
  for (const Predicate& member : groups_) {
    TY_ASSIGN_OR_RETURN(const bool passed, member.Apply(row));
    if (passed == decisive) return decisive;
  }
  // Every member went the other way; a node without members is true.
  return tests_.empty() && groups_.empty() ? true : !decisive;
}

}  // namespace tessaly::report::definition
