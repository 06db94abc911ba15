// Report documents over materialized rows, and the records behind the rows
// a document shows.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "tessaly/base/unicode.h"
#include "tessaly/engine/report_internal.h"

namespace tessaly::engine {

namespace definition = report::definition;

Status ReportContext::WriteJSON(json::Writer& out) const {
  out.BeginObject().Key("BusinessDate");
  TY_TRY(BusinessDate.WriteJSON(out));
  out.Key("ActualDate");
  TY_TRY(ActualDate.WriteJSON(out));
  out.Key("TimeZone").String(TimeZone).Key("Company").String(Company).EndObject();
  return {};
}

Status checkReportResult(const app::Result& result) {
  const std::size_t width = result.Columns.size();
  if (static_cast<std::int64_t>(result.Rows.size()) > MaxReportRows) {
    return std::unexpected(Errorf("{}: report exceeds {} rows", store::ErrTooBroad, MaxReportRows));
  }
  if (!result.Types.empty()) {
    if (result.Types.size() != width) {
      return std::unexpected(Errorf("{}: report column types do not match columns", ErrInput));
    }
    for (value::Kind kind : result.Types) {
      if (!kind.Valid()) return std::unexpected(Errorf("{}: invalid report column type", ErrInput));
    }
  }
  if (!result.Records.empty()) {
    if (result.Records.size() != result.Rows.size()) {
      return std::unexpected(Errorf("{}: report source identities do not match rows", ErrInput));
    }
    for (const app::ReportRecord& record : result.Records) {
      if (record.Entity.empty() || record.ID.empty() || record.Version < 0) {
        return std::unexpected(Errorf("{}: invalid report source identity", ErrInput));
      }
      for (const value::Value& key : record.ID) {
        if (!key.Kind().Valid() || key.IsNull()) {
          return std::unexpected(Errorf("{}: invalid report source key", ErrInput));
        }
      }
    }
  }
  std::set<std::string> names;
  for (const std::string& column : result.Columns) {
    if (column.empty() || !names.insert(unicode::ToUpper(column)).second) {
      return std::unexpected(Errorf("{}: invalid report columns", ErrInput));
    }
  }
  for (const std::vector<value::Value>& row : result.Rows) {
    if (row.size() != width) return std::unexpected(Errorf("{}: report row width", ErrInput));
    for (std::size_t i = 0; i < width; ++i) {
      if (!result.Types.empty() && row[i].Kind() != result.Types[i]) {
        return std::unexpected(Errorf("{}: report column type mismatch", ErrInput));
      }
      if (!row[i].Kind().Valid()) {
        return std::unexpected(Errorf("{}: invalid report value", ErrInput));
      }
    }
  }
  return {};
}

namespace {

// What a run of a declared report reads from a materialized result: its
// plan, its options and the row source over the result's rows, each row
// converted as the run takes it. The source reads `result`, which must
// outlive it.
struct reportInput {
  declaredReportPlan plan;
  definition::Options options;
  definition::RowSource next;
  // The row `next` gave at a position, converted again.
  definition::RowAt at;
};

// The pass over the rows that an input serves: a document's run, which
// reads every field the report's expressions read, or the finding of the
// rows it keeps, which reads those its condition tests alone.
enum class pass : std::uint8_t { document, kept };

Result<reportInput> inputOf(const app::ReportDefinition& declared, const app::Result& result,
                            const std::map<std::string, std::string>& params,
                            const ReportContext& context, pass reads) {
  TY_ASSIGN_OR_RETURN(declaredReportPlan plan, planDeclaredReport(declared, params, context));
  TY_TRY(checkReportResult(result));
  definition::Options options{.AsOf = context.BusinessDate.String(),
                              .ParameterValues = plan.display};
  for (const auto& [name, v] : plan.params) {
    options.Types[name] =
        v.Kind() == expression::Kind::kNull ? "date" : std::string(expression::KindName(v.Kind()));
  }
  // The row source's state, shared by its copies.
  struct rows {
    std::vector<std::string> upper;
    std::vector<bool> wanted;
    std::size_t shadowing = 0;
    std::map<std::string, expression::Value> shape;
    std::vector<std::size_t> places;
    std::vector<expression::Value> cells;
    std::size_t position = 0;
  };
  auto state = std::make_shared<rows>();
  std::vector<std::string>& upper = state->upper;
  for (std::size_t i = 0; i < result.Columns.size(); ++i) {
    value::Kind kind;
    if (!result.Types.empty()) {
      kind = result.Types[i];
    } else if (result.Rows.empty()) {
      return std::unexpected(Errorf("{}: empty report needs declared column types", ErrInput));
    } else {
      kind = result.Rows.front()[i].Kind();
    }
    TY_ASSIGN_OR_RETURN(std::string type, reportExpressionType(kind));
    upper.push_back(unicode::ToUpper(result.Columns[i]));
    options.Types[upper.back()] = std::move(type);
  }
  // Only the columns the pass reads become values of its rows: a listing's
  // other columns would be converted for nothing.
  std::set<std::string> read;
  for (const std::string& field :
       reads == pass::kept ? plan.compiled.KeptFields(options) : plan.compiled.Fields()) {
    read.insert(unicode::ToUpper(field));
  }
  state->wanted.resize(upper.size());
  for (std::size_t i = 0; i < upper.size(); ++i) state->wanted[i] = read.contains(upper[i]);
  // The first column named like a parameter, found once: the columns are
  // the same for every row.
  state->shadowing = static_cast<std::size_t>(
      std::ranges::find_if(upper, [&](const std::string& name) { return plan.params.contains(name); }) -
      upper.begin());
  // Likewise only the parameters they read go into every row: the others
  // would be copied into each of a large report's rows and never looked up.
  std::map<std::string, expression::Value> read_params;
  for (const auto& [name, v] : plan.params) {
    if (read.contains(unicode::ToUpper(name))) read_params.emplace(name, v);
  }
  // Every row starts as one copy of the same map, the parameters read with
  // a place for each column read, and its places are filled in the map's
  // order: no row searches its map by name. Of a name two columns give,
  // the later column fills the place.
  state->shape = read_params;
  std::map<std::string_view, std::size_t> filler;
  for (std::size_t i = 0; i < upper.size(); ++i) {
    if (!state->wanted[i]) continue;
    state->shape.try_emplace(upper[i]);
    filler.insert_or_assign(upper[i], i);
  }
  constexpr std::size_t kParameter = static_cast<std::size_t>(-1);
  state->places.reserve(state->shape.size());
  for (const auto& [name, unused] : state->shape) {
    const auto column = filler.find(name);
    state->places.push_back(column == filler.end() ? kParameter : column->second);
  }
  state->cells.resize(upper.size());
  definition::RowAt at = [state, &result](std::size_t position) -> Result<definition::Row> {
    rows& r = *state;
    if (position >= result.Rows.size()) {
      return std::unexpected(Errorf("{}: report row {} out of range", ErrInput, position + 1));
    }
    const std::vector<value::Value>& values = result.Rows[position];
    for (std::size_t i = 0; i < r.upper.size(); ++i) {
      if (i == r.shadowing) {
        return std::unexpected(
            Errorf("{}: source shadows report parameter {}", ErrInput, r.upper[i]));
      }
      if (!r.wanted[i]) continue;
      TY_ASSIGN_OR_RETURN(r.cells[i], reportExpressionValue(values[i]));
    }
    definition::Row row{.Values = r.shape};
    auto place = r.places.begin();
    for (auto& [name, v] : row.Values) {
      if (*place != kParameter) v = std::move(r.cells[*place]);
      ++place;
    }
    row.ID = row.Sequence = static_cast<std::int64_t>(position + 1);
    return row;
  };
  definition::RowSource next = [state, at, &result]() -> Result<std::optional<definition::Row>> {
    if (state->position == result.Rows.size()) return std::nullopt;
    TY_ASSIGN_OR_RETURN(definition::Row row, at(state->position));
    ++state->position;
    return row;
  };
  return reportInput{.plan = std::move(plan),
                     .options = std::move(options),
                     .next = std::move(next),
                     .at = std::move(at)};
}

}  // namespace

Result<definition::Document> ReportDocument(const Context& ctx,
                                            const app::ReportDefinition& declared,
                                            const app::Result& result,
                                            const std::map<std::string, std::string>& params,
                                            const ReportContext& context) {
  TY_ASSIGN_OR_RETURN(const reportInput input,
                      inputOf(declared, result, params, context, pass::document));
  // A report over every order holds the rows it reads, and its records:
  // each row is converted again as its record is placed, rather than
  // held prepared from the first row read to the last.
  return input.plan.compiled.Run(ctx, input.next, input.at, input.options);
}

Status KeepReportRows(const Context& ctx, const app::ReportDefinition& declared,
                      app::Result& result, const std::map<std::string, std::string>& params,
                      const ReportContext& context,
                      const std::function<std::vector<bool>(const std::vector<bool>&)>& widen) {
  std::vector<bool> kept(result.Rows.size());
  {
    TY_ASSIGN_OR_RETURN(const reportInput input,
                        inputOf(declared, result, params, context, pass::kept));
    TY_ASSIGN_OR_RETURN(const std::vector<std::int64_t> ids,
                        input.plan.compiled.Kept(ctx, input.next, input.options));
    for (const std::int64_t id : ids) kept[static_cast<std::size_t>(id - 1)] = true;
  }
  if (widen) kept = widen(kept);
  std::size_t to = 0;
  const bool records = result.Records.size() == result.Rows.size();
  for (std::size_t from = 0; from < result.Rows.size(); ++from) {
    if (from >= kept.size() || !kept[from]) continue;
    if (to != from) {
      result.Rows[to] = std::move(result.Rows[from]);
      if (records) result.Records[to] = std::move(result.Records[from]);
    }
    ++to;
  }
  result.Rows.resize(to);
  if (records) result.Records.resize(to);
  return {};
}

Result<std::vector<app::ReportRecord>> ReportSelectedRecords(const definition::Document& document,
                                                             const app::Result& result) {
  std::vector<app::ReportRecord> records;
  if (document.SourceIDs.empty()) return records;
  if (result.Records.size() != result.Rows.size()) {
    return std::unexpected(Errorf("{}: report has no aligned source identities", ErrInput));
  }
  std::set<std::int64_t> seen;
  for (std::int64_t ordinal : document.SourceIDs) {
    if (ordinal < 1 || ordinal > static_cast<std::int64_t>(result.Records.size()) ||
        !seen.insert(ordinal).second) {
      return std::unexpected(Errorf("{}: invalid selected report ordinal", ErrInput));
    }
    records.push_back(result.Records[ordinal - 1]);
  }
  return records;
}

}  // namespace tessaly::engine
