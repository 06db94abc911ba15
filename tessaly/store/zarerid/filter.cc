/*
 * Turns a select's filter into a yes or no for each decoded record. criteriaFor takes the derived
 * columns from the key order and rewrites the filter's values through them. predicate::For then
 * checks that filter and compiles it into a tree of terms and groups, whose terms carry the same
 * columns, so that both sides of a comparison are in key form. The walk over the tree returns only
 * a bool, so a failed conversion is left in the criteria's err, which the caller has to read
 * afterwards.
 */
#include "tessaly/store/zarerid/filter.h"

#include <gmpxx.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "tessaly/base/quote.h"
#include "tessaly/store/zarerid/errors.h"

namespace tessaly::store::zarerid {
namespace {

// The operators accepted on a field of any kind. "prefix" and "contains" are left out because
// compile admits them for text fields only.
constexpr std::array<std::string_view, 8> kComparisons = {
    OpEqual, OpNotEqual, OpLess, OpLessEqual, OpGreater, OpGreaterEqual, OpNull, OpNotNull,
};

bool nullTest(std::string_view op) { return op == OpNull || op == OpNotNull; }

bool textTest(std::string_view op) { return op == OpPrefix || op == OpContains; }

// The exact number of a canonical integer or decimal text: an optional "-",
// digits, and optionally "." and more digits. None for any other text.
std::optional<mpq_class> rational(std::string_view text) {
  bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? "" : text.substr(point + 1);
  auto digits = [](std::string_view s) {
    // The unsigned char parameter matters: std::isdigit is undefined for the negative values that
    // bytes above 127 have where char is signed.
    return !s.empty() && std::ranges::all_of(s, [](unsigned char c) { return std::isdigit(c); });
  };
  // A point needs digits on both sides, so "5." and ".5" give none, as do an empty text and a lone
  // "-".
  if (!digits(whole) || (point != std::string_view::npos && !digits(fraction))) {
    return std::nullopt;
  }
  // For "-1.50" the joined digits give 150, negated to -150, over 10^2 = 100, which reduces to
  // -3/2. The explicit base 10 is needed because GMP's default would read the leading zeros of
  // "0.05", joined to "005", as octal.
  mpz_class numerator(std::string(whole) + std::string(fraction), 10);
  if (negative) numerator = -numerator;
  mpz_class denominator;
  mpz_ui_pow_ui(denominator.get_mpz_t(), 10, fraction.size());
  mpq_class out(numerator, denominator);
  // GMP expects rationals in lowest terms when it compares them.
  out.canonicalize();
  return out;
}

// Negative, zero or positive as `a` orders before, with or after `b`; none
// when numbers are compared and either text is not one.
std::optional<int> compare(const value::Value& v, const std::string& a, const std::string& b) {
  if (v.Kind() == value::Integer || v.Kind() == value::Decimal) {
    std::optional<mpq_class> left = rational(a);
    std::optional<mpq_class> right = rational(b);
    if (!left || !right) return std::nullopt;
    return cmp(*left, *right);
  }
  return a.compare(b);
}

}  // namespace

Result<store::Filter> criteria::normalize(const store::Filter& filter) const {
  // Groups is left out of the copy because the nested filters are added below in their normalised
  // form.
  store::Filter out{.All = filter.All, .Conditions = filter.Conditions};
  for (store::Condition& c : out.Conditions) {
    auto found = columns.find(c.Field);
    if (found == columns.end() || nullTest(c.Op) || c.Value.IsNull()) continue;
    TY_ASSIGN_OR_RETURN(c.Value, found->second.Value(c.Value));
  }
  out.Groups.reserve(filter.Groups.size());
  for (const store::Filter& nested : filter.Groups) {
    TY_ASSIGN_OR_RETURN(store::Filter normalized, normalize(nested));
    out.Groups.push_back(std::move(normalized));
  }
  return out;
}

Result<std::pair<criteria, std::optional<store::Filter>>> criteriaFor(
    const binding& bound, std::string_view key, bool raw,
    const std::optional<store::Filter>& filter) {
  criteria out;
  // This return comes before the key is looked up, so an unknown key gives no error when the order
  // is raw or there is no filter.
  if (raw || !filter) return std::pair(std::move(out), filter);
  TY_ASSIGN_OR_RETURN(std::vector<keycodec::Part> parts, bound.codec.Order(bound.entity.name, key));
  for (const keycodec::Part& part : parts) {
    // try_emplace keeps the first part if a field occurs more than once in the order.
    if (part.derived) out.columns.try_emplace(part.field, part);
  }
  if (out.columns.empty()) return std::pair(std::move(out), filter);
  TY_ASSIGN_OR_RETURN(store::Filter normalized, out.normalize(*filter));
  return std::pair(std::move(out), std::optional(std::move(normalized)));
}

Result<predicate> predicate::For(const binding& bound, const std::optional<store::Filter>& filter,
                                 criteria& found) {
  predicate out;
  // Only the address is kept, so the criteria must not be moved to another object while the
  // predicate is in use.
  out.criteria_ = &found;
  // Without a filter root_ keeps its default, an "all" group with no members, which passes every
  // record.
  if (filter) {
    TY_ASSIGN_OR_RETURN(out.root_, compile(bound, *filter, found));
  }
  return out;
}

Result<predicate::group> predicate::compile(const binding& bound, const store::Filter& filter,
                                            const criteria& found) {
  group out{.all = filter.All};
  for (const store::Condition& c : filter.Conditions) {
    auto field = bound.fields.find(c.Field);
    if (field == bound.fields.end()) {
      return std::unexpected(
          Errorf("{}: field {}.{}", ErrUnknown, bound.entity.name, Quote(c.Field)));
    }
    value::Kind kind = field->second.type;
    bool known = std::ranges::find(kComparisons, c.Op) != kComparisons.end() ||
                 (textTest(c.Op) && kind == value::Text);
    if (!known) {
      return std::unexpected(Errorf("{}: operator {} on {} field {}", ErrUnsupported, Quote(c.Op),
                                    kind.String(), c.Field));
    }
    // The value may already be a key value from normalize, so that too must have the field's kind.
    if (!nullTest(c.Op) && !c.Value.IsNull() && c.Value.Kind() != kind) {
      return std::unexpected(Errorf("{}: {} value for the {} field {}", value::ErrKind,
                                    c.Value.Kind().String(), kind.String(), c.Field));
    }
    term t{.condition = c, .kind = kind};
    // Null tests get no column: they look at the record's own value, so a value the column would
    // refuse still counts as not null.
    if (auto column = found.columns.find(c.Field);
        column != found.columns.end() && !nullTest(c.Op)) {
      t.column = column->second;
    }
    out.terms.push_back(std::move(t));
  }
  for (const store::Filter& nested : filter.Groups) {
    TY_ASSIGN_OR_RETURN(group g, compile(bound, nested, found));
    out.groups.push_back(std::move(g));
  }
  return out;
}

bool predicate::operator()(const record::Record& record) const { return passes(root_, record); }

bool predicate::passes(const group& g, const record::Record& record) const {
  for (const term& t : g.terms) {
    // The first member that differs from g.all settles the group: a false one fails an "all", a
    // true one satisfies an "any".
    if (passes(t, record) != g.all) return !g.all;
  }
  for (const group& nested : g.groups) {
    if (passes(nested, record) != g.all) return !g.all;
  }
  // Here every member equalled g.all, so an "any" with members has failed. An "any" without
  // members passes, like an empty "all".
  return g.all || (g.terms.empty() && g.groups.empty());
}

bool predicate::passes(const term& t, const record::Record& record) const {
  // A field missing from the record, or a record without values, is read as null of the field's
  // kind.
  value::Value v = value::Null(t.kind);
  if (record.Values) {
    if (auto found = record.Values->find(t.condition.Field); found != record.Values->end()) {
      v = found->second;
    }
  }
  if (t.column) {
    Result<value::Value> key = t.column->Value(v);
    if (!key) {
      // This replaces an earlier error and fails this term only. An "any" group can still accept
      // the record through another member, so acceptance does not mean that err is unset.
      criteria_->err = key.error();
      return false;
    }
    v = *key;
  }
  return matches(v, t.condition);
}

bool matches(const value::Value& v, const store::Condition& c) {
  if (c.Op == OpNull) return v.IsNull();
  if (c.Op == OpNotNull) return !v.IsNull();
  // This stands before the comparisons so that "!=" also fails on a null, instead of holding
  // because the two sides differ.
  if (v.IsNull() || c.Value.IsNull()) return false;
  std::string text = v.String();
  std::string operand = c.Value.String();
  if (c.Op == OpPrefix) return text.starts_with(operand);
  if (c.Op == OpContains) return text.find(operand) != std::string::npos;
  std::optional<int> order = compare(v, text, operand);
  if (!order) return false;
  if (c.Op == OpEqual) return *order == 0;
  if (c.Op == OpNotEqual) return *order != 0;
  if (c.Op == OpLess) return *order < 0;
  if (c.Op == OpLessEqual) return *order <= 0;
  if (c.Op == OpGreater) return *order > 0;
  if (c.Op == OpGreaterEqual) return *order >= 0;
  return false;
}

}  // namespace tessaly::store::zarerid
