// Helpers shared by the files of the package; internal to it.
#ifndef TESSALY_REPORT_DEFINITION_INTERNAL_H_
#define TESSALY_REPORT_DEFINITION_INTERNAL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/expression/program.h"
#include "tessaly/expression/value.h"
#include "tessaly/report/definition/definition.h"
#include "tessaly/report/definition/document.h"

namespace tessaly::report::definition {

// An upper-case letter and at most 63 upper-case letters, digits or "_":
// report, table, column and parameter names.
bool isIdentifier(std::string_view text);

// The cell of a value in a column, for records and summaries alike: a
// number at the column's scale (empty for zero with zero_blank, hours,
// minutes and seconds for a "duration"), a date checked and written back,
// anything else as its display text.
Result<Cell> formatted(const expression::Value& value, const Column& column);

// What the summary pass reads besides the tree.
struct SummaryInputs {
  const Definition& definition;
  // One per column; empty where the column has no average expression.
  const std::vector<std::optional<expression::Program>>& averages;
  bool summary_only;
  std::int64_t root_count;
  std::string today;
};

// Fills the summaries of `section` and its descendants; `last` is true for
// the root and for the final child of a section that was itself last.
Status summarize(Section& section, bool last, const SummaryInputs& inputs);

}  // namespace tessaly::report::definition

#endif  // TESSALY_REPORT_DEFINITION_INTERNAL_H_
