// Running catalogue reports over hand-written rows in tests, the way the
// product's reporting behaviour will: the parameters resolved for a business
// day, the variant they select laid over the report, and every row holding
// the resolved parameters and each legacy field of the report's table (or
// dataset) beside the values the test writes into it.
#ifndef QUILLSTONE_REPORT_TESTING_H_
#define QUILLSTONE_REPORT_TESTING_H_

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/report/catalogue.h"
#include "quillstone/schema/catalog.h"
#include "tessaly/base/context.h"
#include "tessaly/expression/value.h"
#include "tessaly/report/definition/parameters.h"

namespace quillstone::report {

namespace expression = tessaly::expression;

using Values = std::map<std::string, expression::Value>;
using Input = std::map<std::string, std::string>;

// The business day of every run here, so that "today" is the same for all.
inline constexpr std::string_view kToday = "2024-03-15";

inline expression::Value text(std::string value) { return expression::Text(std::move(value)); }
inline expression::Value number(std::string_view value) {
  return expression::Numeric(value).value();
}
inline expression::Value date(std::string value) { return expression::Date(std::move(value)); }
inline expression::Value flag(bool value) { return expression::Boolean(value); }

// The catalogue's definition with this ID, children included.
inline const definition::Definition& catalogueReport(std::string_view id) {
  static const std::vector<definition::Definition> reports = Definitions().value();
  std::function<const definition::Definition*(const std::vector<definition::Definition>&)> find =
      [&](const std::vector<definition::Definition>& list) -> const definition::Definition* {
    for (const definition::Definition& report : list) {
      if (report.ID == id) return &report;
      if (const definition::Definition* child = find(report.Children)) return child;
    }
    return nullptr;
  };
  const definition::Definition* found = find(reports);
  if (found == nullptr) std::abort();
  return *found;
}

// The kind name of the run options for a value kind.
inline std::string kindName(expression::Kind kind) {
  switch (kind) {
    case expression::Kind::kNumber:
      return "number";
    case expression::Kind::kDate:
      return "date";
    case expression::Kind::kBool:
      return "bool";
    default:
      return "text";
  }
}

// A legacy field's empty value as a fresh record holds it, and its kind.
inline std::pair<expression::Value, std::string> blankField(const schema::Field& field) {
  if (field.Type == "N") return {expression::Integer(0), "number"};
  if (field.Type == "D") return {expression::Value(), "date"};
  if (field.Type == "L") return {expression::Boolean(false), "bool"};
  return {expression::Text(""), "text"};
}

// Runs report `id` with the entered parameters `input` over `rows`; row n
// (from 1) becomes record n.
inline tessaly::Result<definition::Document> runReport(std::string_view id, const Input& input,
                                                       const std::vector<Values>& rows) {
  const definition::Definition& report = catalogueReport(id);
  TY_ASSIGN_OR_RETURN(const definition::ResolvedParameters resolved,
                      definition::ResolveParametersDay(report, input, kToday));
  const definition::Definition selected = report::SelectVariant(resolved.Display, report);
  TY_ASSIGN_OR_RETURN(const definition::Compiled compiled, report::Compile(selected));

  definition::Options options{.AsOf = std::string(kToday), .ParameterValues = resolved.Display};
  Values blank = resolved.Values;
  for (const definition::Parameter& parameter : selected.Parameters) {
    const std::string& kind = parameter.Kind;
    options.Types["P." + parameter.Name] = kind == "boolean"  ? "bool"
                                           : kind == "choice" ? "text"
                                                              : kind;
  }
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::Load());
  const schema::Table* table =
      catalog.Table(selected.Dataset.empty() ? selected.Table : selected.Dataset);
  if (table == nullptr) std::abort();
  for (const schema::Field& field : table->Fields) {
    auto [value, kind] = blankField(field);
    blank.try_emplace(field.Name, std::move(value));
    options.Types.try_emplace(field.Name, std::move(kind));
  }
  for (const Values& row : rows) {
    for (const auto& [name, value] : row) {
      if (value.Kind() != expression::Kind::kNull)
        options.Types.try_emplace(name, kindName(value.Kind()));
    }
  }
  for (const std::string& field : compiled.Fields()) options.Types.try_emplace(field, "text");

  std::size_t next = 0;
  definition::RowSource source = [&]() -> tessaly::Result<std::optional<definition::Row>> {
    if (next == rows.size()) return std::nullopt;
    Values values = rows[next];
    for (const auto& [name, value] : blank) values.try_emplace(name, value);
    for (const auto& [name, kind] : options.Types) values.try_emplace(name);
    ++next;
    return definition::Row{.ID = static_cast<std::int64_t>(next),
                           .Sequence = static_cast<std::int64_t>(next),
                           .Values = std::move(values)};
  };
  return compiled.Run(tessaly::Context::Background(), source, options);
}

// The index of column `id` of the document's definition.
inline std::size_t columnIndex(const definition::Document& document, std::string_view id) {
  const auto& columns = document.Definition.Columns;
  for (std::size_t at = 0; at < columns.size(); ++at) {
    if (columns[at].ID == id) return at;
  }
  std::abort();
}

// The texts of column `id` over the document's records, in output order.
inline std::vector<std::string> columnTexts(const definition::Document& document,
                                            std::string_view id) {
  const std::size_t at = columnIndex(document, id);
  std::vector<std::string> texts;
  std::function<void(const definition::Section&)> walk = [&](const definition::Section& section) {
    for (const definition::Record& record : section.Records) texts.push_back(record.Cells[at].Text);
    for (const definition::Section& child : section.Children) walk(child);
  };
  walk(document.Root);
  return texts;
}

// One run of a report and the records it must keep, in output order.
struct RecordsCase {
  std::string name;
  std::string report;
  Input input;
  std::vector<std::int64_t> records;
};

// Runs each case over `rows` and compares the records kept.
inline void expectRecords(const std::vector<Values>& rows, const std::vector<RecordsCase>& cases) {
  for (const RecordsCase& c : cases) {
    auto document = runReport(c.report, c.input, rows);
    ASSERT_TRUE(document) << c.name << ": " << document.error().message();
    EXPECT_THAT(document->SourceIDs, ::testing::ElementsAreArray(c.records)) << c.name;
  }
}

}  // namespace quillstone::report

#endif  // QUILLSTONE_REPORT_TESTING_H_
