/*
 * Turns a select's filter into a checked tree once, then evaluates that tree against one row after
 * another. Compile resolves fields, operators and operand kinds, and converts operands that
 * compare through a derived key column; Matches then walks the groups and stops as soon as the
 * result is settled. Both sides of a comparison must go through the same key part, so the compiled
 * tree keeps an index into the Matcher's own copy of the parts. CompareValues supplies the
 * ordering behind the six comparison operators.
 */
#include "tessaly/store/filter.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "tessaly/base/quote.h"

namespace tessaly::store {
namespace {

// Relies on operator< alone, so 0.0 and -0.0 come out equal.
template <class T>
int threeWay(const T& a, const T& b) {
  if (a < b) return -1;
  if (b < a) return 1;
  return 0;
}

// Decimals compare as units × 10^-scale, brought to one scale in 128 bits so
// that no amount of 64-bit units at scales 0..9 can overflow.
int compareDecimals(const value::ScaledUnits& a, const value::ScaledUnits& b) {
  __int128 left = a.units;
  __int128 right = b.units;
  // At most one of the two loops runs, scaling up the side with fewer decimals. For 150 at scale 2
  // against 15 at scale 1, right becomes 150 and the two are equal.
  for (int s = a.scale; s < b.scale; ++s) left *= 10;
  for (int s = b.scale; s < a.scale; ++s) right *= 10;
  return threeWay(left, right);
}

int compareBytes(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  std::size_t common = std::min(a.size(), b.size());
  // An empty vector's data() may be null, which memcmp must not be given even for a length of
  // zero.
  if (common > 0) {
    if (int c = std::memcmp(a.data(), b.data(), common); c != 0) return c < 0 ? -1 : 1;
  }
  // With equal common bytes the shorter one comes first: {1, 2} orders before {1, 2, 0}.
  return threeWay(a.size(), b.size());
}

constexpr std::array<std::string_view, 10> operators = {
    OpEqual,        OpNotEqual, OpLess,     OpLessEqual, OpGreater,
    OpGreaterEqual, OpPrefix,   OpContains, OpNull,      OpNotNull,
};

bool knownOperator(std::string_view op) {
  return std::ranges::find(operators, op) != operators.end();
}

bool textOperator(std::string_view op) { return op == OpPrefix || op == OpContains; }

const dict::Field* findField(const dict::Entity& entity, std::string_view name) {
  for (const dict::Field& field : entity.fields) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

// The first part on `field` that reads a derived column.
std::optional<std::size_t> derivedPart(std::span<const keycodec::Part> parts,
                                       std::string_view field) {
  // Gives an index and not a pointer, so the result still holds after the Matcher and its parts
  // are copied or moved.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].derived && parts[i].field == field) return i;
  }
  return std::nullopt;
}

value::Value rowValue(const record::ValueMap& values, const std::string& field, value::Kind kind) {
  auto it = values.find(field);
  return it == values.end() ? value::Null(kind) : it->second;
}

}  // namespace

int CompareValues(const value::Value& a, const value::Value& b) {
  // Past this line both values have one kind, so a single switch serves both. The dereferences
  // below need non-null values, which matchCondition ensures by testing for null first.
  if (a.Kind() != b.Kind()) return threeWay(a.Kind().number(), b.Kind().number());
  switch (a.Kind().number()) {
    case value::Integer.number():
      return threeWay(*a.Integer(), *b.Integer());
    case value::Decimal.number():
      return compareDecimals(*a.DecimalUnits(), *b.DecimalUnits());
    case value::Float.number():
      return threeWay(*a.Float(), *b.Float());
    case value::Bytes.number():
      return compareBytes(*a.Bytes(), *b.Bytes());
    default:
      return threeWay(a.String(), b.String());
  }
}

Result<Matcher> Matcher::Compile(const dict::Entity& entity, std::span<const keycodec::Part> parts,
                                 const Filter& filter, const ErrorKind& unsupported) {
  Matcher matcher;
  matcher.parts_.assign(parts.begin(), parts.end());
  TY_ASSIGN_OR_RETURN(matcher.root_, compileGroup(entity, matcher.parts_, filter, unsupported,
                                                  matcher.has_conditions_));
  return matcher;
}

Result<Matcher::group> Matcher::compileGroup(const dict::Entity& entity,
                                             std::span<const keycodec::Part> parts,
                                             const Filter& filter, const ErrorKind& unsupported,
                                             bool& has_conditions) {
  group g{.all = filter.All};
  for (const Condition& c : filter.Conditions) {
    // The flag is shared by the whole recursion, so a condition in a nested group counts as well;
    // groups without conditions leave it false.
    has_conditions = true;
    const dict::Field* field = findField(entity, c.Field);
    if (field == nullptr) {
      return std::unexpected(Errorf("{}: field {}.{}", ErrUnknown, entity.name, c.Field));
    }
    if (!knownOperator(c.Op) || (textOperator(c.Op) && field->type != value::Text)) {
      return std::unexpected(Errorf("{}: operator {} on {}.{} ({})", unsupported, Quote(c.Op),
                                    entity.name, c.Field, field->type.String()));
    }
    condition compiled{.field = c.Field, .op = c.Op, .kind = field->type, .operand = c.Value};
    // Null tests ignore their operand, and a null operand under another operator is accepted
    // without a kind check; matchCondition then lets it match no row.
    if (c.Op != OpNull && c.Op != OpNotNull && !c.Value.IsNull()) {
      if (c.Value.Kind() != field->type) {
        return std::unexpected(Errorf("{}: condition on {}.{} wants {}, have {}", value::ErrKind,
                                      entity.name, c.Field, field->type.String(),
                                      c.Value.Kind().String()));
      }
      compiled.part = derivedPart(parts, c.Field);
      if (compiled.part) {
        // The operand is converted once here, while matchCondition converts the row's value for
        // each row.
        TY_ASSIGN_OR_RETURN(compiled.operand, parts[*compiled.part].Value(c.Value));
      }
    }
    g.conditions.push_back(std::move(compiled));
  }
  for (const Filter& nested : filter.Groups) {
    TY_ASSIGN_OR_RETURN(group compiled,
                        compileGroup(entity, parts, nested, unsupported, has_conditions));
    g.groups.push_back(std::move(compiled));
  }
  return g;
}

Result<bool> Matcher::Matches(const record::ValueMap& values) const {
  return matchGroup(root_, values);
}

Result<bool> Matcher::matchGroup(const group& g, const record::ValueMap& values) const {
  // Without this test an empty "any" group would reach the end and return false; instead an empty
  // group of either sort matches every row.
  if (g.conditions.empty() && g.groups.empty()) return true;
  for (const condition& c : g.conditions) {
    TY_ASSIGN_OR_RETURN(bool matched, matchCondition(c, values));
    // One test ends both sorts of group early: in an "all" group the first false decides, in an
    // "any" group the first true. Later members are then not evaluated, so a conversion error in
    // them does not surface.
    if (matched != g.all) return matched;
  }
  for (const group& nested : g.groups) {
    TY_ASSIGN_OR_RETURN(bool matched, matchGroup(nested, values));
    if (matched != g.all) return matched;
  }
  // No member settled the result: an "all" group saw only true and matches, an "any" group saw
  // only false and does not.
  return g.all;
}

Result<bool> Matcher::matchCondition(const condition& c, const record::ValueMap& values) const {
  value::Value row = rowValue(values, c.field, c.kind);
  if (c.op == OpNull) return row.IsNull();
  if (c.op == OpNotNull) return !row.IsNull();
  // Null on either side matches nothing, OpNotEqual included, so a row with a null field is found
  // only through OpNull.
  if (row.IsNull() || c.operand.IsNull()) return false;
  if (row.Kind() != c.kind) return false;
  if (c.part) {
    // The kind test above must come first, because it looks at the stored value and not at the key
    // value that replaces it here.
    TY_ASSIGN_OR_RETURN(row, parts_[*c.part].Value(row));
  }
  if (c.op == OpPrefix) return row.String().starts_with(c.operand.String());
  if (c.op == OpContains) return row.String().find(c.operand.String()) != std::string::npos;
  int order = CompareValues(row, c.operand);
  if (c.op == OpEqual) return order == 0;
  if (c.op == OpNotEqual) return order != 0;
  if (c.op == OpLess) return order < 0;
  if (c.op == OpLessEqual) return order <= 0;
  if (c.op == OpGreater) return order > 0;
  // Only OpGreaterEqual is left, since Compile refuses names outside the operators table. An
  // operator added to that table needs its own branch above, or it would be evaluated as this one.
  return order >= 0;
}

}  // namespace tessaly::store
