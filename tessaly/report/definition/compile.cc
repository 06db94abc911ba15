/*
 * Turns a Definition into a Compiled report, or into the first problem found. The plain members
 * are checked first, then the expressions are parsed in a fixed order, and the names of the fields
 * they read are gathered in one set on the way. The programs land in vectors whose indexes match
 * the definition's columns, order keys and groups. Matches later evaluates the parsed condition,
 * and KeptFields works out from the same programs which fields a first pass over the rows needs.
 */
#include "tessaly/report/definition/compile.h"

#include <algorithm>
#include <array>
#include <set>

#include "tessaly/base/unicode.h"
#include "tessaly/report/definition/internal.h"
#include "tessaly/report/definition/parameters.h"

namespace tessaly::report::definition {

namespace {

bool oneOf(std::string_view text, std::initializer_list<std::string_view> allowed) {
  return std::ranges::find(allowed, text) != allowed.end();
}

bool within(int number, int low, int high) { return number >= low && number <= high; }

// The checks of the definition's own members, before any expression.
Status checkShape(const Definition& definition) {
  // Input order keys need OriginalGroups, and OriginalGroups needs exactly one group. So 12 keys
  // with the flag and one group pass, while a single key without the flag fails.
  if (definition.InputOrder.size() > 12 ||
      (definition.OriginalGroups && definition.Groups.size() != 1) ||
      (!definition.InputOrder.empty() && !definition.OriginalGroups)) {
    return std::unexpected(Error::New("invalid original group ordering"));
  }
  // Sizes are counted in bytes, not characters: 81 two-byte letters make 162 and are refused.
  if (definition.SummaryTitle.size() > 160) {
    return std::unexpected(Error::New("invalid report summary title"));
  }
  if (!oneOf(definition.Scope, {"", "current", "header"})) {
    return std::unexpected(Error::New("unsupported report scope"));
  }
  if (!oneOf(definition.Output, {"", "csv", "documents"})) {
    return std::unexpected(Error::New("unsupported report output"));
  }
  if (!definition.Dataset.empty() && !isIdentifier(definition.Dataset)) {
    return std::unexpected(Error::New("invalid report dataset"));
  }
  if (!isIdentifier(definition.ID) || !isIdentifier(definition.Table) || definition.Title.empty() ||
      definition.Title.size() > 160 || definition.Columns.empty() ||
      definition.Columns.size() > 64 || definition.Groups.size() > 8 ||
      definition.Order.size() > 12) {
    return std::unexpected(Error::New("invalid report definition"));
  }
  if (!oneOf(definition.Layout.Kind, {"table", "labels", "form", "matrix"})) {
    return std::unexpected(Error::New("unsupported report layout"));
  }
  if (!oneOf(definition.Layout.Orientation, {"portrait", "landscape"})) {
    return std::unexpected(Error::New("unsupported report orientation"));
  }
  if (!within(definition.Layout.BlankRecords, 0, 9)) {
    return std::unexpected(Error::New("invalid blank report entries"));
  }
  return ValidateParameters(definition);
}

// The upper-case names of the fields the conditions of `filter` test.
void filterFields(const Filter& filter, std::set<std::string>& fields) {
  // Row values are keyed by upper-case name, so the filter's names are folded the same way; `city`
  // and `CITY` become one entry.
  for (const Condition& condition : filter.Conditions) {
    fields.insert(unicode::ToUpper(condition.Field));
  }
  for (const Filter& group : filter.Groups) filterFields(group, fields);
}

}  // namespace

Result<Compiled> Compile(const Definition& definition) {
  TY_TRY(checkShape(definition));
  Compiled out;
  // Every expression goes through here, so that fields_ covers all of them; a text that fails to
  // parse adds nothing.
  auto parse = [&out](const std::string& text) -> Result<expression::Program> {
    TY_ASSIGN_OR_RETURN(expression::Program program, expression::Parse(text));
    out.fields_.insert(program.Fields().begin(), program.Fields().end());
    return program;
  };
  auto parseAll = [&](const auto& items, auto text_of) -> Result<std::vector<expression::Program>> {
    std::vector<expression::Program> programs;
    for (const auto& item : items) {
      TY_ASSIGN_OR_RETURN(programs.emplace_back(), parse(text_of(item)));
    }
    return programs;
  };
  // An empty text means that the expression is not given. Required expressions go straight to
  // parse, where an empty text is an error.
  auto parseOptional = [&](const std::string& text) -> Result<std::optional<expression::Program>> {
    if (text.empty()) return std::nullopt;
    return parse(text);
  };

  std::set<std::string, std::less<>> ids;
  for (const Column& column : definition.Columns) {
    // insert reports false for an ID already seen, so a repeated ID gets the same error as a
    // malformed one.
    if (!isIdentifier(column.ID) || !ids.insert(column.ID).second || !within(column.Width, 0, 80) ||
        !within(column.Scale, 0, 8) || !within(column.Band, 0, 32)) {
      return std::unexpected(Errorf("invalid report column {}", column.ID));
    }
    if (!oneOf(column.Aggregate, {"", "none", "sum", "both", "average"})) {
      return std::unexpected(Errorf("invalid aggregate for {}", column.ID));
    }
    Result<expression::Program> program = parse(column.Expression);
    // Wrapped by hand to put the column's ID before the message, as in `A: ...`; an error in the
    // average expression is passed on without the ID.
    if (!program) return std::unexpected(Errorf("{}: {}", column.ID, program.error()));
    out.columns_.push_back(std::move(*program));
    // One entry per column even when there is no average expression, so that averages_[i] belongs
    // to columns_[i].
    TY_ASSIGN_OR_RETURN(out.averages_.emplace_back(), parseOptional(column.AverageExpression));
  }
  auto expressionOf = [](const auto& item) -> const std::string& { return item.Expression; };
  auto itself = [](const std::string& text) -> const std::string& { return text; };
  TY_ASSIGN_OR_RETURN(out.order_, parseAll(definition.Order, expressionOf));
  TY_ASSIGN_OR_RETURN(out.input_order_, parseAll(definition.InputOrder, expressionOf));
  // Each group adds one entry to groups_, headers_, footers_ and summary_footers_, even for an
  // empty list, so that one index means the same group level in all four.
  for (const Group& group : definition.Groups) {
    TY_ASSIGN_OR_RETURN(out.groups_.emplace_back(), parse(group.Expression));
    // The reference stays valid while this group's lines are added, because headers_ itself grows
    // only at the next group.
    std::vector<expression::Program>& headers = out.headers_.emplace_back();
    for (const HeaderLine& line : group.Header) {
      if (!oneOf(line.Role, {"company", "address", "title", "summary", "addresses"})) {
        return std::unexpected(Error::New("invalid report group header role"));
      }
      TY_ASSIGN_OR_RETURN(headers.emplace_back(), parse(line.Expression));
    }
    TY_ASSIGN_OR_RETURN(out.footers_.emplace_back(), parseAll(group.Footer, itself));
    TY_ASSIGN_OR_RETURN(out.summary_footers_.emplace_back(), parseAll(group.SummaryFooter, itself));
  }
  TY_ASSIGN_OR_RETURN(out.condition_, parseOptional(definition.Condition));
  TY_ASSIGN_OR_RETURN(out.distinct_, parseOptional(definition.DistinctBy));
  TY_ASSIGN_OR_RETURN(out.before_distinct_, parseOptional(definition.BeforeDistinct));
  // Without distinct_by, early() picks the condition and would pass over before_distinct. The
  // check follows the parsing, so a malformed before_distinct reports its syntax error first.
  if (out.before_distinct_ && !out.distinct_) {
    return std::unexpected(Error::New("before_distinct requires distinct_by"));
  }
  out.definition_ = definition;
  return out;
}

std::vector<std::string> Compiled::Fields() const { return {fields_.begin(), fields_.end()}; }

std::vector<std::string> Compiled::KeptFields(const Options& options) const {
  std::set<std::string> fields;
  filterFields(options.Filter, fields);
  if (early()) fields.insert(early()->Fields().begin(), early()->Fields().end());
  // Of each distinct value Kept keeps the first row in the report's order.
  if (distinct_ && !definition_.OriginalGroups) {
    fields.insert(distinct_->Fields().begin(), distinct_->Fields().end());
    // Which row comes first depends on the order keys, so their fields are needed as well. With
    // distinct_by CITY, order NAME and neither filter nor before_distinct, the result is CITY,
    // NAME; with original groups it is empty.
    for (const expression::Program& order : order_) {
      fields.insert(order.Fields().begin(), order.Fields().end());
    }
  }
  return {fields.begin(), fields.end()};
}

Result<bool> Compiled::Matches(const std::map<std::string, expression::Value>& values,
                               std::string_view today) const {
  if (!condition_) return true;
  expression::Context context;
  context.row = values;
  context.today = today;
  TY_ASSIGN_OR_RETURN(const expression::Value value, condition_->Evaluate(context));
  // Truth refuses a value that is not logical, so the condition `AMOUNT` over a number fails
  // instead of counting as true.
  return value.Truth();
}

}  // namespace tessaly::report::definition
