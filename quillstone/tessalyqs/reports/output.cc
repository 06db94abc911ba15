#include "quillstone/tessalyqs/reports/output.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "quillstone/orders/header.h"
#include "quillstone/report/catalogue.h"
#include "quillstone/report/document_pages.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "quillstone/tessalyqs/reports/document_print.h"
#include "quillstone/tessalyqs/reports/reports.h"
#include "tessaly/base/json.h"
#include "tessaly/engine/entry_session.h"
#include "tessaly/engine/errors.h"
#include "tessaly/engine/report.h"
#include "tessaly/store/tables.h"
#include "tessaly/value/value.h"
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

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

Result<ReportArtifact> page(std::string_view id, std::string_view html) {
  ReportArtifact out{
      .Name = std::string(id) + ".html", .MediaType = std::string(kHTML), .Preview = true};
  TY_TRY(tessaly::web::KeepReportBytes(out, html));
  return out;
}

// The date picture of the user the files are made for, the one the forms
// and lists show that user's dates in (by the country of the user's
// profile); empty when the run carries no session that reads the
// workspace.
Result<std::string> userDatePicture(const tessaly::Context& ctx) {
  const std::optional<app::Session> session = tessaly::engine::CarriedEntrySession(ctx);
  if (!session || session->Tables == nullptr) return std::string();
  std::string picture;
  TY_TRY(session->Tables->Snapshot(
      ctx, [&](const tessaly::Context& inner, tessaly::store::Reader& reader) -> tessaly::Status {
        TY_ASSIGN_OR_RETURN(picture, ReadUserDatePicture(inner, reader, session->Principal));
        return {};
      }));
  return picture;
}

Result<std::vector<ReportArtifact>> receivablesOutput(
    const tessaly::Context& ctx, const app::ReportDefinition& definition, const app::Result& result,
    const tessaly::engine::ReportRenderContext& render, std::string_view picture) {
  TY_ASSIGN_OR_RETURN(
      tessaly::report::definition::Document document,
      receivableDocument(ctx, definition, result, render.Params, render.Display, nullptr));
  document.AsOf = orders::ShownDate(document.AsOf, picture);
  // The files of any declared list: the statements come a page at a time.
  return tessaly::web::DeclaredReportFiles(definition.ID, document);
}

Result<std::vector<ReportArtifact>> documentOutput(const tessaly::Context& ctx,
                                                   const app::ReportDefinition& definition,
                                                   const app::Result& result,
                                                   std::string_view picture) {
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
  // The customer reads the document's dates as the user who prints it
  // does; a blank form keeps its blanks.
  for (report::OrderDocument& document : documents) {
    for (std::string* date : {&document.Date, &document.WorkDate, &document.Due}) {
      *date = orders::ShownDate(*date, picture);
    }
  }
  TY_ASSIGN_OR_RETURN(std::string html, report::DocumentHTML(std::move(documents), layout));
  if (contract) {
    constexpr std::string_view kDocumentTitle = "<title>Order / Estimate / Invoice</title>";
    if (const std::size_t at = html.find(kDocumentTitle); at != std::string::npos) {
      html.replace(at, kDocumentTitle.size(), "<title>Contract template</title>");
    }
  }
  TY_ASSIGN_OR_RETURN(ReportArtifact file, page(definition.ID, html));
  std::vector<ReportArtifact> out;
  out.push_back(std::move(file));
  return out;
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

bool identifierByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Replaces each whole occurrence of the expression token `token` (not part
// of a longer name) by `to`; with `listed`, only where it stands as an
// item of a list of its own (after "concat(" or a comma), not as the
// argument of another function. Whether any was replaced.
bool replaceToken(std::string& expression, std::string_view token, std::string_view to,
                  bool listed = false) {
  bool replaced = false;
  for (std::size_t at = expression.find(token); at != std::string::npos;
       at = expression.find(token, at)) {
    const std::size_t end = at + token.size();
    const bool whole =
        (at == 0 || (!identifierByte(expression[at - 1]) && expression[at - 1] != '.')) &&
        (end == expression.size() || !identifierByte(expression[end]) ||
         !identifierByte(token.back()));
    const std::string_view before = std::string_view(expression).substr(0, at);
    if (!whole || (listed && !before.ends_with(",") && !before.ends_with("concat("))) {
      at = end;
      continue;
    }
    expression.replace(at, token.size(), to);
    at += to.size();
    replaced = true;
  }
  return replaced;
}

// The stored dates of the order, register and customer files that report
// headings and columns name directly, and the end-of-day register's date
// groups.
const std::set<std::string, std::less<>> kShownDateFields = {
    "ORDER_DATE", "WORK_DATE", "LAST_DATE", "RECE_DATE", "INV_DATE",
    "DUE_DATE",   "T_DATE",    "CALL_DATE", "MAIL_DATE", "R.DATE_GROUP"};

// The dates a run's titles print, as its user reads them: in every title
// template the placeholder of each answered date parameter, and in the
// statement headings (concat(...) heading lines) the parameter itself and
// today(), become the date in the user's date picture, and so do the stored
// dates that group headings and page columns show. An unanswered date
// keeps its placeholder and reads "ALL" as before.
tessaly::Status userDateTitles(app::ReportDefinition& definition,
                               const tessaly::engine::ReportRenderContext& render,
                               std::string_view picture) {
  if (picture.empty()) return {};
  TY_ASSIGN_OR_RETURN(tessaly::report::definition::Definition report,
                      reportDefinition(definition.Body));
  TY_ASSIGN_OR_RETURN(const auto resolved,
                      reportParameterTexts(definition.Body, render.Params,
                                           render.Display.BusinessDate, render.Display.ActualDate));
  std::vector<std::pair<std::string, std::string>> dates;  // name, shown
  for (const auto& parameter : report.Parameters) {
    if (parameter.Kind != "date") continue;
    const auto text = resolved.find(parameter.Name);
    if (text == resolved.end() || text->second.empty()) continue;
    dates.emplace_back(parameter.Name, orders::ShownDate(text->second, picture));
  }
  const tessaly::value::Value& business = render.Display.BusinessDate;
  const std::string today = business.Kind() == tessaly::value::Date && !business.IsNull()
                                ? orders::ShownDate(business.String(), picture)
                                : std::string();
  bool changed = false;
  const auto title = [&](std::string& text) {
    for (const auto& [name, shown] : dates) {
      const std::string placeholder = "{" + name + "}";
      if (text.find(placeholder) == std::string::npos) continue;
      replaceAll(text, placeholder, shown);
      changed = true;
    }
  };
  // A group heading that is a stored date, or writes one out among its
  // texts, shows it in the picture too (a blank date stays blank); the rows
  // still break where the date changes, since the order keys sort them.
  // A date given to a function (weekday(WORK_DATE)) keeps its stored form.
  const bool day_first = picture.find('E') != std::string::npos;
  const auto pictured = [&](std::string_view field) {
    return fmt::format(
        R"(iif(empty({0}),"",concat(substr({0},{1},2),"/",substr({0},{2},2),"/",left({0},4))))",
        field, day_first ? 9 : 6, day_first ? 6 : 9);
  };
  const auto headings = [&](std::vector<tessaly::report::definition::Group>& groups) {
    for (auto& group : groups) {
      if (kShownDateFields.contains(group.Expression)) {
        group.Expression = pictured(group.Expression);
        changed = true;
      } else if (group.Expression.starts_with("concat(")) {
        for (std::string_view field : kShownDateFields) {
          changed |= replaceToken(group.Expression, field, pictured(field), true);
        }
      }
      for (auto& line : group.Header) {
        if (!line.Expression.starts_with("concat(")) continue;
        for (const auto& [name, shown] : dates) {
          changed |= replaceToken(line.Expression, "P." + name, "\"" + shown + "\"");
        }
        if (!today.empty()) {
          changed |= replaceToken(line.Expression, "today()", "\"" + today + "\"");
        }
      }
    }
  };
  // A column that is a stored date reads in the picture on the page as
  // well, unless the report also gives its rows as a CSV file, whose
  // columns keep the stored form.
  bool csv = report.Output == "csv";
  for (const auto& variant : report.Variants) csv |= variant.Output == "csv";
  const auto columns = [&](std::vector<tessaly::report::definition::Column>& list) {
    if (csv) return;
    for (auto& column : list) {
      if (!kShownDateFields.contains(column.Expression)) continue;
      column.Expression = pictured(column.Expression);
      changed = true;
    }
  };
  title(report.TitleTemplate);
  headings(report.Groups);
  columns(report.Columns);
  for (auto& variant : report.Variants) {
    title(variant.TitleTemplate);
    if (variant.Groups) headings(*variant.Groups);
    if (variant.Columns) columns(*variant.Columns);
  }
  if (!changed) return {};
  TY_ASSIGN_OR_RETURN(definition.Body, reportBody(report));
  return {};
}

}  // namespace

Result<std::vector<ReportArtifact>> ReportOutput(
    const tessaly::Context& ctx, const app::ReportDefinition& definition, const app::Result& result,
    const tessaly::engine::ReportRenderContext& render) {
  const bool receivables = definition.ID == "ORDERS_RECEIVABLES";
  TY_ASSIGN_OR_RETURN(const std::string picture, userDatePicture(ctx));
  if (definition.Document && !receivables) return documentOutput(ctx, definition, result, picture);
  app::ReportDefinition adjusted = definition;
  if (definition.ID.starts_with("ORDERS_PERFORMANCE_")) TY_TRY(performanceTitle(adjusted, render));
  if (definition.ID == "ORDERS_END_OF_DAY") {
    const auto company = render.Params.find("COMPANY");
    if (company != render.Params.end() && !company->second.empty() && company->second != "00") {
      TY_TRY(endOfDayTitles(adjusted));
    }
  }
  TY_TRY(userDateTitles(adjusted, render, picture));
  if (receivables) return receivablesOutput(ctx, adjusted, result, render, picture);
  // "As of" too reads in the user's picture; the run itself, and what its
  // expressions took for today, kept the stored form.
  TY_ASSIGN_OR_RETURN(
      tessaly::report::definition::Document document,
      tessaly::engine::ReportDocument(ctx, adjusted, result, render.Params, render.Display));
  document.AsOf = orders::ShownDate(document.AsOf, picture);
  return tessaly::web::DeclaredReportFiles(adjusted.ID, document);
}

}  // namespace quillstone::tessalyqs
