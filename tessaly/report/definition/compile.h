// Compiling a report definition and running it over rows.
//
// Compile checks a Definition and parses every expression in it once; the
// Compiled result is immutable and may be run by several tasks at once. A
// run reads every row first, then sorts the records it kept, builds the
// tree of sections in sort order and finishes with the summaries; it keeps
// all its state to itself.
#ifndef TESSALY_REPORT_DEFINITION_COMPILE_H_
#define TESSALY_REPORT_DEFINITION_COMPILE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/expression/program.h"
#include "tessaly/report/definition/definition.h"
#include "tessaly/report/definition/document.h"
#include "tessaly/report/definition/filter.h"

namespace tessaly::report::definition {

// One input row.
struct Row {
  // Identifies the row's source record to the caller.
  std::int64_t ID = 0;
  // The row's position in the input: the last tie-break of the sort.
  std::int64_t Sequence = 0;
  // By upper-case field name.
  std::map<std::string, expression::Value> Values{};
};

// Gives the next row, or nothing at the end of the input.
using RowSource = std::function<Result<std::optional<Row>>()>;

// Gives again the row a RowSource gave at a position, counted from 0.
using RowAt = std::function<Result<Row>(std::size_t)>;

// The caller's settings of one run.
struct Options {
  // YYYY-MM-DD: every evaluation's today.
  std::string AsOf{};
  // The fields the rows carry; every field the report reads must be here.
  FieldKinds Types{};
  definition::Filter Filter{};
  // Keep no detail records.
  bool SummaryOnly = false;
  // 0 keeps the layout's; else 1 or 3, for a "labels" layout only.
  int LabelColumns = 0;
  // The text to list for each parameter.
  std::map<std::string, std::string> ParameterValues{};
};

class Compiled {
 public:
  const definition::Definition& Definition() const { return definition_; }

  // The names of every field the report's expressions read, "P." names
  // included, sorted by byte value.
  std::vector<std::string> Fields() const;

  // Whether the definition's condition holds for these values (true when
  // it has none); null counts as false.
  Result<bool> Matches(const std::map<std::string, expression::Value>& values,
                       std::string_view today) const;

  // Runs the report over the rows `next` gives. Cancellation is honoured
  // before each row is read and before each record is placed.
  Result<Document> Run(const Context& ctx, const RowSource& next, const Options& options) const;
  // The same document; of a report of groups, each row of `next` is read
  // again through `at` as its record is placed rather than held prepared
  // whole from the first read to the last, so that a large report holds
  // at once no more of its rows than what orders them. A row's failing
  // column is then met only when its record is placed, in the report's
  // order, and not at all for a row that de-duplication drops.
  Result<Document> Run(const Context& ctx, const RowSource& next, const RowAt& at,
                       const Options& options) const;

  // The IDs of the rows `next` gives that a run with `options` reads on
  // from, in order: those that pass the filter and the condition tested
  // while reading (before_distinct when there is de-duplication, else the
  // condition), and of a de-duplicated report without original groups
  // only the first of each distinct value in the report's order. A run
  // over those rows alone makes the same document, and so does a run over
  // the rows Kept keeps of rows kept before and rows that follow them.
  Result<std::vector<std::int64_t>> Kept(const Context& ctx, const RowSource& next,
                                         const Options& options) const;

  // The names of the fields Kept reads with `options`: those of the
  // filter and of the condition it tests, and of the de-duplication and
  // the order when it keeps the first of each value, "P." names included,
  // sorted by byte value. Rows given to Kept need carry no others.
  std::vector<std::string> KeptFields(const Options& options) const;

 private:
  friend Result<Compiled> Compile(const definition::Definition& definition);
  friend class Runner;

  // The condition tested while reading: before_distinct when there is
  // de-duplication, else the condition itself.
  const std::optional<expression::Program>& early() const {
    return distinct_ ? before_distinct_ : condition_;
  }

  definition::Definition definition_;
  std::vector<expression::Program> columns_;
  std::vector<std::optional<expression::Program>> averages_;
  std::vector<expression::Program> order_;
  std::vector<expression::Program> input_order_;
  std::vector<expression::Program> groups_;
  // Per group level, one program per line.
  std::vector<std::vector<expression::Program>> headers_;
  std::vector<std::vector<expression::Program>> footers_;
  std::vector<std::vector<expression::Program>> summary_footers_;
  std::optional<expression::Program> condition_;
  std::optional<expression::Program> distinct_;
  std::optional<expression::Program> before_distinct_;
  std::set<std::string> fields_;
};

// Checks the definition and parses its expressions; the first problem found
// is the error. Variants and children are not looked at.
Result<Compiled> Compile(const Definition& definition);

}  // namespace tessaly::report::definition

#endif  // TESSALY_REPORT_DEFINITION_COMPILE_H_
