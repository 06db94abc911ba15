// First, before the harness's own header: its unqualified Result would
// otherwise find the list reports' Result struct of tessaly::report, which
// the application headers bring in.
#include "tessaly/report/definition/parameters.h"
// clang-format off
#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <utility>

#include "quillstone/legacy/register.h"
#include "quillstone/tessalyqs/application/modules.h"
#include "quillstone/tessalyqs/application/workspace_definition.h"
#include "quillstone/tessalyqs/reporttest/reporttest.h"
#include "tessaly/app/application.h"
#include "tessaly/engine/report.h"
// clang-format on

namespace quillstone::tessalyqs::reporttest {

namespace {

namespace app = tessaly::app;
namespace store = tessaly::store;
namespace value = tessaly::value;
using tessaly::Errorf;
using tessaly::Result;
using tessaly::Status;
using tessaly::report::definition::Section;

// Opens a private copy of the legacy workspace through the DBF driver, runs report plans on it and
// links the records of a document back to the rows they came from. Open builds the reports, the
// database and the tables in that order, and Run, the write methods and Raw then work on that one
// copied folder. Writes go through written, which gives them one transaction each. Run
// materializes rows, renders the document and lets collect flatten its sections into the list that
// Cell and Numbers read.
const tessaly::Context& background() {
  static const tessaly::Context ctx = tessaly::Context::Background();
  return ctx;
}

// Walks the sections depth first, a section's own records before its children. `groups` is one
// stack shared by the whole recursion: a title is pushed on entry and popped on exit, so siblings
// don't inherit each other's titles, and a section at level 0 adds none. The Shown entries point
// into `section` and `result`, so both must outlive them; the entries in a copied Report still
// point into the original.
void collect(const Section& section, std::vector<std::string>& groups, const app::Result& result,
             std::vector<Shown>& out) {
  if (section.Level > 0) groups.push_back(section.Title);
  for (const auto& record : section.Records) {
    Shown shown{.Record = &record, .Groups = groups};
    // Record IDs count from 1, so ID 3 belongs to Rows[2]. An ID of 0 would wrap to a huge index,
    // hence the separate test for `ID >= 1`. A record without a matching row is still listed, with
    // a null Row and an empty Source.
    const auto at = static_cast<std::size_t>(record.ID - 1);
    if (record.ID >= 1 && at < result.Rows.size()) {
      shown.Row = &result.Rows[at];
      if (at < result.Records.size()) shown.Source = result.Records[at];
    }
    out.push_back(std::move(shown));
  }
  for (const Section& child : section.Children) collect(child, groups, result, out);
  if (section.Level > 0) groups.pop_back();
}

// Runs `fn` in a write transaction of its own and commits it.
Status written(store::DB& db, const std::function<Status(store::Tx&)>& fn) {
  TY_ASSIGN_OR_RETURN(std::unique_ptr<store::Tx> tx,
                      db.Begin(background(), store::TxMode::Write, {.Actor = "reporttest"}));
  // The status of the rollback is dropped so that the caller gets the failure of `fn` itself.
  if (Status done = fn(*tx); !done) {
    (void)tx->Rollback();
    return done;
  }
  return tx->Commit();
}

}  // namespace

// The column's position in Result.Columns indexes the row, so a row must be as wide as that list.
// A shown record without a source row gives the null text too. That value is static because the
// method returns a reference.
const value::Value& Report::Cell(const Shown& shown, std::string_view column) const {
  static const value::Value kNone = value::Null(value::Text);
  const auto found = std::ranges::find(Result.Columns, column);
  if (found == Result.Columns.end() || shown.Row == nullptr) return kNone;
  return (*shown.Row)[static_cast<std::size_t>(found - Result.Columns.begin())];
}

// Gives one entry for each shown record, so positions match Records; a record with no identity, or
// whose first key part is null or not an integer, counts as 0.
std::vector<std::int64_t> Report::Numbers() const {
  std::vector<std::int64_t> out;
  for (const Shown& shown : Records) {
    const bool keyed = !shown.Source.ID.empty() && !shown.Source.ID.front().IsNull();
    out.push_back(keyed ? shown.Source.ID.front().Integer().value_or(0) : 0);
  }
  return out;
}

// Summary totals are matched to columns by position: the id of the definition's second column
// reads Total[1]. An unknown id gives the empty text as well.
std::string Report::Total(std::string_view id) const {
  const auto& columns = Document.Definition.Columns;
  const auto found = std::ranges::find(columns, id, &tessaly::report::definition::Column::ID);
  const auto at = static_cast<std::size_t>(found - columns.begin());
  const auto& summary = Document.Root.Summary;
  if (found == columns.end() || !summary.HasTotal || at >= summary.Total.size()) return "";
  return summary.Total[at].Text;
}

Result<std::unique_ptr<Workspace>> Workspace::Open(const Options& options) {
  // The constructor is private, so std::make_unique can't reach it. Each early return below
  // destroys the half-built workspace, which is why the destructor tests db_.
  std::unique_ptr<Workspace> ws(new Workspace());
  const std::string& folder = ws->folder_.path();
  if (folder.empty()) return std::unexpected(Errorf("reporttest: no temporary folder"));
  std::error_code copied;
  std::filesystem::copy(QS_WORKSPACE, folder, std::filesystem::copy_options::recursive, copied);
  if (copied) return std::unexpected(Errorf("reporttest: copy workspace: {}", copied.message()));
  if (options.Prepare) TY_TRY(options.Prepare(folder));

  legacy::Register();
  TY_ASSIGN_OR_RETURN(ws->reports_, NewReports(options.Currency, options.Inventory));
  if (options.Contracts) TY_TRY(ws->reports_->enableContracts());

  TY_ASSIGN_OR_RETURN(tessaly::Definition definition,
                      DefinitionForModules({.Currency = "$"}, options.Contracts));
  auto custom = std::dynamic_pointer_cast<app::Custom>(definition.App);
  if (custom == nullptr) return std::unexpected(Errorf("reporttest: no Custom application"));
  // `custom` shares its object with definition.App, so the hook has to be set before the
  // definition is moved away below. The application and Run then use the same reports object.
  custom->Hooks.Reporting = ws->reports_;
  TY_ASSIGN_OR_RETURN(WorkspaceDefinition bound,
                      zareridDefinitionFor(std::move(definition), folder, options.Contracts));

  std::vector<store::Statement> statements = ws->reports_->Statements();
  // The performance reports read the user's profile.
  statements.push_back({.Name = "qs.order.profile_owner", .Results = {{.Type = value::Integer}}});
  // The reports' statements win over the workspace's of the same name: with A and B from the
  // reports and B and C from the definition, the list becomes A, B, C, with the reports' B.
  std::set<std::string> declared;
  for (const store::Statement& s : statements) declared.insert(s.Name);
  for (const store::Statement& s : bound.Definition.Statements) {
    if (declared.insert(s.Name).second) statements.push_back(s);
  }
  const auto application = std::dynamic_pointer_cast<app::Custom>(bound.Definition.App);
  // The keys open as the program opens them, with the application's
  // normalizers.
  const std::unique_ptr<store::Driver> driver =
      bound.Driver.WithKeyNormalizers(application->RegisteredNormalizers);
  TY_ASSIGN_OR_RETURN(
      ws->db_, driver->Open(background(), {{"access", "exclusive-workspace"}, {"dir", folder}},
                            application->Definition, statements));
  TY_TRY(ws->db_->Migrator().Apply(background(), {}));
  // The tables get a plain pointer to the database, which db_ alone owns.
  ws->tables_ = store::NewTables(ws->db_.get(), [] { return store::Stamp{.Actor = "reporttest"}; });
  return ws;
}

// The tables go before the database they point to is closed, so a test must let go of any copy of
// Tables() before the workspace ends. folder_ is declared first and is therefore destroyed last,
// after the close.
Workspace::~Workspace() {
  tables_.reset();
  if (db_) (void)db_->Close();
}

Result<Report> Workspace::Run(std::string_view id, std::map<std::string, std::string> params,
                              std::string_view day, std::string_view user,
                              const std::optional<app::ReportRecord>& current) const {
  const auto& plans = reports_->plans();
  const auto plan = std::ranges::find(
      plans, id, [](const adoptionReport& p) -> std::string_view { return p.definition.ID; });
  if (plan == plans.end()) return std::unexpected(Errorf("reporttest: no report {}", id));
  TY_ASSIGN_OR_RETURN(const value::Value date, value::ParseDate(day));
  TY_ASSIGN_OR_RETURN(const auto definition, reportDefinition(plan->definition.Body));
  TY_ASSIGN_OR_RETURN(const auto resolved,
                      tessaly::report::definition::ResolveParametersDay(definition, params, day));

  // The one parsed date goes into the session, the run and the report context, so rows and
  // document are made for the same day.
  app::Session session{.Tables = tables_, .Principal = {.user_id = std::string(user)}};
  session.BusinessDate = date;
  const app::Run run{.Definition = plan->definition,
                     .Current = current,
                     .Params = resolved.Display,
                     .ActualDate = date};
  Report out{.Params = resolved.Display};
  // The rows are stored in `out` before the document is made because collect takes pointers into
  // out.Result and out.Document; replacing either afterwards would leave Records dangling.
  TY_ASSIGN_OR_RETURN(out.Result,
                      reports_->Materialize(background(), session, *tables_, nullptr, id, run));
  // A business document renders its own pages from the rows.
  if (plan->definition.Document) return out;
  tessaly::engine::ReportContext context;
  context.BusinessDate = date;
  context.ActualDate = date;
  TY_ASSIGN_OR_RETURN(out.Document,
                      tessaly::engine::ReportDocument(background(), plan->definition, out.Result,
                                                      resolved.Display, context));
  std::vector<std::string> groups;
  collect(out.Document.Root, groups, out.Result, out.Records);
  return out;
}

Result<std::int64_t> Workspace::Insert(std::string_view entity,
                                       const tessaly::record::ValueMap& values) {
  std::int64_t number = 0;
  TY_TRY(written(*db_, [&](store::Tx& tx) -> Status {
    TY_ASSIGN_OR_RETURN(const tessaly::record::ID id, tx.Insert(background(), entity, values));
    // An identity whose first part isn't an integer fails inside the transaction, so the insert is
    // rolled back too.
    TY_ASSIGN_OR_RETURN(number, id.front().Integer());
    return {};
  }));
  return number;
}

Status Workspace::Update(std::string_view entity, std::int64_t id,
                         const tessaly::record::ValueMap& values) {
  return written(*db_, [&](store::Tx& tx) -> Status {
    const tessaly::record::ID key{value::NewInteger(id)};
    // The record is read in the same transaction to get the version that the update must name; if
    // the read fails, nothing is written.
    TY_ASSIGN_OR_RETURN(const tessaly::record::Record record, tx.Get(background(), entity, key));
    return tx.Update(background(), entity, key, record.Version, values);
  });
}

Status Workspace::Write(const std::function<Status(store::Tx&)>& fn) { return written(*db_, fn); }

Status Workspace::SoftDelete(std::string_view entity, std::int64_t id) {
  return written(*db_, [&](store::Tx& tx) -> Status {
    const tessaly::record::ID key{value::NewInteger(id)};
    TY_ASSIGN_OR_RETURN(const tessaly::record::Record record, tx.Get(background(), entity, key));
    return tx.SoftDelete(background(), entity, key, record.Version);
  });
}

// Reads the copied file directly, not through db_: "ORDERS" opens ORDERS.DBF in the workspace
// folder.
Result<std::vector<dbf::Row>> Workspace::Raw(std::string_view table) const {
  TY_ASSIGN_OR_RETURN(dbf::Reader reader,
                      dbf::Reader::Open(folder_.File(std::string(table) + ".DBF"), "cp1252"));
  std::vector<dbf::Row> rows;
  for (;;) {
    Result<dbf::Row> row = reader.Next();
    // The end of the table arrives as an error, so it is tested before real failures, which
    // discard the rows read so far.
    if (!row && row.error().Is(dbf::ErrEnd)) break;
    if (!row) return std::unexpected(row.error());
    rows.push_back(std::move(*row));
  }
  TY_TRY(reader.Close());
  return rows;
}

// A field the row lacks and a field without a value both give the empty text, so a misspelled name
// looks like a blank field.
std::string Text(const dbf::Row& row, std::string_view field) {
  const auto found = row.Values.find(std::string(field));
  return found == row.Values.end() ? std::string() : found->second.value_or("");
}

// Only the exact text "true" counts; a blank or absent field is false.
bool Flag(const dbf::Row& row, std::string_view field) { return Text(row, field) == "true"; }

}  // namespace quillstone::tessalyqs::reporttest
