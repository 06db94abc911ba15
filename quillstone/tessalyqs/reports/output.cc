#include "quillstone/tessalyqs/reports/output.h"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "quillstone/report/catalogue.h"
#include "quillstone/report/document_pages.h"
#include "quillstone/tessalyqs/reports/document_print.h"
#include "quillstone/tessalyqs/reports/reports.h"
#include "tessaly/base/json.h"
#include "tessaly/engine/errors.h"
#include "tessaly/engine/report.h"
#include "tessaly/report/definition/csv.h"
// Last: it declares a report Result that the definition headers above
// must not see.
#include "tessaly/web/server.h"

namespace quillstone::tessalyqs {

namespace {

using tessaly::Errorf;
using tessaly::Result;
using tessaly::web::ReportArtifact;
namespace app = tessaly::app;

constexpr std::string_view kHTML = "text/html; charset=utf-8";
constexpr std::string_view kCSV = "text/csv; charset=utf-8";

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

ReportArtifact page(std::string_view id, std::string_view html) {
  return {.Name = std::string(id) + ".html",
          .MediaType = std::string(kHTML),
          .Data = bytes(html),
          .Preview = true};
}

Result<std::vector<ReportArtifact>> receivablesOutput(
    const tessaly::Context& ctx, const app::ReportDefinition& definition, const app::Result& result,
    const tessaly::engine::ReportRenderContext& render) {
  TY_ASSIGN_OR_RETURN(
      const tessaly::report::definition::Document document,
      receivableDocument(ctx, definition, result, render.Params, render.Display, nullptr));
  TY_ASSIGN_OR_RETURN(const std::string html, report::HTML(document));
  std::vector<ReportArtifact> out{page(definition.ID, html)};
  if (document.Definition.Output == "csv") {
    TY_ASSIGN_OR_RETURN(const std::string csv, tessaly::report::definition::CSV(document));
    out.push_back(
        {.Name = definition.ID + ".csv", .MediaType = std::string(kCSV), .Data = bytes(csv)});
  }
  return out;
}

Result<std::vector<ReportArtifact>> documentOutput(const tessaly::Context& ctx,
                                                   const app::ReportDefinition& definition,
                                                   const app::Result& result) {
  const bool contract = definition.ID == "CONTRACT_DOCUMENT_CURRENT";
  if (!contract && definition.ID != "ORDERS_DOCUMENT") {
    return std::unexpected(
        Errorf("{}: no output for document {}", tessaly::engine::ErrInput, definition.ID));
  }
  // Refused as the user's selection, not reported as an unconfirmed run.
  if (result.Rows.empty()) {
    return std::unexpected(Errorf("{}: no matching Orders", tessaly::engine::ErrInput));
  }
  std::vector<report::OrderDocument> documents;
  documents.reserve(result.Rows.size());
  report::DocumentPrintLayout layout;
  for (const auto& row : result.Rows) {
    TY_TRY(ctx.Err());
    if (row.size() != 1) {
      return std::unexpected(
          Errorf("{}: a document row holds one page", tessaly::engine::ErrInput));
    }
    TY_ASSIGN_OR_RETURN(const nlohmann::json tree, tessaly::json::Parse(row.front().String()));
    TY_ASSIGN_OR_RETURN(printPage printed, printPage::ReadJSON(tree));
    documents.push_back(std::move(printed.Document));
    layout = std::move(printed.Layout);
  }
  TY_ASSIGN_OR_RETURN(std::string html, report::DocumentHTML(std::move(documents), layout));
  if (contract) {
    constexpr std::string_view kDocumentTitle = "<title>Order / Estimate / Invoice</title>";
    if (const std::size_t at = html.find(kDocumentTitle); at != std::string::npos) {
      html.replace(at, kDocumentTitle.size(), "<title>Contract template</title>");
    }
  }
  return std::vector<ReportArtifact>{page(definition.ID, html)};
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// A performance report that includes future jobs runs open-ended.
tessaly::Status performanceTitle(app::ReportDefinition& definition,
                                 const tessaly::engine::ReportRenderContext& render) {
  TY_ASSIGN_OR_RETURN(const auto resolved,
                      reportParameterTexts(definition.Body, render.Params,
                                           render.Display.BusinessDate, render.Display.ActualDate));
  const auto future = resolved.find("FUTURE");
  if (future == resolved.end() || future->second != "Y") return {};
  std::string body(definition.Body.begin(), definition.Body.end());
  replaceAll(body, "({FROM} to: {TO})", "({FROM} onward)");
  definition.Body = bytes(body);
  return {};
}

// The end-of-day modes of one company name it; the entry-date title, the
// definition's own, stays as it is.
tessaly::Status endOfDayTitles(app::ReportDefinition& definition) {
  TY_ASSIGN_OR_RETURN(tessaly::report::definition::Definition report,
                      reportDefinition(definition.Body));
  for (auto& variant : report.Variants) {
    if (variant.Parameter == "MODE" && !variant.TitleTemplate.empty()) {
      variant.TitleTemplate += " #{COMPANY}";
    }
  }
  TY_ASSIGN_OR_RETURN(definition.Body, reportBody(report));
  return {};
}

}  // namespace

Result<std::vector<ReportArtifact>> ReportOutput(
    const tessaly::Context& ctx, const app::ReportDefinition& definition, const app::Result& result,
    const tessaly::engine::ReportRenderContext& render) {
  if (definition.ID == "ORDERS_RECEIVABLES") {
    return receivablesOutput(ctx, definition, result, render);
  }
  if (definition.Document) return documentOutput(ctx, definition, result);
  if (definition.ID.starts_with("ORDERS_PERFORMANCE_")) {
    app::ReportDefinition adjusted = definition;
    TY_TRY(performanceTitle(adjusted, render));
    return tessaly::web::DeclaredReportOutput(ctx, adjusted, result, render);
  }
  if (definition.ID == "ORDERS_END_OF_DAY") {
    const auto company = render.Params.find("COMPANY");
    if (company != render.Params.end() && !company->second.empty() && company->second != "00") {
      app::ReportDefinition adjusted = definition;
      TY_TRY(endOfDayTitles(adjusted));
      return tessaly::web::DeclaredReportOutput(ctx, adjusted, result, render);
    }
  }
  return tessaly::web::DeclaredReportOutput(ctx, definition, result, render);
}

}  // namespace quillstone::tessalyqs
