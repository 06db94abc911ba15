// The result of running a compiled report: a tree of sections holding
// formatted records, their totals and averages. Page planning, the HTML
// rendering and the CSV output read it.
//
// A finished Document is a plain value; it holds the cells' texts and little
// else, so that a large report stays small in memory.
#ifndef TESSALY_REPORT_DEFINITION_DOCUMENT_H_
#define TESSALY_REPORT_DEFINITION_DOCUMENT_H_

#include <gmpxx.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tessaly/expression/program.h"
#include "tessaly/report/definition/definition.h"

namespace tessaly::report::definition {

struct Cell {
  std::string Text{};
  // The value was a number.
  bool Numeric = false;
};

struct Record {
  // The ID of the row the record came from.
  std::int64_t ID = 0;
  // One per column of the definition, hidden ones included, in column order.
  std::vector<Cell> Cells{};
};

struct HeaderText {
  std::string Role{};
  std::string Text{};
};

struct Summary {
  // One cell per column; a cell that gets nothing is empty and not numeric.
  std::vector<Cell> Total{};
  std::vector<Cell> Average{};
  // Records of the section and all its descendants.
  std::int64_t Count = 0;
  // Whether the section's total row and average row are shown.
  bool HasTotal = false;
  bool HasAverage = false;
};

// What a run keeps in a section for its summary pass; once the pass is
// done only the context remains.
struct SectionState {
  // The values of the section's first record; the root has none.
  expression::Context context{};
  // The compiled summary footers of the section's group level.
  const std::vector<expression::Program>* summary_footers = nullptr;
  // Running totals by column id, and the ids that received a number.
  std::map<std::string, mpq_class> totals{};
  std::set<std::string> numeric{};
};

// One node of the tree: the root (level 0) stands for the whole report, each
// group level adds one level below it.
struct Section {
  std::vector<HeaderText> Header{};
  // The group's footer lines, then its non-empty summary footer lines.
  std::vector<std::string> Footer{};
  std::string Title{};
  int Level = 0;
  bool NewPage = false;
  std::vector<Section> Children{};
  // Held only by the innermost section of each record.
  std::vector<Record> Records{};
  definition::Summary Summary{};
  SectionState state{};
};

struct ParameterValue {
  std::string Title{};
  std::string Value{};
};

struct Document {
  // The definition run, with the run's label columns when it set them.
  definition::Definition Definition{};
  // The run's as-of date, YYYY-MM-DD, printed after "As of"; a caller that
  // shows dates in its reader's picture writes it so before rendering.
  std::string AsOf{};
  Section Root{};
  std::int64_t Count = 0;
  bool SummaryOnly = false;
  // The ID of every record kept, in output order.
  std::vector<std::int64_t> SourceIDs{};
  // The visible parameters, to print with the report.
  std::vector<ParameterValue> Parameters{};
};

}  // namespace tessaly::report::definition

#endif  // TESSALY_REPORT_DEFINITION_DOCUMENT_H_
