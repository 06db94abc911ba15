// The summary pass that ends every run: totals and averages per section,
// whether their rows are shown, and the summary footer lines.
#include <utility>

#include "tessaly/report/definition/internal.h"

namespace tessaly::report::definition {

namespace {

// Columns that have a total even if no number was read. An empty Aggregate or "none" does not
// qualify by itself.
bool aggregated(const Column& column) {
  return column.NumericSummary || column.Aggregate == "sum" || column.Aggregate == "both" ||
         column.Aggregate == "average";
}

bool shownTotal(const Column& column) {
  return column.Aggregate.empty() || column.Aggregate == "sum" || column.Aggregate == "both";
}

// An average expression shows an average whatever Aggregate says, even "sum".
bool shownAverage(const Column& column, bool has_expression) {
  return column.Aggregate == "average" || column.Aggregate == "both" || has_expression;
}

// Whether a section's summary rows are hidden: by default a group of one
// record, or a final group holding every record while the grand total is
// printed, shows no subtotal.
bool suppressed(const Section& section, bool last, const SummaryInputs& inputs) {
  const Definition& definition = inputs.definition;
  const bool gross = definition.GrossTotal.value_or(true);
  if (section.Level == 0) return !gross;
  // Tested before TotalAnyhow, so an explicit false wins; an explicit true acts like no setting.
  if (definition.GroupTotals && !*definition.GroupTotals) return true;
  if (definition.TotalAnyhow || inputs.summary_only) return false;
  const std::int64_t count = section.Summary.Count;
  // Of two groups with 1 and 2 records, only the second shows a subtotal. A single group holding
  // both of 2 records hides its own, as the grand total would repeat it.
  return count < 2 || (last && count == inputs.root_count && gross);
}

Status fillCells(Section& section, const SummaryInputs& inputs) {
  const std::vector<Column>& columns = inputs.definition.Columns;
  Summary& summary = section.Summary;
  SectionState& state = section.state;
  summary.Total.assign(columns.size(), Cell{});
  summary.Average.assign(columns.size(), Cell{});
  // Completes the totals of all columns before any cell is filled, since an average expression may
  // read a later column. A sum already gathered is kept.
  for (const Column& column : columns) {
    if (column.NumericSummary) state.numeric.insert(column.ID);
    if (aggregated(column)) state.totals.try_emplace(column.ID, 0);
  }
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Column& column = columns[i];
    // The label replaces both total and average, and shows the total row even when the column is
    // hidden.
    if (!column.TotalLabel.empty()) {
      summary.Total[i] = Cell{column.TotalLabel, false};
      summary.HasTotal = true;
      continue;
    }
    if (!state.numeric.contains(column.ID)) continue;
    const mpq_class& sum = state.totals[column.ID];
    if (shownTotal(column)) {
      TY_ASSIGN_OR_RETURN(summary.Total[i], formatted(expression::Rational(sum), column));
      // A hidden column gets its cell but does not make the row show.
      summary.HasTotal = summary.HasTotal || !column.Hidden;
    }
    const std::optional<expression::Program>& expression = inputs.averages[i];
    if (!shownAverage(column, expression.has_value())) continue;
    // Divides by all records, with or without a number, so 10 and a text average 5. An empty
    // section gives 0 instead of dividing by zero.
    expression::Value average = summary.Count == 0
                                    ? expression::Integer(0)
                                    : expression::Rational(sum / mpq_class(summary.Count));
    if (expression) {
      expression::Context context;
      context.totals = state.totals;
      context.count = summary.Count;
      context.today = inputs.today;
      TY_ASSIGN_OR_RETURN(average, expression->Evaluate(context));
    }
    TY_ASSIGN_OR_RETURN(summary.Average[i], formatted(average, column));
    summary.HasAverage = summary.HasAverage || !column.Hidden;
  }
  return {};
}

Status addSummaryFooters(Section& section, const SummaryInputs& inputs) {
  if (section.state.summary_footers == nullptr) return {};
  expression::Context& context = section.state.context;
  context.totals = section.state.totals;
  context.count = section.Summary.Count;
  context.today = inputs.today;
  for (const expression::Program& footer : *section.state.summary_footers) {
    TY_ASSIGN_OR_RETURN(const expression::Value line, footer.Evaluate(context));
    if (std::string text = line.String(); !text.empty()) section.Footer.push_back(std::move(text));
  }
  return {};
}

}  // namespace

// Suppression clears only the two flags: computed cells stay, and the summary footers are still
// added.
Status summarize(Section& section, bool last, const SummaryInputs& inputs) {
  TY_TRY(fillCells(section, inputs));
  if (suppressed(section, last, inputs)) {
    section.Summary.HasTotal = false;
    section.Summary.HasAverage = false;
  }
  TY_TRY(addSummaryFooters(section, inputs));
  // The finished section keeps its context alone.
  SectionState& state = section.state;
  // The totals may go only now, because the footers above read them.
  state.summary_footers = nullptr;
  state.context.totals.reset();
  state.totals.clear();
  state.numeric.clear();
  for (std::size_t i = 0; i < section.Children.size(); ++i) {
    // A child counts as last only if it is the final child of a section that is itself last.
    TY_TRY(summarize(section.Children[i], last && i + 1 == section.Children.size(), inputs));
  }
  return {};
}

}  // namespace tessaly::report::definition
