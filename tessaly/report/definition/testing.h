// Small definitions and values for the package's tests.
#ifndef TESSALY_REPORT_DEFINITION_TESTING_H_
#define TESSALY_REPORT_DEFINITION_TESTING_H_

#include <string_view>
#include <utility>
#include <vector>

#include "tessaly/expression/value.h"
#include "tessaly/report/definition/definition.h"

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

// The exact number a text writes.
inline expression::Value num(std::string_view text) { return expression::Numeric(text).value(); }

}  // namespace tessaly::report::definition

#endif  // TESSALY_REPORT_DEFINITION_TESTING_H_
