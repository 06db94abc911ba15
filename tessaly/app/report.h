// The records that travel through the application's reporting hooks: the
// declaration of a report, one run of it and the rows it materialises.
//
// Plain values: a copy shares nothing that can change with its source.
#ifndef TESSALY_APP_REPORT_H_
#define TESSALY_APP_REPORT_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/dict/dict.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"
#include "tessaly/value/kind.h"
#include "tessaly/value/value.h"
#include "tessaly/work/decision.h"
#include "tessaly/work/request.h"

namespace tessaly::app {

// Marks a report as the document of its entity's current record: the field
// of the report's prompt to preset, and the value to preset in it.
struct CurrentDocument {
  std::string Field{};
  std::string Selection{};
};

// A menu group a report is listed under.
struct ReportGroup {
  std::string ID{};
  std::string Title{};
  std::string Prompt{};
  std::string Default{};
};

// Ties a field of the report's source to a parameter of its prompt.
struct ReportBinding {
  std::string Field{};
  std::string Parameter{};
  store::Op Op{};
  bool SkipEmpty = false;
};

// The rows a report reads when the application does not materialise it.
struct ReportSource {
  std::string Entity{};
  std::string Key{};
  std::optional<store::Filter> Where{};
  std::vector<ReportBinding> Bindings{};
  std::string While{};
  store::DeletedScope Deleted = store::DeletedScope::ActiveOnly;
};

// One declared report.
struct ReportDefinition {
  std::optional<CurrentDocument> Current{};
  std::vector<ReportGroup> Menu{};
  std::string ID{};
  std::string Title{};
  std::string Entity{};
  // The run writes, inside one durable unit of work.
  bool Writes = false;
  // The run materialises first and writes in a separate finishing phase.
  bool FinishWrites = false;
  // The application materialises and renders the report itself.
  bool Document = false;
  // The report definition's JSON text.
  std::vector<std::uint8_t> Body{};
  std::optional<ReportSource> Source{};
  // Lookup lists by name, for the prompt's parameters.
  std::map<std::string, dict::Lookup> Help{};
};

// A record a report runs on or a row came from.
struct ReportRecord {
  std::string Entity{};
  record::ID ID{};
  std::int64_t Version = 0;
};

// What the reporting hooks receive for one run.
struct Run {
  ReportDefinition Definition{};
  std::optional<ReportRecord> Current{};
  work::OperationID Op{};
  std::map<std::string, std::string> Params{};
  std::vector<work::Answer> Answers{};
  // The run's actual date (a date value).
  value::Value ActualDate{};
};

// The rows a report materialises.
struct Result {
  std::vector<std::string> Columns{};
  std::vector<std::vector<value::Value>> Rows{};
  // One per column, when given.
  std::vector<value::Kind> Types{};
  // One per row, when given: the record the row came from.
  std::vector<ReportRecord> Records{};
};

// How a run ended, as Finished is told: "completed" for a run that ended
// normally, else "failed" or "cancelled".
using ReportOutcome = std::string;

// Tells whoever waits for a report run how far a long part of it has come,
// as a sentence the user reads ("Reading ORDERS: 40,000 records"). Said
// into a context of WithReportProgress, it goes to the function given
// there; into any other, nowhere. Any thread of the run may say it.
void ReportProgress(const Context& ctx, std::string_view said);

// The context of a run whose progress goes to `tell`, which must bear being
// called from the run's threads at once.
Context WithReportProgress(const Context& ctx, std::function<void(std::string_view)> tell);

}  // namespace tessaly::app

#endif  // TESSALY_APP_REPORT_H_
