#include "tessaly/engine/report_testing.h"

#include "tessaly/store/capabilities.h"

namespace tessaly::engine::enginetest {

std::vector<std::string> ScriptedReports::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

void ScriptedReports::Forget() {
  std::lock_guard lock(mu_);
  calls_.clear();
}

void ScriptedReports::Log(std::string call) const {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(call));
}

Result<std::vector<app::ReportDefinition>> ScriptedReports::Definitions(const Context&,
                                                                        const app::Session&) const {
  return reports;
}

Status ScriptedReports::Finished(const Context&, const app::Session&, work::Unit* unit,
                                 std::string_view, const app::Run& run, const app::Result& result,
                                 const app::ReportOutcome& outcome) const {
  Log("Finished " + outcome + (unit != nullptr ? " unit" : ""));
  return finished ? finished(run, unit, result, outcome) : Status{};
}

Result<app::Result> ScriptedReports::Materialize(const Context&, const app::Session&,
                                                 store::Reader& reader, work::Unit* unit,
                                                 std::string_view, const app::Run& run) const {
  Log(std::string("Materialize") + (unit != nullptr ? " unit" : ""));
  if (materialize) return materialize(run, reader, unit);
  return NameRows({"Ann", "Bob"});
}

Result<std::vector<work::Decision>> ScriptedReports::Prepare(const Context&, const app::Session&,
                                                             store::Reader&, std::string_view,
                                                             const app::Run& run) const {
  Log("Prepare");
  if (prepare) return prepare(run);
  return std::vector<work::Decision>{};
}

app::Result NameRows(std::vector<std::string> names) {
  app::Result rows{.Columns = {"NAME"}, .Types = {value::Text}};
  for (std::size_t i = 0; i < names.size(); ++i) {
    rows.Rows.push_back({*value::NewText(names[i])});
    rows.Records.push_back(
        {.Entity = "CUSTOMER", .ID = {*value::NewText(std::to_string(i + 1))}, .Version = 1});
  }
  return rows;
}

app::ReportDefinition NameList() {
  constexpr std::string_view body =
      R"({"id":"LIST","table":"CUSTOMER","title":"Names","columns":[{"id":"NAME",)"
      R"("title":"Name","expression":"NAME"}],"layout":{"kind":"table",)"
      R"("orientation":"portrait"},"parameters":[{"name":"CITY","title":"City",)"
      R"("kind":"text","allow_empty":true}]})";
  return {.ID = "LIST",
          .Title = "Names",
          .Entity = "CUSTOMER",
          .Body = std::vector<std::uint8_t>(body.begin(), body.end())};
}

work::Decision Question(std::string id) {
  return {.ID = std::move(id),
          .Title = "Question",
          .Question = "Go on?",
          .Buttons = {{.ID = "ok", .Label = "OK"}, {.ID = "cancel", .Label = "Cancel"}},
          .Default = "ok",
          .Cancel = "cancel"};
}

work::Answer Choose(const work::Decision& question, std::string button, std::string scope) {
  return {.Scope = std::move(scope),
          .DecisionID = question.ID,
          .Cancelled = button == question.Cancel,
          .Button = std::move(button),
          .Facts = question.Facts};
}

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
  ASSERT_TRUE(effects.ClaimOperation(ctx_, key, fingerprint));
  ASSERT_TRUE(effects.CompleteOperation(ctx_, key, bytes));
  ASSERT_TRUE((*tx)->Commit());
}

std::vector<std::string> ReportTest::Calls() {
  std::vector<std::string> calls = hooks_->Calls();
  hooks_->Forget();
  return calls;
}

}  // namespace tessaly::engine::enginetest
