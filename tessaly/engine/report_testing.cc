/*
 * Runs reports against an engine whose hooks and renderer write into one shared log, so that a
 * test can compare the order of their calls. The constructor sets up rights, hooks, session and
 * renderer, and Run passes them to the engine. Stored and Store go round the engine, straight to
 * the database, to read or plant the completion of an operation.
 */
#include "tessaly/engine/report_testing.h"

#include "tessaly/store/capabilities.h"

namespace tessaly::engine::enginetest {

ReportTest::ReportTest() {
  builder_.authorizer = AllowAll();
  builder_.options.push_back(WithReporting(hooks_));
  hooks_->reports = {NameList()};
  session_ = {.ID = "s1",
              .Principal = User("ann"),
              .BusinessDate = *value::NewDate(2024, 3, 5),
              .Company = "ACME"};
  renderer_ = [this](const Context&, const app::ReportDefinition&, const app::Result& rows,
                     const ReportRenderContext&) -> Status {
    std::string line = "render";
    for (const auto& row : rows.Rows) line += " " + row[0].String();
    // Logged before the error check, so a render that is told to fail still shows in Calls.
    hooks_->Log(line);
    if (render_error_) return std::unexpected(*render_error_);
    return {};
  };
}

ReportRequest ReportTest::Request(std::string id) const {
  return {.Op = {.ID = std::move(id)},
          .ID = "LIST",
          .Params = {{"CITY", ""}},
          .ActualDate = *value::NewDate(2024, 3, 5)};
}

std::pair<ReportExecution, std::string> ReportTest::Run(const ReportRequest& request,
                                                        const app::Session* session) {
  ReportExecution out;
  Status ran =
      engine().RunReport(ctx_, session != nullptr ? *session : session_, request, renderer_, out);
  // The execution is returned after a failure too, beside the error text.
  return {std::move(out), ran ? "" : ran.error().message()};
}

std::string ReportTest::Stored(const store::OperationKey& key) const {
  auto tx = bed_.db->Begin(ctx_, store::TxMode::ReadSnapshot, {.Actor = key.Principal});
  if (!tx) return tx.error().message();
  auto bytes = dynamic_cast<store::EffectsTx&>(**tx).ReadOperation(ctx_, key);
  (void)(*tx)->Rollback();
  return bytes ? *bytes : bytes.error().message();
}

void ReportTest::Store(const store::OperationKey& key, std::string_view fingerprint,
                       std::string_view bytes) {
  auto tx = bed_.db->Begin(ctx_, store::TxMode::Write, {.Actor = key.Principal});
  ASSERT_TRUE(tx) << tx.error().message();
  auto& effects = dynamic_cast<store::EffectsTx&>(**tx);
  // A failed ASSERT leaves this function and not the calling test, which goes on without the
  // stored completion.
  ASSERT_TRUE(effects.ClaimOperation(ctx_, key, fingerprint));
  ASSERT_TRUE(effects.CompleteOperation(ctx_, key, bytes));
  ASSERT_TRUE((*tx)->Commit());
}

std::vector<std::string> ReportTest::Calls() {
  // Copied before Forget, so two calls in a row return separate stretches of the log.
  std::vector<std::string> calls = hooks_->Calls();
  hooks_->Forget();
  return calls;
}

}  // namespace tessaly::engine::enginetest
