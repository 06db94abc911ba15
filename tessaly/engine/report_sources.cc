// Declared report sources: their checks, the plan of a definition body, the
// reading of a source's rows page by page with every field's right asked,
// the re-check of rows read earlier, and the actual day of a run.
#include <date/tz.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "tessaly/base/unicode.h"
#include "tessaly/engine/engine.h"
#include "tessaly/engine/input.h"
#include "tessaly/engine/report_internal.h"
#include "tessaly/expression/program.h"
#include "tessaly/report/definition/parameters.h"
#include "tessaly/report/definition/variant.h"

namespace tessaly::engine {

namespace definition = report::definition;

namespace {

// These limits are inclusive, since the checks compare with `>`: 100 bindings, a WHILE of 4096
// bytes and a body of 1,048,576 bytes pass, and one more of any of them is refused.
constexpr std::size_t kMaxBindings = 100;
constexpr std::size_t kMaxWhile = 4096;
// The outermost filter stands at depth 0, so groups may nest eight deep below it.
constexpr int kMaxFilterDepth = 8;
constexpr int kMaxFilterNodes = 100;
constexpr std::size_t kMaxBody = 1'048'576;
// Rows asked for in one Select. It bounds what is held of the source at a time, while
// MaxReportRows bounds the whole read.
constexpr std::int64_t kSourcePage = 500;

// Counts one node for the filter and one for each of its conditions, then descends into the
// groups. The count is shared by the whole recursion, so many small groups are bounded as one wide
// filter is, and testing before the loop ends the descent at the first filter that is too deep.
Status filterComplexity(const store::Filter& filter, int depth, int& count) {
  count += 1 + static_cast<int>(filter.Conditions.size());
  // One filter with 99 conditions makes 100 nodes and passes; a hundredth condition makes 101 and
  // fails.
  if (depth > kMaxFilterDepth || count > kMaxFilterNodes) {
    return std::unexpected(Errorf("{}: report source filter too complex", ErrInput));
  }
  for (const store::Filter& group : filter.Groups)
    TY_TRY(filterComplexity(group, depth + 1, count));
  return {};
}

// The field of every condition, each filter's before its groups'.
void filterFields(const store::Filter& filter, std::vector<std::string>& fields) {
  for (const store::Condition& condition : filter.Conditions) fields.push_back(condition.Field);
  for (const store::Filter& group : filter.Groups) filterFields(group, fields);
}

// Matches the name exactly, case included, and gives null when the entity has no such field. The
// pointer leads into the entity's own fields and lasts no longer than they do.
const dict::Field* fieldNamed(const dict::Entity& entity, std::string_view name) {
  for (const dict::Field& field : entity.fields) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

// The operators a binding may put between a field and its one parameter text. They are checked
// before SkipEmpty is looked at, so a wrong operator fails even when the binding would be left
// out.
bool bindableOp(std::string_view op) {
  for (std::string_view allowed :
       {store::OpEqual, store::OpNotEqual, store::OpLess, store::OpLessEqual, store::OpGreater,
        store::OpGreaterEqual, store::OpPrefix}) {
    if (op == allowed) return true;
  }
  return false;
}

}  // namespace

// Checks the declaration's form alone. Whether the entity, key, fields and parameters exist, and
// whether the WHILE parses, comes out in materializeDeclaredReport. A report without a source
// passes.
Status validateReportSource(const std::optional<app::ReportSource>& source) {
  if (!source) return {};
  // The deleted scope is compared as a number because an enum can carry a value outside its
  // declared ones: 0 to 2 pass, 3 fails.
  if (source->Entity.empty() || source->Bindings.size() > kMaxBindings ||
      source->While.size() > kMaxWhile ||
      static_cast<std::uint8_t>(source->Deleted) > static_cast<std::uint8_t>(2)) {
    return std::unexpected(Errorf("{}: invalid report source", ErrInput));
  }
  int count = 0;
  if (source->Where) TY_TRY(filterComplexity(*source->Where, 0, count));
  return {};
}

// The kind is tested before null, so a null float is refused as a filled one is, and whether a
// column can be used does not depend on its cells. The kinds refused here have to be refused by
// reportExpressionType too.
Result<expression::Value> reportExpressionValue(const value::Value& v) {
  value::Kind kind = v.Kind();
  if (kind == value::Bytes || kind == value::Float || !kind.Valid()) {
    return std::unexpected(
        Errorf("{}: unsupported report source type {}", ErrInput, kind.String()));
  }
  if (v.IsNull()) return expression::Value();
  // Expressions see a timestamp as plain text, so they compare it as text and not as a date.
  if (kind == value::Text || kind == value::Timestamp) return expression::Text(v.String());
  // A number goes over as the exact value it holds: its text, parsed
  // again, would give the same number at many times the cost, for every
  // row of a report over all orders.
  if (kind == value::Integer) {
    TY_ASSIGN_OR_RETURN(const std::int64_t number, v.Integer());
    return expression::Integer(number);
  }
  if (kind == value::Decimal) {
    // Units and scale carry the amount over without rounding: 12.50 at scale 2 becomes exactly the
    // number 12.5.
    TY_ASSIGN_OR_RETURN(const value::ScaledUnits amount, v.DecimalUnits());
    return expression::Decimal(amount.units, amount.scale);
  }
  if (kind == value::Date) return expression::Date(v.String());
  TY_ASSIGN_OR_RETURN(bool flag, v.Bool());
  return expression::Boolean(flag);
}

// Answers from the kind alone what reportExpressionValue would answer for a cell. A column that
// expressions cannot read is thus refused before any row is fetched, even when the source turns
// out to be empty.
Result<std::string> reportExpressionType(value::Kind kind) {
  if (kind == value::Text || kind == value::Timestamp) return std::string("text");
  if (kind == value::Decimal || kind == value::Integer) return std::string("number");
  if (kind == value::Date) return std::string("date");
  if (kind == value::Bool) return std::string("bool");
  return std::unexpected(Errorf("{}: unsupported report source type {}", ErrInput, kind.String()));
}

// Turns the registered body into a compiled definition with its parameters. The plan keeps the
// parameters twice: `params` holds the values that expressions read, `display` the texts that
// bindings parse into field values.
Result<declaredReportPlan> planDeclaredReport(const app::ReportDefinition& declared,
                                              const std::map<std::string, std::string>& params,
                                              const ReportContext& context) {
  if (declared.Document) {
    return std::unexpected(
        Errorf("{}: application document needs its materializer/renderer", ErrInput));
  }
  // Tested before parsing, so an oversized body costs no parse.
  if (declared.Body.size() > kMaxBody) {
    return std::unexpected(Errorf("{}: report body too large", ErrInput));
  }
  std::string_view body(reinterpret_cast<const char*>(declared.Body.data()), declared.Body.size());
  auto tree = json::Parse(body);
  if (!tree)
    return std::unexpected(Errorf("{}: report body: {}", ErrInput, tree.error().message()));
  auto decoded = definition::Definition::ReadJSON(*tree);
  if (!decoded) {
    return std::unexpected(Errorf("{}: report body: {}", ErrInput, decoded.error().message()));
  }
  if (decoded->Forbidden) return std::unexpected(Errorf("{}: report is forbidden", ErrInput));
  // The body carries its own ID, and a body registered under another one is refused: CUST
  // registered as OTHER fails here.
  if (decoded->ID != declared.ID) {
    return std::unexpected(Errorf("{}: report body ID differs from registration", ErrInput));
  }
  std::string actual = context.ActualDate.String();
  // Has to come before the definition is moved into SelectVariant, which also needs the resolved
  // texts to choose the variant.
  auto resolved =
      definition::ResolveParametersDay(*decoded, params, context.BusinessDate.String(), actual);
  if (!resolved) return std::unexpected(Errorf("{}: {}", ErrInput, resolved.error().message()));
  declaredReportPlan plan;
  plan.definition = definition::SelectVariant(resolved->Display, std::move(*decoded));
  // Compiled from the chosen variant and not from the decoded body, so the fields asked for later
  // are those of the variant that will be shown.
  auto compiled = definition::Compile(plan.definition);
  if (!compiled) return std::unexpected(Errorf("{}: {}", ErrInput, compiled.error().message()));
  if (!plan.definition.Children.empty()) {
    return std::unexpected(Errorf("{}: composite reports need a source adapter", ErrInput));
  }
  plan.compiled = std::move(*compiled);
  plan.params = std::move(resolved->Values);
  plan.display = std::move(resolved->Display);
  return plan;
}

// The calendar day of the engine's clock in the session's time zone, or in UTC when the session
// names none. At 03:00 UTC on 5 March it is still 4 March in New York.
Result<value::Value> Engine::reportActualDay(const app::Session& session) const {
  Instant now = clock_->Now();
  std::chrono::sys_days day = std::chrono::floor<std::chrono::days>(now);
  if (!session.TimeZone.empty()) {
    // Refused by name, with the same error prefix as a zone that cannot be found.
    if (session.TimeZone == "Local") {
      return std::unexpected(Errorf("{}: report time zone: unknown time zone Local", ErrInput));
    }
    // locate_zone throws for a name it does not know; the catch turns that into an input error, so
    // no exception leaves the engine.
    try {
      const date::time_zone* zone = date::locate_zone(session.TimeZone);
      auto local = zone->to_local(now);
      // The local day is carried over as a count of days since the epoch, which gives both
      // branches one type. Flooring has to follow the conversion to local time, or the UTC day
      // would come out.
      day = std::chrono::sys_days(std::chrono::floor<std::chrono::days>(local).time_since_epoch());
    } catch (const std::exception& e) {
      return std::unexpected(Errorf("{}: report time zone: {}", ErrInput, e.what()));
    }
  }
  std::chrono::year_month_day civil(day);
  return value::NewDate(static_cast<int>(civil.year()), static_cast<int>(unsigned(civil.month())),
                        static_cast<int>(unsigned(civil.day())));
}

// Asks the view right on the entity and on each field the select touches: those it returns, those
// its key's cursors use and those its filter compares. A field that only orders or narrows the
// rows still tells something of its values, so it needs the right as well.
Status Engine::reportSourceRights(const Context& ctx, const auth::Principal& principal,
                                  const dict::Entity& entity, const store::Select& select) const {
  TY_TRY(allow(ctx, principal, auth::ActionView, {.entity = entity.name}));
  // A copy, so that the natural order can join the declared keys and be found by name in the same
  // way.
  std::vector<dict::SearchKey> orders = entity.search_keys;
  if (auto natural = entity.EntryOrder()) orders.push_back(*natural);
  auto order = std::ranges::find_if(
      orders, [&](const dict::SearchKey& key) { return key.name == select.Key; });
  if (order == orders.end()) {
    return std::unexpected(Errorf("{}: unknown report source key {}", ErrInput, select.Key));
  }
  std::vector<std::string> fields = select.Fields;
  for (std::string& field : order->CursorFields()) fields.push_back(std::move(field));
  if (select.Where) filterFields(*select.Where, fields);
  for (const std::string& name : fields) {
    // A calculated field fails here just as an unknown one does, since neither can be queried. A
    // name listed twice is simply asked twice.
    const dict::Field* field = fieldNamed(entity, name);
    if (field == nullptr || !field->Stored()) {
      return std::unexpected(Errorf("{}: report query needs stored field {}", ErrInput, name));
    }
    TY_TRY(allow(ctx, principal, auth::ActionView, {.entity = entity.name, .field = name}));
  }
  return {};
}

namespace {

// The query of a declared source and the names its rows are bound under.
struct sourceQuery {
  // Its leading fields line up with the result's columns; key fields that are not columns follow
  // them.
  store::Select select{};
  // The needed names, upper-cased, parameter references left out; with
  // the declared name of the field each reads. Repeats stay.
  std::vector<std::pair<std::string, std::string>> bound{};
  app::Result result{};
  // Empty when the source declares no WHILE, and then each row read is kept.
  std::optional<expression::Program> while_condition{};
};

}  // namespace

// Plans the report, builds one select from the source and its bindings, asks the rights, and only
// then reads pages until the source ends, the WHILE turns false or the row limit is passed. The
// declared filter and the bindings narrow the rows in the store, while the WHILE is evaluated
// here, row by row, in key order.
Result<app::Result> Engine::materializeDeclaredReport(
    const Context& ctx, const app::Session& session, store::Reader& reader,
    const app::ReportDefinition& definition, const std::map<std::string, std::string>& params,
    const ReportContext& context) const {
  if (!definition.Source) {
    return std::unexpected(Errorf("{}: report has no declared source", ErrInput));
  }
  const app::ReportSource& source = *definition.Source;
  TY_ASSIGN_OR_RETURN(declaredReportPlan plan, planDeclaredReport(definition, params, context));
  if (!plan.definition.Scope.empty()) {
    return std::unexpected(Errorf("{}: scoped report needs a source adapter", ErrInput));
  }
  auto found = entities_.find(source.Entity);
  if (found == entities_.end()) {
    return std::unexpected(Errorf("{}: report source {}", store::ErrUnknown, source.Entity));
  }
  const dict::Entity& entity = *found->second;
  const auth::Principal& principal = session.Principal;
  // The right to report on the entity does not stand in for the right to view its fields, which is
  // asked for each field below.
  TY_TRY(allow(ctx, principal, auth::ActionReport, {.entity = entity.name}));

  sourceQuery q;
  q.select = {.Entity = entity.name,
              .Where = source.Where,
              .Key = source.Key,
              .From = store::Position::First,
              .Limit = kSourcePage,
              .Deleted = source.Deleted};
  if (source.Key.empty() && !entity.EntryOrder()) {
    return std::unexpected(Errorf("{}: report source has no natural record order", ErrInput));
  }
  // Bindings are appended to the outermost conditions, so that filter has to be one that demands
  // all of them. A match-any filter becomes a group inside a new one: city Oslo or Pisa, and also
  // a name starting with A. Appended to the match-any list, the name would be a third alternative
  // and widen the result. Without bindings the filter stays as declared.
  if (!q.select.Where) {
    q.select.Where = store::Filter{.All = true};
  } else if (!q.select.Where->All && !source.Bindings.empty()) {
    q.select.Where = store::Filter{.All = true, .Groups = {std::move(*q.select.Where)}};
  }
  for (const app::ReportBinding& binding : source.Bindings) {
    // The parameter, field and operator are checked before an empty text may skip the binding, so
    // a wrong declaration shows up even when the parameter is left blank.
    auto text = plan.display.find(binding.Parameter);
    if (text == plan.display.end()) {
      return std::unexpected(
          Errorf("{}: unknown report bound parameter {}", ErrInput, binding.Parameter));
    }
    const dict::Field* field = fieldNamed(entity, binding.Field);
    if (field == nullptr) {
      return std::unexpected(Errorf("{}: report bound field {}", ErrInput, binding.Field));
    }
    if (!bindableOp(binding.Op)) {
      return std::unexpected(Errorf("{}: invalid report bound operator", ErrInput));
    }
    if (binding.SkipEmpty && text->second.empty()) continue;
    if (binding.Op == store::OpPrefix && field->type != value::Text) {
      return std::unexpected(Errorf("{}: report prefix bound needs text", ErrInput));
    }
    // The items are cleared on a copy, so Input parses the bound without them and the dictionary's
    // field is left as it is.
    dict::Field unlisted = *field;
    unlisted.items.clear();
    auto parsed = Input(unlisted, text->second);
    if (!parsed) {
      return std::unexpected(
          Errorf("{}: report bound {}: {}", ErrInput, binding.Parameter, parsed.error().message()));
    }
    q.select.Where->Conditions.push_back(
        {.Field = field->name, .Op = binding.Op, .Value = std::move(*parsed)});
  }

  // The report's own fields come first and the WHILE's after them, which fixes the order of the
  // columns.
  std::vector<std::string> needed = plan.compiled.Fields();
  if (!source.While.empty()) {
    auto program = expression::Parse(source.While);
    if (!program) {
      return std::unexpected(Errorf("{}: report WHILE: {}", ErrInput, program.error().message()));
    }
    for (const std::string& name : program->Fields()) needed.push_back(name);
    q.while_condition = std::move(*program);
  }
  // Expressions name fields without regard to case, so two fields that differ only in case make
  // the source unusable, even if the report reads neither.
  std::map<std::string, const dict::Field*> by_upper;
  for (const dict::Field& field : entity.fields) {
    std::string upper = unicode::ToUpper(field.name);
    if (!by_upper.emplace(upper, &field).second) {
      return std::unexpected(Errorf("{}: ambiguous report field {}", ErrInput, upper));
    }
  }
  std::set<std::string> taken;
  for (const std::string& name : needed) {
    std::string upper = unicode::ToUpper(name);
    // A name found among the parameters is never looked up as a field and gives no column.
    if (plan.params.contains(upper)) continue;
    auto field = by_upper.find(upper);
    if (field == by_upper.end() || !field->second->Stored()) {
      return std::unexpected(Errorf(
          "{}: report source field {} needs a declared projection adapter", ErrInput, upper));
    }
    // Recorded before repeats are dropped. A repeat only sets the same binding again, and each
    // column is sure to have its entry here, which the check of cells below relies on.
    q.bound.emplace_back(upper, field->second->name);
    if (!taken.insert(upper).second) continue;
    TY_TRY(allow(ctx, principal, auth::ActionView,
                 {.entity = entity.name, .field = field->second->name}));
    TY_TRY(reportExpressionType(field->second->type));
    q.select.Fields.push_back(field->second->name);
    q.result.Columns.push_back(upper);
    q.result.Types.push_back(field->second->type);
  }
  // Taken before the key fields are added, so they are fetched but do not become columns.
  const std::size_t column_count = q.select.Fields.size();
  // The result's records carry the key, so the right to view it is asked even when no column shows
  // it.
  for (const std::string& key : entity.key) {
    TY_TRY(allow(ctx, principal, auth::ActionView, {.entity = entity.name, .field = key}));
    if (std::ranges::find(q.select.Fields, key) == q.select.Fields.end()) {
      q.select.Fields.push_back(key);
    }
  }
  // Runs once the select is complete, with bindings and key fields in it, and before the first
  // read.
  TY_TRY(reportSourceRights(ctx, principal, entity, q.select));

  std::int64_t examined = 0;
  // Stands in for a row that came without values, so the first field looked up in it is reported
  // as omitted.
  record::ValueMap no_values;
  std::string today = context.BusinessDate.String();
  while (true) {
    TY_TRY(ctx.Err());
    TY_ASSIGN_OR_RETURN(store::Page page, reader.Select(ctx, q.select));
    for (record::Record& row : page.Rows) {
      record::ValueMap& stored = row.Values ? *row.Values : no_values;
      // Counts rows across pages and before the WHILE is asked: the 200,000th row passes, and the
      // next one fails even if the WHILE would have stopped at it.
      if (++examined > MaxReportRows) {
        return std::unexpected(
            Errorf("{}: report source exceeds {} rows", store::ErrTooBroad, MaxReportRows));
      }
      if (q.while_condition) {
        // Each row starts again from the parameters, so nothing of the row before remains. Today
        // is the business date here, not the actual day.
        expression::Context bindings{.row = plan.params, .totals = std::nullopt, .today = today};
        for (const auto& [upper, name] : q.bound) {
          auto v = stored.find(name);
          if (v == stored.end()) {
            return std::unexpected(Errorf("{}: report source omitted {}", ErrState, name));
          }
          TY_ASSIGN_OR_RETURN(bindings.row[upper], reportExpressionValue(v->second));
        }
        TY_ASSIGN_OR_RETURN(expression::Value verdict, q.while_condition->Evaluate(bindings));
        TY_ASSIGN_OR_RETURN(bool go_on, verdict.Truth());
        // The first row that fails ends the read; it is not a filter, and later rows that would
        // pass are not looked at. What is kept therefore depends on the source's key.
        if (!go_on) return std::move(q.result);
      }
      std::vector<value::Value> values;
      values.reserve(column_count);
      for (std::size_t i = 0; i < column_count; ++i) {
        auto v = stored.find(q.select.Fields[i]);
        if (v == stored.end()) {
          return std::unexpected(
              Errorf("{}: report source omitted {}", ErrState, q.select.Fields[i]));
        }
        // Called for its error alone. With a WHILE the columns' cells have already been converted
        // for the bindings, so the work is not done twice.
        if (!q.while_condition) TY_TRY(reportExpressionValue(v->second));
        values.push_back(std::move(v->second));
      }
      q.result.Rows.push_back(std::move(values));
      // One record for each row, in the same order; ReportSelectedRecords resolves row positions
      // through it.
      q.result.Records.push_back(
          {.Entity = entity.name, .ID = row.ID.value_or(record::ID{}), .Version = row.Version});
    }
    if (!page.HasNext) return std::move(q.result);
    // Going on without a cursor would ask for the same page again.
    if (page.Cursors.empty()) {
      return std::unexpected(Errorf("{}: source page has no continuation", ErrState));
    }
    q.select.From = store::Position::After;
    q.select.At = std::move(page.Cursors.back());
  }
}

// Asks again, for a result read earlier, the rights its source needs now. No rows are read: a
// select is filled with names only so that reportSourceRights can walk them. The WHILE's fields
// need no step of their own, since materializeDeclaredReport made them columns.
Status Engine::recoveredReportSourceRights(const Context& ctx, const auth::Principal& principal,
                                           const app::ReportDefinition& definition,
                                           const app::Result& result,
                                           const std::map<std::string, std::string>& params,
                                           const ReportContext& context) const {
  if (!definition.Source) return {};
  const app::ReportSource& source = *definition.Source;
  TY_TRY(validateReportSource(definition.Source));
  auto found = entities_.find(source.Entity);
  if (found == entities_.end()) {
    return std::unexpected(Errorf("{}: report source", store::ErrUnknown));
  }
  const dict::Entity& entity = *found->second;
  TY_TRY(allow(ctx, principal, auth::ActionReport, {.entity = entity.name}));
  TY_ASSIGN_OR_RETURN(declaredReportPlan plan, planDeclaredReport(definition, params, context));
  store::Select select{
      .Entity = entity.name, .Fields = entity.key, .Where = source.Where, .Key = source.Key};
  for (const std::string& column : result.Columns) {
    // Columns are stored upper-cased, so they are matched without regard to case and the declared
    // name is the one whose right is asked.
    auto field = std::ranges::find_if(
        entity.fields, [&](const dict::Field& f) { return unicode::EqualFold(f.name, column); });
    if (field == entity.fields.end()) {
      return std::unexpected(
          Errorf("{}: recovered report has unknown source field {}", ErrInput, column));
    }
    select.Fields.push_back(field->name);
  }
  if (!select.Where) select.Where = store::Filter{.All = true};
  for (const app::ReportBinding& binding : source.Bindings) {
    auto text = plan.display.find(binding.Parameter);
    // A binding that was left out for an empty text compared nothing, so its field's right is not
    // needed.
    if (binding.SkipEmpty && (text == plan.display.end() || text->second.empty())) continue;
    // The field is enough, as only the names in the filter are read.
    select.Where->Conditions.push_back({.Field = binding.Field});
  }
  return reportSourceRights(ctx, principal, entity, select);
}

}  // namespace tessaly::engine
