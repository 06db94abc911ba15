/*
 * Gives tests a reporting application whose answers they script, with the reports, rows, questions
 * and answers to feed it. Prepare, Materialize and Finished first put their call in a log guarded
 * by a mutex, then run the test's function, or return a fixed answer when none is set; Definitions
 * logs nothing. Report bodies are JSON text turned into bytes, and all but NameList's come from
 * one builder with a shared column list. Choose fits an answer to a question by comparing button
 * IDs.
 */
#include "tessaly/engine/enginetest/reports.h"

#include <utility>

namespace tessaly::engine::enginetest {

// Returns a copy made under the lock, so a test can walk the list while hooks go on logging.
std::vector<std::string> ScriptedReports::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

void ScriptedReports::Forget() {
  std::lock_guard lock(mu_);
  calls_.clear();
}

// Const because the hook overrides are const, which is why the log and its mutex are mutable. The
// lock is released on return, before a hook runs its script, so a script may call Log itself
// without deadlock.
void ScriptedReports::Log(std::string call) const {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(call));
}

// Reads `reports` without taking mu_, which guards the log alone; the scripts are read the same
// way. Set them before hooks run on other threads.
Result<std::vector<app::ReportDefinition>> ScriptedReports::Definitions(const Context&,
                                                                        const app::Session&) const {
  return reports;
}

Status ScriptedReports::Finished(const Context&, const app::Session&, work::Unit* unit,
                                 std::string_view, const app::Run& run, const app::Result& result,
                                 const app::ReportOutcome& outcome) const {
  // Logged before the script runs, so a call whose script fails still shows. Outcome "completed"
  // gives "Finished completed unit" inside a unit and "Finished completed" outside one.
  Log("Finished " + outcome + (unit != nullptr ? " unit" : ""));
  return finished ? finished(run, unit, result, outcome) : Status{};
}

Result<app::Result> ScriptedReports::Materialize(const Context&, const app::Session&,
                                                 store::Reader& reader, work::Unit* unit,
                                                 std::string_view, const app::Run& run) const {
  Log(std::string("Materialize") + (unit != nullptr ? " unit" : ""));
  if (materialize) return materialize(run, reader, unit);
  // Without a script the report has two rows, Ann as record 1 and Bob as record 2.
  return NameRows({"Ann", "Bob"});
}

Result<std::vector<work::Decision>> ScriptedReports::Prepare(const Context&, const app::Session&,
                                                             store::Reader&, std::string_view,
                                                             const app::Run& run) const {
  Log("Prepare");
  if (prepare) return prepare(run);
  // An empty list means the run has nothing to ask.
  return std::vector<work::Decision>{};
}

app::Result NameRows(std::vector<std::string> names) {
  app::Result rows{.Columns = {"NAME"}, .Types = {value::Text}};
  // Rows and Records grow together, so index i in one belongs to index i in the other. The ID is
  // the position counted from 1, as text: {"Ann", "Bob"} gets IDs "1" and "2".
  for (std::size_t i = 0; i < names.size(); ++i) {
    rows.Rows.push_back({*value::NewText(names[i])});
    rows.Records.push_back(
        {.Entity = "CUSTOMER", .ID = {*value::NewText(std::to_string(i + 1))}, .Version = 1});
  }
  return rows;
}

app::ReportDefinition NameList() {
  // The raw pieces are joined with nothing between them, so each must carry its own commas.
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

namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The one column every test report shows.
constexpr std::string_view kColumns = R"("columns":[{"id":"NO","title":"No","expression":"NAME"}],)"
                                      R"("layout":{"kind":"table","orientation":"portrait"})";

// Pastes its arguments in unescaped, so they must already be valid inside JSON strings. The id
// also serves as the body's title: PlainReport has Title "Plain" but a body titled "PLAIN".
std::vector<std::uint8_t> body(std::string_view id, std::string_view table,
                               std::string_view parameters) {
  std::string text = R"({"id":")" + std::string(id) + R"(","table":")" + std::string(table) +
                     R"(","title":")" + std::string(id) + R"(",)" + std::string(kColumns);
  // `parameters` is a run of comma-separated objects without the enclosing brackets; when it is
  // empty the key is left out altogether.
  if (!parameters.empty()) text += R"(,"parameters":[)" + std::string(parameters) + "]";
  return bytes(text + "}");
}

// DAY, LABEL and NOTE refer to KIND by name, so renaming KIND means changing all three. The help
// names "customer" and "city" must match the keys of Help in ParameterReport.
constexpr std::string_view kParameters =
    R"({"name":"FROM","title":"From","kind":"date","default":"2024-03-01"},)"
    R"({"name":"TO","title":"To","kind":"date","default":"2024-03-31"},)"
    R"({"name":"KIND","title":"Kind","kind":"choice","default":"","choices":[)"
    R"({"value":"","title":"Any"},{"value":"A","title":"Active"}]},)"
    R"({"name":"DAY","title":"Day","kind":"date","allow_empty":true,)"
    R"("default_by":{"name":"KIND","values":{"A":"month_start"}}},)"
    R"({"name":"LABEL","title":"Label","kind":"text","default":"ALL","allow_empty":true,)"
    R"("default_by":{"name":"KIND","values":{"A":"ACTIVE"}}},)"
    R"({"name":"NOTE","title":"Note","kind":"text","allow_empty":true,"hint":"A remark",)"
    R"("when":{"name":"KIND","equal":"A","default":"NOTED"}},)"
    R"({"name":"SECRET","title":"Secret","kind":"text","default":"x","hidden":true},)"
    R"({"name":"CUST","title":"Customer","kind":"text","allow_empty":true,"help":"customer"},)"
    R"({"name":"CITY","title":"City","kind":"text","allow_empty":true,"help":"city"})";

}  // namespace

app::ReportDefinition ParameterReport() {
  dict::Lookup customer{
      .entity = "CUSTOMER", .columns = {{.field = "CUSTNO", .key = "BYNO"}}, .returns = "CUSTNO"};
  // Unlike the customer lookup, this one sets `allow` and `distinct`; several customers can share
  // a city, while the other lookup returns the customer number.
  dict::Lookup city{.entity = "CUSTOMER",
                    .columns = {{.field = "CITY", .key = "BYCITY"}},
                    .returns = "CITY",
                    .allow = true,
                    .distinct = true};
  return {.ID = "PARAMS",
          .Title = "Parameters",
          .Entity = "ORDER",
          .Body = body("PARAMS", "ORDER", kParameters),
          .Help = {{"customer", customer}, {"city", city}}};
}

app::ReportDefinition PlainReport() {
  return {
      .ID = "PLAIN", .Title = "Plain", .Entity = "CUSTOMER", .Body = body("PLAIN", "CUSTOMER", "")};
}

app::ReportDefinition SourcedReport() {
  return {.ID = "SOURCED",
          .Title = "Sourced",
          .Entity = "CUSTOMER",
          .Body = body("SOURCED", "CUSTOMER", ""),
          .Source = app::ReportSource{.Entity = "CUSTOMER", .Key = "BYNO"}};
}

app::ReportDefinition WritingReport() {
  return {.ID = "WRITES",
          .Title = "Writes",
          .Entity = "CUSTOMER",
          .Writes = true,
          .Body = body("WRITES", "CUSTOMER", "")};
}

app::ReportDefinition FinishingReport(bool writes) {
  // The two variants have different IDs, so one test can declare both; the body must carry the
  // same ID as the definition.
  const std::string id = writes ? "FINISHW" : "FINISH";
  return {.ID = id,
          .Title = "Finish",
          .Entity = "CUSTOMER",
          .Writes = writes,
          .FinishWrites = true,
          .Body = body(id, "CUSTOMER", "")};
}

work::Decision DialogQuestion(std::string id) {
  work::Decision out{.ID = std::move(id), .Title = "Period", .Question = "Which period?"};
  // The answer comes from a dialog, so no buttons are set here, unlike in Question.
  out.Dialog = work::DialogRef{.Name = "period",
                               .GetList = std::vector<work::GET>{{"FROM", ""}, {"CUSTNO", ""}}};
  return out;
}

ScriptedReports::FinishedFunc WriteCustomerOnFinish(std::string number) {
  // The closure owns its copy of the number, so it may outlive this call.
  return [number = std::move(number)](const app::Run&, work::Unit* unit, const app::Result&,
                                      const app::ReportOutcome& outcome) -> Status {
    // Other outcomes, and calls outside a unit, succeed without writing.
    if (unit == nullptr || outcome != "completed") return {};
    record::ValueMap values{{"CUSTNO", *value::NewText(number)},
                            {"NAME", *value::NewText(outcome)}};
    // The script signature passes no context, hence the background one. A failed insert becomes
    // the hook's own error.
    TY_TRY(unit->W().Insert(Context::Background(), "CUSTOMER", values));
    return {};
  };
}

// Default and Cancel hold button IDs, not labels, and must name entries of Buttons.
work::Decision Question(std::string id) {
  return {.ID = std::move(id),
          .Title = "Question",
          .Question = "Go on?",
          .Buttons = {{.ID = "ok", .Label = "OK"}, {.ID = "cancel", .Label = "Cancel"}},
          .Default = "ok",
          .Cancel = "cancel"};
}

work::Answer Choose(const work::Decision& question, std::string button, std::string scope) {
  // Initializers run in order, so Cancelled compares `button` before Button moves it away. For
  // Question("Q"), "cancel" gives Cancelled true and "ok" gives false.
  return {.Scope = std::move(scope),
          .DecisionID = question.ID,
          .Cancelled = button == question.Cancel,
          .Button = std::move(button),
          .Facts = question.Facts};
}

}  // namespace tessaly::engine::enginetest
