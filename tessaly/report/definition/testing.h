// Small definitions and values for the package's tests.
#ifndef TESSALY_REPORT_DEFINITION_TESTING_H_
#define TESSALY_REPORT_DEFINITION_TESTING_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessaly/expression/value.h"
#include "tessaly/report/definition/definition.h"
#include "tessaly/report/definition/document.h"

namespace tessaly::report::definition {

// A table report R of table T titled "Report" with these columns.
inline Definition tableReport(std::vector<Column> columns) {
  Definition definition;
  definition.ID = "R";
  definition.Table = "T";
  definition.Title = "Report";
  definition.Columns = std::move(columns);
  definition.Layout = {.Kind = "table", .Orientation = "portrait"};
  return definition;
}

// A record of cells with these texts.
inline Record textRecord(std::int64_t id, std::vector<std::string> texts) {
  Record record{.ID = id};
  for (auto& text : texts) record.Cells.push_back({.Text = std::move(text)});
  return record;
}

// The exact number a text writes.
inline expression::Value num(std::string_view text) { return expression::Numeric(text).value(); }

}  // namespace tessaly::report::definition

#endif  // TESSALY_REPORT_DEFINITION_TESTING_H_
