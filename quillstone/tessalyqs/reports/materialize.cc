#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillstone/store/register_report.h"
#include "quillstone/tessalyqs/reference/reference_files.h"
#include "quillstone/tessalyqs/reports/document_print.h"
#include "quillstone/tessalyqs/reports/reports.h"
#include "tessaly/app/defaults.h"
#include "tessaly/engine/errors.h"
#include "tessaly/report/definition/parameters.h"
#include "tessaly/store/tables.h"

namespace quillstone::tessalyqs {

namespace {

using tessaly::Errorf;
using tessaly::Status;
namespace app = tessaly::app;
namespace value = tessaly::value;

// The rows' closing error, unless an earlier one ends the collection.
Status closed(tessaly::store::Rows& rows, Status status) {
  Status closing = rows.Close();
  if (!status) return status;
  return closing;
}

// The statement and arguments that give a listing's rows: for a listing
// of a span of work dates whose From and To resolve to dates, the rows of
// that span alone; else every row.
tessaly::Result<std::pair<std::string_view, std::vector<value::Value>>> listingSource(
    const adoptionReport& plan, const app::Session& session, const app::Run& run) {
  const std::pair<std::string_view, std::vector<value::Value>> every{plan.statement.Name, {}};
  if (plan.definition.ID == "ORDERS_END_OF_DAY") {
    auto candidates = registerSource(plan, session, run);
    return candidates ? std::move(*candidates) : every;
  }
  if (plan.window.Name.empty()) return every;
  // Parameters that do not resolve are the report's own to refuse.
  const tessaly::Result<tessaly::report::definition::Definition> report =
      reportDefinition(run.Definition.Body);
  if (!report) return every;
  const std::string actual = run.ActualDate.IsNull() ? std::string() : run.ActualDate.String();
  const tessaly::Result<tessaly::report::definition::ResolvedParameters> resolved =
      tessaly::report::definition::ResolveParametersDay(
          *report, run.Params, session.BusinessDate.String(),
          actual.empty() ? std::nullopt : std::optional<std::string_view>(actual));
  if (!resolved) return every;
  std::vector<value::Value> span;
  for (const char* name : {"FROM", "TO"}) {
    const auto found = resolved->Display.find(name);
    if (found == resolved->Display.end() || !value::ParseDate(found->second)) return every;
    TY_ASSIGN_OR_RETURN(value::Value day, value::NewText(found->second));
    span.push_back(std::move(day));
  }
  return std::pair{std::string_view(plan.window.Name), std::move(span)};
}

}  // namespace

ReportsBehavior::ReportsBehavior() : defaults_(app::defaultApplicationSlots("").Reporting) {}

tessaly::Result<std::vector<tessaly::work::Decision>> ReportsBehavior::Prepare(
    const tessaly::Context& ctx, const app::Session& session, tessaly::store::Reader& reader,
    std::string_view report, const app::Run& run) const {
  if (oneOf(report, {"ORDERS_DOCUMENT", "CONTRACT_DOCUMENT_CURRENT"})) {
    return documentQuestions(ctx, session, reader, plans_, report, run);
  }
  return defaults_->Prepare(ctx, session, reader, report, run);
}

tessaly::Result<app::Result> ReportsBehavior::Materialize(
    const tessaly::Context& ctx, const app::Session& session, tessaly::store::Reader& reader,
    tessaly::work::Unit* unit, std::string_view report, const app::Run& run) const {
  const auto plan = std::ranges::find(
      plans_, report, [](const adoptionReport& p) -> std::string_view { return p.definition.ID; });
  if (plan == plans_.end()) return std::unexpected(tessaly::Error(tessaly::store::ErrNotFound));
  app::Result out;
  for (const schema::Field& field : plan->fields) {
    out.Columns.push_back(field.Name);
    out.Types.push_back(conversion::legacyKind(field));
  }
  Status status;
  if (unit != nullptr) {
    status = collect(ctx, reader, *plan, session, run, out);
  } else if (session.Tables != nullptr) {
    status = session.Tables->Snapshot(
        ctx, [&](const tessaly::Context& inner, tessaly::store::Reader& snapshot) {
          return collect(inner, snapshot, *plan, session, run, out);
        });
  } else {
    status = std::unexpected(Errorf("report application tables are unavailable"));
  }
  if (!status) return std::unexpected(status.error());
  return out;
}

Status ReportsBehavior::collect(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                const adoptionReport& plan, const app::Session& session,
                                const app::Run& run, app::Result& out) const {
  const std::string& id = plan.definition.ID;
  if (id == "CUSTOMER_LABELS") {
    const auto match = run.Params.find("MATCH");
    if (match != run.Params.end() && match->second == "Y") {
      return matchedLabels(ctx, reader, plan, out, run, session.BusinessDate);
    }
  }
  if (plan.scope == "costing") return costSheets(ctx, reader, session, run, plan, out);
  if (plan.definition.Document) return plan.documents(ctx, reader, out, session, run);
  if (!plan.scope.empty()) return plan.receipt(ctx, reader, run.Current, out);

  std::map<std::string, int> slots;
  if (plan.slots) {
    TY_ASSIGN_OR_RETURN(slots, orderReportSlots(ctx, reader));
  }
  TY_ASSIGN_OR_RETURN(const auto source, listingSource(plan, session, run));
  TY_ASSIGN_OR_RETURN(std::unique_ptr<tessaly::store::Rows> rows,
                      reader.Query(ctx, source.first, source.second));
  const bool customers = plan.dataset == "CUSTOMER";
  // What each column does to its cell, found once rather than by its name
  // in every row.
  enum class step : std::uint8_t { keep, slot, company };
  struct columnStep {
    step what = step::keep;
    bool defaulted = false;  // a null cell takes the field's default
  };
  std::vector<columnStep> steps;
  steps.reserve(plan.fields.size());
  for (const schema::Field& field : plan.fields) {
    steps.push_back({.what = field.Name == "R.SLOT"      ? step::slot
                             : field.Name == "R.COMPANY" ? step::company
                                                         : step::keep,
                     .defaulted = field.Type == "C" || field.Type == "N"});
  }
  constexpr std::size_t kKeptCompanies = 32;
  std::vector<std::pair<std::string, value::Value>> companies;
  auto shape = [&](std::vector<value::Value> source) -> Status {
    if (out.Rows.size() >= static_cast<std::size_t>(kReportRowLimit)) {
      return std::unexpected(Errorf("report exceeds {} source rows", kReportRowLimit));
    }
    if (source.size() != plan.fields.size() + 2) {
      return std::unexpected(Errorf("invalid report source projection"));
    }
    TY_ASSIGN_OR_RETURN(const std::int64_t version, source[1].Integer());
    // Room for the one column a report's own step may add (the
    // receivables' rate), so that adding it moves no row.
    std::vector<value::Value> row;
    row.reserve(plan.fields.size() + 1);
    row.assign(std::make_move_iterator(source.begin() + 2), std::make_move_iterator(source.end()));
    for (std::size_t i = 0; i < plan.fields.size(); ++i) {
      value::Value& cell = row[i];
      if (steps[i].what == step::slot) {
        const auto slot = slots.find(cell.String());
        cell = value::NewInteger(slot == slots.end() ? 0 : slot->second);
      } else if (steps[i].what == step::company) {
        // A workspace has a handful of companies: each one's code is made
        // once and shared by its rows (of the first few dozen seen).
        std::string id = cell.String();
        const auto known =
            std::ranges::find(companies, id, &std::pair<std::string, value::Value>::first);
        if (known != companies.end()) {
          cell = known->second;
        } else {
          TY_ASSIGN_OR_RETURN(cell, value::NewText(store::reportCompanyCode(id)));
          if (companies.size() < kKeptCompanies) companies.emplace_back(std::move(id), cell);
        }
      }
      if (cell.IsNull() && steps[i].defaulted) {
        TY_ASSIGN_OR_RETURN(cell, sourceDefaultValue(plan.fields[i]));
      }
    }
    if (customers) {
      TY_TRY(customerColumns(plan.fields, row, customerWidths_, session.BusinessDate));
    }
    out.Rows.push_back(std::move(row));
    out.Records.push_back(
        {.Entity = plan.dataset, .ID = {std::move(source[0])}, .Version = version});
    return {};
  };
  Status status;
  while (status && rows->Next()) status = shape(rows->Values());
  if (status) status = rows->Err();
  TY_TRY(closed(*rows, std::move(status)));

  if (oneOf(id, {"ORDERS_LABELS", "ORDERS_HISTORY", "ORDERS_RECEIVABLES"})) {
    return orderRecipients(ctx, reader, session, run, out);
  }
  if (id == "ORDERS_END_OF_DAY") return registerMarks(ctx, reader, plan, session, run, out);
  if (id == "ORDERS_SALES_ANALYSIS") {
    const auto costing = run.Params.find("COSTING");
    if (costing != run.Params.end() && costing->second == "N") return {};
    return salesCosts(ctx, reader, out);
  }
  if (oneOf(id, {"ORDERS_PERFORMANCE_ZIP", "ORDERS_PERFORMANCE_SOURCE_LIFE",
                 "ORDERS_PERFORMANCE_SOURCE_STANDARD"})) {
    return performance(ctx, reader, id, out, session);
  }
  if (oneOf(id,
            {"ORDERS_AGENT_COMMISSION", "ORDERS_SOURCE_COMMISSION", "ORDERS_TECH_COMPENSATION"})) {
    return commissionHeaders(ctx, reader, id, out);
  }
  return {};
}

}  // namespace quillstone::tessalyqs
