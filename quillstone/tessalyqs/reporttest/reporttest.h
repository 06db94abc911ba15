// The product's reports run on a copy of the legacy workspace as the
// engine runs them, for tests that check a report's document against what
// the raw tables say it must show.
//
// A Workspace copies the DBF driver's legacy workspace into a folder of its
// own and opens it through the driver with the workspace definition, the
// reports' statements and the report natives bound to the reports' own
// plans. One test thread at a time.
#ifndef QUILLSTONE_TESSALYQS_REPORTTEST_REPORTTEST_H_
#define QUILLSTONE_TESSALYQS_REPORTTEST_REPORTTEST_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/dbf/reader.h"
#include "quillstone/tessalyqs/reports/reports.h"
#include "tessaly/app/report.h"
#include "tessaly/base/error.h"
#include "tessaly/base/temp_dir.h"
#include "tessaly/record/record.h"
#include "tessaly/report/definition/document.h"
#include "tessaly/store/store.h"
#include "tessaly/store/tables.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs::reporttest {

// One record a report document shows, with what it was made from.
struct Shown {
  // The document's record: its cells, in the definition's column order.
  const tessaly::report::definition::Record* Record = nullptr;
  // The titles of the groups it is shown in, outermost first.
  std::vector<std::string> Groups{};
  // The stored record behind it.
  tessaly::app::ReportRecord Source{};
  // Its source row, in the result's columns.
  const std::vector<tessaly::value::Value>* Row = nullptr;
};

// What one run gave: the materialized rows, the document and the records
// it shows in output order; a business document, which renders its own
// pages, gives its rows alone.
struct Report {
  // The run's parameters as resolved for its day.
  std::map<std::string, std::string> Params{};
  tessaly::app::Result Result{};
  tessaly::report::definition::Document Document{};
  std::vector<Shown> Records{};

  // The cell of the source row of `shown` in the result's column `column`;
  // a null text for a column the result lacks.
  const tessaly::value::Value& Cell(const Shown& shown, std::string_view column) const;
  // The legacy record numbers of the records shown, in output order.
  std::vector<std::int64_t> Numbers() const;
  // The text of the document's grand total of the definition column `id`;
  // empty when it has none.
  std::string Total(std::string_view id) const;
};

struct Options {
  // The start-up currency of the reports: "" (meaning "$") or "£".
  std::string Currency{};
  bool Inventory = true;
  bool Contracts = true;
  // Run on the copy before the driver opens it, to rewrite its tables.
  std::function<tessaly::Status(const std::string& folder)> Prepare{};
};

class Workspace {
 public:
  static tessaly::Result<std::unique_ptr<Workspace>> Open(const Options& options = {});
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  const std::string& Folder() const { return folder_.path(); }
  const ReportsBehavior& Reports() const { return *reports_; }
  // The driver's tables, for tests that call the reports' steps directly.
  const std::shared_ptr<tessaly::store::Tables>& Tables() const { return tables_; }

  // Runs the report `id` as the engine does for the business date `day`
  // (YYYY-MM-DD), which is also the run's actual date: `params` resolved
  // against the definition's defaults for that day, Materialize in a read
  // snapshot of its own, then the report document. `user` is the
  // signed-in user's name; empty for none. `current` is the record open in
  // the form the report is run from, for the reports that print it.
  tessaly::Result<Report> Run(
      std::string_view id, std::map<std::string, std::string> params, std::string_view day,
      std::string_view user = "",
      const std::optional<tessaly::app::ReportRecord>& current = std::nullopt) const;

  // The driver's writes, each committed in a transaction of its own; an
  // insert gives the new record number.
  tessaly::Result<std::int64_t> Insert(std::string_view entity,
                                       const tessaly::record::ValueMap& values);
  tessaly::Status Update(std::string_view entity, std::int64_t id,
                         const tessaly::record::ValueMap& values);
  tessaly::Status SoftDelete(std::string_view entity, std::int64_t id);
  // Runs `fn` in one write transaction, committed when it succeeds and
  // rolled back when it fails.
  tessaly::Status Write(const std::function<tessaly::Status(tessaly::store::Tx&)>& fn);

  // Every record of the legacy table `table` (its base name, "ORDERS") as
  // the standalone DBF reader reads it in the workspace's Windows-1252,
  // deleted ones included, in record order.
  tessaly::Result<std::vector<dbf::Row>> Raw(std::string_view table) const;

 private:
  Workspace() = default;

  tessaly::TempDir folder_{"reporttest"};
  std::shared_ptr<ReportsBehavior> reports_{};
  std::unique_ptr<tessaly::store::DB> db_{};
  std::shared_ptr<tessaly::store::Tables> tables_{};
};

// The value of a raw field: its text, or empty when none.
std::string Text(const dbf::Row& row, std::string_view field);
// Whether a raw logical field is true.
bool Flag(const dbf::Row& row, std::string_view field);

}  // namespace quillstone::tessalyqs::reporttest

#endif  // QUILLSTONE_TESSALYQS_REPORTTEST_REPORTTEST_H_
