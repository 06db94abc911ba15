/*
 * Checks declared list reports, runs one for a principal, and writes lists and results as JSON.
 * Validate gathers problems instead of stopping at the first, while Run returns at its first
 * error. Run goes from the right to report, through the conditions and one collected read, to the
 * columns the principal may view, and builds the rows from those columns alone. It does not repeat
 * Validate's checks on names and operators, so a list should pass Validate first.
 */
#include "tessaly/report/list.h"

#include <algorithm>
#include <set>

#include "tessaly/engine/errors.h"

namespace tessaly::report {

namespace {

// The operators a parameter or a fixed condition may use; Run hands the text on to the store
// condition unchanged.
constexpr std::string_view kOps[] = {"=", "prefix", ">=", "<="};

bool knownOp(std::string_view op) { return std::ranges::find(kOps, op) != std::end(kOps); }

// The result points into `dictionary` and lives no longer than it; null means that no entity has
// this exact name.
const dict::Entity* entityNamed(const dict::Dictionary& dictionary, std::string_view name) {
  for (const dict::Entity& entity : dictionary.entities) {
    if (entity.name == name) return &entity;
  }
  return nullptr;
}

// Calculated fields are found too, so callers test `computed` themselves to tell them from stored
// ones.
const dict::Field* fieldNamed(const dict::Entity& entity, std::string_view name) {
  for (const dict::Field& field : entity.fields) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

// The problems of one list whose entity exists.
void validateList(const dict::Entity& entity, const List& list, std::vector<Error>& problems) {
  auto problem = [&](std::string text) { problems.push_back(Error::New("report: " + text)); };
  const std::string& name = list.Name;
  // A failed check does not end the function, so one list can report several problems, in the
  // order of the checks.
  if (std::ranges::none_of(entity.search_keys,
                           [&](const dict::SearchKey& k) { return k.name == list.Key; })) {
    problem(fmt::format("{}: unknown search key \"{}\"", name, list.Key));
  }
  if (list.Columns.empty()) problem(fmt::format("{}: no columns", name));
  for (const std::string& column : list.Columns) {
    const dict::Field* field = fieldNamed(entity, column);
    if (field != nullptr && !field->computed.empty()) {
      problem(
          fmt::format("{}: column \"{}\" is calculated, not a stored list field", name, column));
    } else if (field == nullptr) {
      problem(fmt::format("{}: column \"{}\" is not a field of {}", name, column, entity.name));
    }
  }
  // This also fires when the list has no columns at all, as a named group cannot be among them.
  if (!list.Group.empty() && std::ranges::find(list.Columns, list.Group) == list.Columns.end()) {
    problem(fmt::format("{}: group \"{}\" is not one of its columns", name, list.Group));
  }
  std::set<std::string> params;
  for (const Param& param : list.Params) {
    // The insertion fails on a repeated name, which is how a duplicate is noticed. The field
    // checks below still run for that parameter.
    if (param.Name.empty() || !params.insert(param.Name).second) {
      problem(fmt::format("{}: parameter \"{}\" missing or declared twice", name, param.Name));
    }
    const dict::Field* field = fieldNamed(entity, param.Field);
    if (field != nullptr && !field->computed.empty()) {
      problem(fmt::format("{}: parameter {} needs a stored field", name, param.Name));
    } else if (field == nullptr) {
      // The field is settled before the operator, since the test of "prefix" reads the field's
      // type. A parameter on an unknown field thus gets no second message about its operator.
      problem(fmt::format("{}: parameter {} field \"{}\" is not a field", name, param.Name,
                          param.Field));
    } else if (!knownOp(param.Op) || (param.Op == "prefix" && field->type != value::Text)) {
      problem(fmt::format("{}: parameter {} operator \"{}\" (=, prefix on text, >=, <=)", name,
                          param.Name, param.Op));
    }
  }
  for (const Fixed& fixed : list.Fixed) {
    const dict::Field* field = fieldNamed(entity, fixed.Field);
    if (field != nullptr && !field->computed.empty()) {
      problem(fmt::format("{}: fixed condition needs a stored field", name));
    } else if (field == nullptr || !knownOp(fixed.Op)) {
      // The value is parsed only once the field and operator are known, because parsing needs the
      // field's type. For a date field "2024-13-01" gets as far as the parse and is reported
      // there.
      problem(
          fmt::format("{}: fixed condition on \"{}\" with \"{}\"", name, fixed.Field, fixed.Op));
    } else if (!value::Parse(field->type, fixed.Value)) {
      problem(fmt::format("{}: fixed {} value \"{}\" is not a valid {}", name, fixed.Field,
                          fixed.Value, field->type.String()));
    }
  }
}

// `each` must write exactly one JSON value per item to the same writer; an empty vector gives [].
template <class T, class Each>
void writeArray(json::Writer& out, const std::vector<T>& items, const Each& each) {
  out.BeginArray();
  for (const T& item : items) each(item);
  out.EndArray();
}

}  // namespace

std::vector<Error> Validate(const dict::Dictionary& dictionary, const std::vector<List>& lists) {
  std::vector<Error> problems;
  std::set<std::string> names;
  for (const List& list : lists) {
    // A list with a missing or repeated name is still checked further, so its other problems show
    // in the same pass.
    if (list.Name.empty() || !names.insert(list.Name).second) {
      problems.push_back(
          Error::New(fmt::format("report: name \"{}\" missing or declared twice", list.Name)));
    }
    const dict::Entity* entity = entityNamed(dictionary, list.Entity);
    if (entity == nullptr) {
      problems.push_back(
          Error::New(fmt::format("report: {}: unknown entity \"{}\"", list.Name, list.Entity)));
      // Key, columns and conditions can only be judged against an entity, so the rest of this list
      // is skipped.
      continue;
    }
    validateList(*entity, list, problems);
  }
  return problems;
}

tessaly::Result<Result> Run(const Context& ctx, const engine::Engine& engine,
                            const auth::Principal& principal, const List& list,
                            const std::map<std::string, std::string>& arguments) {
  // The right to report is settled before any argument is parsed or any record read.
  TY_ASSIGN_OR_RETURN(bool may_report,
                      engine.Allowed(ctx, principal, auth::ActionReport, {.entity = list.Entity}));
  if (!may_report) {
    return std::unexpected(Errorf("{}: report on {}", engine::ErrDenied, list.Entity));
  }
  // A failed lookup gives a default field instead of an error here; unknown names are reported by
  // Validate.
  auto field = [&](std::string_view name) {
    return engine.Field(list.Entity, name).value_or(dict::Field{});
  };
  std::vector<store::Condition> conditions;
  for (const Fixed& fixed : list.Fixed) {
    // Unlike a bad argument below, a bad fixed value returns the parser's own error, as it comes
    // from the declaration and not from the request.
    TY_ASSIGN_OR_RETURN(value::Value v, value::Parse(field(fixed.Field).type, fixed.Value));
    conditions.push_back({.Field = fixed.Field, .Op = fixed.Op, .Value = std::move(v)});
  }
  for (const Param& param : list.Params) {
    auto argument = arguments.find(param.Name);
    // An argument sent empty counts as not sent, so a blank input leaves its filter out.
    if (argument == arguments.end() || argument->second.empty()) continue;
    dict::Field declared = field(param.Field);
    // Decimals are parsed with the field's own scale: at scale 2, "15" is read as 15.00 and
    // "1.234" is refused.
    auto v = declared.type == value::Decimal ? value::ParseDecimal(argument->second, declared.scale)
                                             : value::Parse(declared.type, argument->second);
    if (!v) {
      return std::unexpected(Errorf("{}: {} is not a valid {}", engine::ErrInput, param.Label,
                                    declared.type.String()));
    }
    conditions.push_back({.Field = param.Field, .Op = param.Op, .Value = std::move(*v)});
  }
  store::Select select{
      .Entity = list.Entity, .Fields = list.Columns, .Key = list.Key, .MaxExamined = MaxRows};
  if (!conditions.empty()) select.Where = store::Filter{.All = true, .Conditions = conditions};
  // Too many rows end in an error, not in a shortened list: 200000 rows pass and 200001 fail.
  TY_ASSIGN_OR_RETURN(std::vector<record::Record> records,
                      engine.Collect(ctx, principal, select, MaxRows));

  Result result{.Title = list.Title};
  for (const std::string& column : list.Columns) {
    // View rights are asked once per column, not per row. The group is set only past this check,
    // so it cannot name a column the principal may not view.
    TY_ASSIGN_OR_RETURN(bool viewable, engine.Allowed(ctx, principal, auth::ActionView,
                                                      {.entity = list.Entity, .field = column}));
    if (!viewable) continue;
    dict::Field declared = field(column);
    result.Columns.push_back(
        {.Name = column, .Label = declared.label, .Type = declared.type.String()});
    if (column == list.Group) result.Group = list.Group;
  }
  result.Rows.reserve(records.size());
  for (record::Record& record : records) {
    std::vector<std::optional<std::string>> row;
    row.reserve(result.Columns.size());
    // Cells follow result.Columns, so position i in a row belongs to column i, and a hidden column
    // leaves no gap.
    for (const Column& column : result.Columns) {
      std::optional<std::string> text;
      if (record.Values) {
        auto v = record.Values->find(column.Name);
        if (v != record.Values->end() && !v->second.IsNull()) text = v->second.String();
      }
      row.push_back(std::move(text));
    }
    result.Rows.push_back(std::move(row));
    // Drops each record once its texts are taken, so that a large list is not held twice in full.
    record = {};
  }
  return result;
}

// Columns are written even when empty, but group, params and fixed are left out when they are
// empty.
Status List::WriteJSON(json::Writer& out) const {
  out.BeginObject().Key("name").String(Name).Key("title").String(Title);
  out.Key("entity").String(Entity).Key("key").String(Key).Key("columns");
  writeArray(out, Columns, [&](const std::string& c) { out.String(c); });
  if (!Group.empty()) out.Key("group").String(Group);
  if (!Params.empty()) {
    out.Key("params");
    writeArray(out, Params, [&](const Param& p) {
      out.BeginObject().Key("name").String(p.Name).Key("label").String(p.Label);
      out.Key("field").String(p.Field).Key("op").String(p.Op).EndObject();
    });
  }
  if (!Fixed.empty()) {
    out.Key("fixed");
    // The type needs its namespace here because inside List the plain name Fixed means the data
    // member.
    writeArray(out, Fixed, [&](const report::Fixed& f) {
      out.BeginObject().Key("field").String(f.Field).Key("op").String(f.Op);
      out.Key("value").String(f.Value).EndObject();
    });
  }
  out.EndObject();
  return {};
}

Status Result::WriteJSON(json::Writer& out) const {
  out.BeginObject().Key("title").String(Title).Key("columns");
  // With no viewable column this writes null, while rows still holds one empty array per record.
  if (Columns.empty()) {
    out.Null();
  } else {
    writeArray(out, Columns, [&](const Column& c) {
      out.BeginObject().Key("name").String(c.Name).Key("label").String(c.Label);
      out.Key("type").String(c.Type).EndObject();
    });
  }
  if (!Group.empty()) out.Key("group").String(Group);
  out.Key("rows");
  writeArray(out, Rows, [&](const auto& row) {
    writeArray(out, row, [&](const std::optional<std::string>& cell) {
      // A missing value becomes null, which keeps it apart from an empty text, written as "".
      if (cell) {
        out.String(*cell);
      } else {
        out.Null();
      }
    });
  });
  out.EndObject();
  return {};
}

}  // namespace tessaly::report
