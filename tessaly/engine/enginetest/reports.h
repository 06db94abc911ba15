// Reporting hooks for tests: hooks whose Prepare, Materialize and Finished
// run functions a test gives and log their calls, with rows, a report of
// CUSTOMER names, reports with prompted parameters and questions to go with
// them. Shared by the tests of the engine and of the packages that serve
// reports.
#ifndef TESSALY_ENGINE_ENGINETEST_REPORTS_H_
#define TESSALY_ENGINE_ENGINETEST_REPORTS_H_

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/app/hooks.h"
#include "tessaly/app/report.h"
#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/store/store.h"
#include "tessaly/work/decision.h"
#include "tessaly/work/unit.h"

namespace tessaly::engine::enginetest {

// Reporting hooks that declare `reports` and log each call as
// "Prepare", "Materialize" (with " unit" inside a unit) and "Finished
// <outcome>" (the same), in the order made. Safe for concurrent use.
class ScriptedReports : public app::Reporting {
 public:
  using PrepareFunc = std::function<Result<std::vector<work::Decision>>(const app::Run&)>;
  using MaterializeFunc =
      std::function<Result<app::Result>(const app::Run&, store::Reader&, work::Unit*)>;
  using FinishedFunc = std::function<Status(const app::Run&, work::Unit*, const app::Result&,
                                            const app::ReportOutcome&)>;

  std::vector<app::ReportDefinition> reports{};
  PrepareFunc prepare{};
  MaterializeFunc materialize{};
  FinishedFunc finished{};

  std::vector<std::string> Calls() const;
  void Forget();
  // Adds a call of someone else's to the log.
  void Log(std::string call) const;

  Result<std::vector<app::ReportDefinition>> Definitions(
      const Context& ctx, const app::Session& session) const override;
  Status Finished(const Context& ctx, const app::Session& session, work::Unit* unit,
                  std::string_view report, const app::Run& run, const app::Result& result,
                  const app::ReportOutcome& outcome) const override;
  Result<app::Result> Materialize(const Context& ctx, const app::Session& session,
                                  store::Reader& reader, work::Unit* unit, std::string_view report,
                                  const app::Run& run) const override;
  Result<std::vector<work::Decision>> Prepare(const Context& ctx, const app::Session& session,
                                              store::Reader& reader, std::string_view report,
                                              const app::Run& run) const override;

 private:
  mutable std::mutex mu_;
  mutable std::vector<std::string> calls_;  // guarded by mu_
};

// Rows of one text column NAME, with the record of each (CUSTOMER by
// number 1, 2, ...).
app::Result NameRows(std::vector<std::string> names);

// The report LIST of CUSTOMER names with one optional text parameter CITY.
app::ReportDefinition NameList();

// PARAMS of ORDER: dates FROM and TO; a choice KIND ("" or "A") that
// makes DAY default to "month_start", makes NOTE available with its
// default "NOTED" and, through default_by, LABEL default to "ACTIVE"; a
// hidden SECRET "x"; CUST with the strict Help of customers by number and
// CITY with the distinct Help of customer cities.
app::ReportDefinition ParameterReport();
// PLAIN of CUSTOMER, without parameters.
app::ReportDefinition PlainReport();
// SOURCED of CUSTOMER, read from its declared source in number order.
app::ReportDefinition SourcedReport();

// WRITES of CUSTOMER, run as one durable unit, and FINISH of CUSTOMER,
// which finishes in a unit of its own after its rows were rendered (or
// FINISHW, which materializes inside a unit too).
app::ReportDefinition WritingReport();
app::ReportDefinition FinishingReport(bool writes = false);

// A question with the buttons "ok" and "cancel", the latter its cancel.
work::Decision Question(std::string id);
// A question that opens the GetBox "period" on FROM and CUSTNO, whose
// CUSTNO has the Help list of customers.
work::Decision DialogQuestion(std::string id);
// A Finished hook that, inside a unit and for "completed", inserts the
// CUSTOMER of number `number` named after the report's outcome.
ScriptedReports::FinishedFunc WriteCustomerOnFinish(std::string number);
// The answer to `question` choosing `button`.
work::Answer Choose(const work::Decision& question, std::string button, std::string scope = "");

}  // namespace tessaly::engine::enginetest

#endif  // TESSALY_ENGINE_ENGINETEST_REPORTS_H_
