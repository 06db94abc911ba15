#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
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
#include "tessaly/engine/report.h"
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

// The last day of a span that runs on past To: the furthest a date goes.
constexpr std::string_view kLastDay = "9999-12-31";

// The rows of order labels read between two lettings go of the rows of
// recipients listed already.
constexpr std::size_t kLabelBatch = 16384;

// The date field whose span a run of the listing `plan` selects, by its
// resolved parameters: the register lists, which have a window on receipt
// dates, choose by their mode between entry and receipt dates; any other
// listing has one.
std::string_view spanField(const adoptionReport& plan,
                           const std::map<std::string, std::string>& params) {
  if (plan.windowOf("RECE_DATE") != nullptr) {
    const auto mode = params.find("MODE");
    return mode != params.end() && mode->second == "T" ? "RECE_DATE" : "LAST_DATE";
  }
  return plan.windows.front().field;
}

// Whether the span a run of the listing selects runs on past To: the life
// cycle's always, and the performance reports' that count the jobs ahead.
bool openEnded(std::string_view id, const std::map<std::string, std::string>& params) {
  if (id == "ORDERS_PERFORMANCE_SOURCE_LIFE") return true;
  if (!oneOf(id, {"ORDERS_PERFORMANCE_AGENT", "ORDERS_PERFORMANCE_SOURCE_STANDARD",
                  "ORDERS_PERFORMANCE_OFFICE", "ORDERS_PERFORMANCE_ZIP"})) {
    return false;
  }
  const auto future = params.find("FUTURE");
  return future != params.end() && future->second == "Y";
}

// The lowest and highest text of the range of `within` that the resolved
// parameters bound; none for a range open below (an empty lowest text).
// Whether the range's rows cost less read through the order that begins
// with its field than the span's rows do, the source tells by counting the
// keys of both.
std::optional<std::pair<std::string, std::string>> boundedRange(
    const adoptionReport::window::keyRange& within,
    const tessaly::report::definition::ResolvedParameters& resolved) {
  const auto text = [&](const std::string& name) -> std::optional<std::string> {
    const auto found = resolved.Values.find("P." + name);
    if (found == resolved.Values.end() ||
        found->second.Kind() != tessaly::expression::Kind::kText) {
      return std::nullopt;
    }
    return found->second.String();
  };
  const std::optional<std::string> low = text(within.from), high = text(within.to);
  if (!low || !high || low->empty()) return std::nullopt;
  return std::pair{*low, *high};
}

// The statement and arguments that give a listing's rows: for a listing
// of a span of dates whose From and To resolve to dates, the rows of that
// span alone, and of those, when the parameters bound a range of a field
// that an order begins with, the rows within the range (read through the
// order whose keys count fewer); else every row.
tessaly::Result<std::pair<std::string_view, std::vector<value::Value>>> listingSource(
    const adoptionReport& plan, const app::Session& session, const app::Run& run) {
  const std::pair<std::string_view, std::vector<value::Value>> every{plan.statement.Name, {}};
  if (plan.definition.ID == "ORDERS_END_OF_DAY") {
    auto candidates = registerSource(plan, session, run);
    return candidates ? std::move(*candidates) : every;
  }
  if (plan.windows.empty()) return every;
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
  const adoptionReport::window* window = plan.windowOf(spanField(plan, resolved->Display));
  if (window == nullptr) return every;
  std::vector<value::Value> span;
  for (const char* name : {"FROM", "TO"}) {
    const auto found = resolved->Display.find(name);
    if (found == resolved->Display.end() || !value::ParseDate(found->second)) return every;
    const bool last = span.size() == 1 && openEnded(plan.definition.ID, resolved->Display);
    TY_ASSIGN_OR_RETURN(value::Value day, value::NewText(last ? kLastDay : found->second));
    span.push_back(std::move(day));
  }
  if (window->within) {
    if (const auto range = boundedRange(*window->within, *resolved)) {
      for (const std::string& bound : {range->first, range->second}) {
        TY_ASSIGN_OR_RETURN(value::Value text, value::NewText(bound));
        span.push_back(std::move(text));
      }
      return std::pair{std::string_view(window->within->statement.Name), std::move(span)};
    }
  }
  return std::pair{std::string_view(window->statement.Name), std::move(span)};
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
  // The labels list each recipient once: the rows of recipients listed
  // already are let go a batch at a time as the rows are read, so that a
  // large span's rows are never all held. What a run keeps of rows kept
  // before and the rows that follow them is what it keeps of all of them.
  std::optional<OrderRecipients> labels;
  std::size_t filled = 0;
  const auto keepLabels = [&]() -> Status {
    if (!labels) {
      TY_ASSIGN_OR_RETURN(labels, OrderRecipients::Read(ctx, reader, session, run, out));
    }
    TY_TRY(labels->Fill(out, filled));
    TY_TRY(keepShown(ctx, session, run, out));
    filled = out.Rows.size();
    return {};
  };
  const bool labelled = id == "ORDERS_LABELS";
  std::size_t taken = 0;
  auto shape = [&](std::vector<value::Value> source) -> Status {
    if (taken >= static_cast<std::size_t>(kReportRowLimit)) {
      return std::unexpected(reportTooBroad());
    }
    ++taken;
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
    if (labelled && out.Rows.size() - filled >= kLabelBatch) return keepLabels();
    return {};
  };
  Status status;
  while (status && rows->Next()) status = shape(rows->Values());
  if (status) status = rows->Err();
  TY_TRY(closed(*rows, std::move(status)));
  if (labelled) return keepLabels();
  TY_TRY(finish(ctx, reader, plan, session, run, out));
  return keepShown(ctx, session, run, out);
}

Status ReportsBehavior::finish(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                               const adoptionReport& plan, const app::Session& session,
                               const app::Run& run, app::Result& out) const {
  const std::string& id = plan.definition.ID;
  if (oneOf(id, {"ORDERS_HISTORY", "ORDERS_RECEIVABLES"})) {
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

Status keepShown(const tessaly::Context& ctx, const app::Session& session, const app::Run& run,
                 app::Result& out) {
  const tessaly::engine::ReportContext context{.BusinessDate = session.BusinessDate,
                                               .ActualDate = run.ActualDate,
                                               .TimeZone = session.TimeZone,
                                               .Company = session.Company};
  // Rows the report cannot read are its own to refuse when it renders
  // them: they are kept as they are.
  const auto kept = [&](const tessaly::Status& narrowed) -> tessaly::Status {
    if (narrowed || ctx.Err()) return {};
    return narrowed;
  };
  if (run.Definition.ID != "ORDERS_RECEIVABLES") {
    return kept(tessaly::engine::KeepReportRows(ctx, run.Definition, out, run.Params, context));
  }
  // An account's statement totals every order of the account: each order
  // of an account shown stays.
  const auto account = std::ranges::find(out.Columns, "R.ACCOUNT");
  if (account == out.Columns.end()) return {};
  const auto at = static_cast<std::size_t>(account - out.Columns.begin());
  const auto accountOf = [&](std::size_t row) {
    return at < out.Rows[row].size() ? out.Rows[row][at].String() : std::string();
  };
  return kept(tessaly::engine::KeepReportRows(
      ctx, run.Definition, out, run.Params, context, [&](const std::vector<bool>& shown) {
        std::vector<std::string> of(shown.size());
        std::set<std::string> accounts;
        for (std::size_t row = 0; row < shown.size(); ++row) {
          of[row] = accountOf(row);
          if (shown[row]) accounts.insert(of[row]);
        }
        std::vector<bool> theirs(shown.size());
        for (std::size_t row = 0; row < shown.size(); ++row) {
          theirs[row] = accounts.contains(of[row]);
        }
        return theirs;
      }));
}

}  // namespace quillstone::tessalyqs
