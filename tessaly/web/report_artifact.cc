// The files of a finished report run: the declared output of a report
// definition, and the check that every output's files pass before a run
// keeps them.
#include <cctype>
#include <set>
#include <utility>

#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"
#include "tessaly/engine/engine.h"
#include "tessaly/engine/errors.h"
#include "tessaly/engine/report.h"
#include "tessaly/report/definition/csv.h"
#include "tessaly/report/definition/page.h"
#include "tessaly/web/mime.h"
#include "tessaly/web/report_run.h"
#include "tessaly/web/server.h"

namespace tessaly::web {
namespace {

constexpr std::size_t kMaxArtifacts = 16;
constexpr std::size_t kMaxName = 180;
constexpr std::size_t kMaxOutput = std::size_t{128} << 20;

// The report ID with every character but letters, decimal digits, "-",
// "_" and "." replaced by "_".
std::string baseName(std::string_view id) {
  std::string out;
  while (!id.empty()) {
    const utf8::Decoded d = utf8::DecodeRune(id);
    const char32_t c = d.rune;
    if (unicode::IsLetter(c) || unicode::IsDecimalDigit(c) || c == '-' || c == '_' || c == '.') {
      out.append(id.substr(0, d.width));
    } else {
      out.push_back('_');
    }
    id.remove_prefix(d.width);
  }
  return out;
}

bool controlOrPath(std::string_view name) {
  while (!name.empty()) {
    const utf8::Decoded d = utf8::DecodeRune(name);
    const char32_t c = d.rune;
    if (c == '/' || c == '\\' || c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    name.remove_prefix(d.width);
  }
  return false;
}

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace

Result<std::vector<ReportArtifact>> DeclaredReportOutput(
    const Context& ctx, const app::ReportDefinition& definition, const app::Result& rows,
    const engine::ReportRenderContext& context) {
  if (definition.Document) {
    return std::unexpected(
        Errorf("{}: this business document needs its native output adapter", engine::ErrState));
  }
  TY_ASSIGN_OR_RETURN(
      const report::definition::Document document,
      engine::ReportDocument(ctx, definition, rows, context.Params, context.Display));
  TY_ASSIGN_OR_RETURN(const std::string html, report::definition::HTML(document));
  const std::string base = baseName(definition.ID);
  std::vector<ReportArtifact> out;
  out.push_back({.Name = base + ".html",
                 .MediaType = "text/html; charset=utf-8",
                 .Data = bytes(html),
                 .Preview = true});
  if (document.Definition.Output == "csv") {
    TY_ASSIGN_OR_RETURN(const std::string csv, report::definition::CSV(document));
    out.push_back(
        {.Name = base + ".csv", .MediaType = "text/csv; charset=utf-8", .Data = bytes(csv)});
  }
  return out;
}

Result<std::vector<ReportArtifact>> privateReportArtifacts(
    const std::vector<ReportArtifact>& artifacts) {
  if (artifacts.empty() || artifacts.size() > kMaxArtifacts) {
    return std::unexpected(
        Errorf("{}: report output requires 1 to 16 artifacts", engine::ErrInput));
  }
  std::vector<ReportArtifact> out = artifacts;
  std::set<std::string, std::less<>> names;
  std::size_t total = 0;
  for (const ReportArtifact& a : out) {
    total += a.Data.size();
    if (a.Name.empty() || a.Name.size() > kMaxName || controlOrPath(a.Name) ||
        names.contains(a.Name) || total > kMaxOutput) {
      return std::unexpected(Errorf("{}: invalid or oversized report artifact", engine::ErrInput));
    }
    const Result<mediaType> type = parseMediaType(a.MediaType);
    if (!type) return std::unexpected(Errorf("{}: invalid report output type", engine::ErrInput));
    if (a.Preview && type->essence != "text/html" && type->essence != "application/pdf") {
      return std::unexpected(Errorf("{}: report preview must be HTML or PDF", engine::ErrInput));
    }
    names.insert(a.Name);
  }
  return out;
}

Option WithReportOutput(ReportOutput output) {
  return [output = std::move(output)](Server& s) { s.report_output_ = output; };
}

}  // namespace tessaly::web
