// Test helpers of report runs: a renderer that logs what it was handed,
// and a fixture with a report of CUSTOMER names on the in-memory store.
// For the engine's own tests only.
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
#include "tessaly/engine/enginetest/reports.h"
#include "tessaly/engine/report.h"
#include "tessaly/engine/report_internal.h"

namespace tessaly::engine::enginetest {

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
