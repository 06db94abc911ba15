// Test helpers of report runs: reporting hooks whose Prepare, Materialize
// and Finished run functions a test gives and log their calls, a renderer
// that logs what it was handed, and a fixture with a report of CUSTOMER
// names on the in-memory store. For the engine's own tests only.
#ifndef TESSALY_ENGINE_REPORT_TESTING_H_
#define TESSALY_ENGINE_REPORT_TESTING_H_

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessaly/app/report_json.h"
#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/engine/report.h"
#include "tessaly/engine/report_internal.h"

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

// A question with the buttons "ok" and "cancel", the latter its cancel.
work::Decision Question(std::string id);
// The answer to `question` choosing `button`.
work::Answer Choose(const work::Decision& question, std::string button, std::string scope = "");

// A fixture with ScriptedReports on the in-memory store: the report
// NameList materializing NameRows({"Ann", "Bob"}), the session s1 of ann
// on 2024-03-05 in company ACME, and a renderer that logs the names it was
// handed ("render Ann Bob") and fails with `render_error_` when set.
class ReportTest : public EngineTest {
 protected:
  ReportTest();

  // A request of NameList under the operation identifier `id`.
  ReportRequest Request(std::string id = "op-1") const;
  // RunReport's execution and its error text (empty for success).
  std::pair<ReportExecution, std::string> Run(const ReportRequest& request,
                                              const app::Session* session = nullptr);
  // The stored bytes of an operation, or the store's error text.
  std::string Stored(const store::OperationKey& key) const;
  // Stores `bytes` as the completion of `key`, claimed with `fingerprint`.
  void Store(const store::OperationKey& key, std::string_view fingerprint, std::string_view bytes);
  // Calls of the hooks and the renderer, in order, then forgets them.
  std::vector<std::string> Calls();

  ReportRenderer renderer_;
  std::optional<Error> render_error_;
  std::shared_ptr<ScriptedReports> hooks_ = std::make_shared<ScriptedReports>();
  app::Session session_;
};

}  // namespace tessaly::engine::enginetest

#endif  // TESSALY_ENGINE_REPORT_TESTING_H_
