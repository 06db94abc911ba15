// The report stylesheet. The sheet rules hold the heights the page planner
// counts with (pages.cc): 14 px lines of table and form text, cells padded
// 3 px above and below with a 1 px rule, 22 px title lines, 18 px group
// titles and footers, 15 mm writing spaces.
#include <string>

#include "tessaly/report/definition/page.h"

namespace tessaly::report::definition {

namespace {

// Holds rules for plain pages first, then rules under .report-sheet, whose extra class gives them
// higher specificity. A cell on a sheet thus keeps 3px 0.45ch in print, although the print rule
// for .report-table td asks for 5px 6px. Sheet widths follow from the paper: letter is 816 px wide
// and two 12 mm margins take about 91, leaving 725 for the 720 px sheet; landscape leaves about
// 965 for 960. Recheck this sum when changing a margin or width. The rules that build appends set
// --report-font and --cell-width.
constexpr std::string_view kBase = R"css(@page { size: letter portrait; margin: 12mm; }
@page landscape { size: letter landscape; margin: 12mm; }
body.report-landscape { page: landscape; }
*, *::before, *::after { box-sizing: border-box; }
body { margin: 20px; font: 12px/1.45 system-ui, -apple-system, "Segoe UI", sans-serif; color: #183c33; background: #fff; }
h1 { font-size: 24px; }
h2 { font-size: 16px; }
h3 { font-size: 14px; }
.report-meta { color: #52645b; }
.output-hint { font-size: 11px; color: #52645b; }
.record-count { font-size: 11px; }
.empty { padding: 25px 0; }
.report-table { border-collapse: collapse; width: max-content; font-family: ui-monospace, "DejaVu Sans Mono", monospace; }
.report-table th, .report-table td { text-align: left; padding: 7px 8px; border-bottom: 1px solid #dbe4dd; vertical-align: top; white-space: pre; }
.report-table thead th { background: #edf3ed; font-weight: 650; }
.report-table td.number { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
.report-table tr.summary { background: #f5f7f2; border-top: 1px solid #9eafa2; font-weight: 650; }
.summary-box caption { text-align: left; font-weight: 650; }
.summary-box th, .summary-box td { min-width: 12ch; }
.label-grid { display: grid; grid-template-columns: 40ch; gap: 10mm 5mm; font-family: ui-monospace, "DejaVu Sans Mono", monospace; }
.label-grid.labels-3 { grid-template-columns: repeat(3, 40ch); }
.mail-label { min-height: 25mm; padding: 3mm; break-inside: avoid; white-space: pre; }
.mail-line { min-height: 1.2em; }
.report-form { font-family: ui-monospace, "DejaVu Sans Mono", monospace; width: max-content; border: 1px solid #ccd8ce; border-radius: 5px; padding: 18px; break-inside: avoid; }
.form-band { display: flex; gap: 10px; }
.form-label { font-size: 10px; text-transform: uppercase; color: #64776a; white-space: pre; }
.form-value { white-space: pre; }
.group-header { overflow-wrap: anywhere; }
.group-company { font-size: 16px; font-weight: bold; }
.group-address, .group-addresses { margin: 14px 0 20px; }
.group-addresses { font-family: ui-monospace, "DejaVu Sans Mono", monospace; white-space: pre; }
.group-title { text-align: center; font-size: 18px; font-weight: bold; }
.group-summary { font-size: 13px; }
.group-footer { text-align: center; }
.page-before { break-before: page; }
.page-before:first-child { break-before: auto; }
.page-record { break-after: page; }
.report-writing-space { height: 15mm; border-bottom: 1px dashed #9eafa2; break-inside: avoid; }
.report-parameter-values, .form-totals { display: grid; grid-template-columns: auto auto; gap: 2px 12px; }
.report-parameter-values dt, .form-totals dt { color: #52645b; }
.report-parameter-values dd, .form-totals dd { margin: 0; white-space: pre-wrap; }
.form-totals { margin-left: auto; width: max-content; border-top: 1px solid #9eafa2; }
.form-totals dd { text-align: right; font-variant-numeric: tabular-nums; }
@media print {
  body { margin: 0; color: #111; }
  .output-hint { display: none; }
  .report-table thead { display: table-header-group; }
  .report-table tr { break-inside: avoid; }
  .report-table thead th { background: #eee; print-color-adjust: exact; -webkit-print-color-adjust: exact; }
  .report-table th, .report-table td { padding: 5px 6px; }
  .report-meta { font-size: 10px; }
}
.report-sheet { width: 720px; margin: 0 auto; background: #fff; }
.report-landscape .report-sheet { width: 960px; }
.report-sheet > header { border-bottom: 2px solid #365d50; padding-bottom: 6px; margin-bottom: 30px; }
.report-sheet h1 { font-size: 18px; line-height: 22px; margin: 0; }
.report-sheet .report-meta { display: flex; justify-content: space-between; font-size: 11px; line-height: 16px; }
.report-sheet h2 { font-size: 14px; line-height: 18px; margin: 0 0 10px; }
.report-sheet .group-header { line-height: 20px; margin: 0 0 14px; }
.report-sheet .report-table, .report-sheet .report-form { font-size: var(--report-font); line-height: 14px; }
.report-sheet .report-table th, .report-sheet .report-table td { padding: 3px 0.45ch; }
.report-sheet .report-table.fixed-columns { width: 100%; table-layout: fixed; }
.report-sheet .report-table.fixed-columns col { width: calc(var(--cell-width) + 1ch); }
.report-sheet .report-form { border-radius: 0; padding: 5px; }
.report-sheet .report-form { max-width: 100%; }
.report-sheet .form-band { gap: 0 1ch; flex-wrap: wrap; }
.report-sheet .form-label { font-weight: bold; line-height: 14px; text-transform: none; font-size: var(--report-font); }
.report-sheet .form-value { min-height: 14px; }
.report-sheet .group-footer { line-height: 18px; margin: 0 0 10px; }
.report-sheet .page-record { break-after: auto; }
@media screen {
  body:has(.report-sheet) { background: #e3e8e6; padding: 16px; }
  .report-sheet { padding: 48px; min-height: 960px; box-shadow: 0 2px 10px rgba(0, 0, 0, 0.15); margin-bottom: 18px; }
  .report-landscape .report-sheet { min-height: 720px; }
}
@media print {
  .report-sheet { color: #000; }
  .report-sheet + .report-sheet { break-before: page; }
  .report-sheet .report-table th, .report-sheet .report-table td { padding: 3px 0.45ch; }
}
)css";

// Appends numbered classes to the fixed rules: 8 font sizes, 512 form widths and 512 table column
// widths. A number outside these ranges, such as col-width-513, matches no rule, so markup has to
// keep within them.
std::string build() {
  std::string sheet(kBase);
  // For 7 this gives .report-size-7 { --report-font: 7px; }. The class only sets the variable, so
  // it must sit on the table or form that reads it, or on an element around it.
  for (int n = 5; n <= 12; ++n) {
    sheet +=
        ".report-size-" + std::to_string(n) + " { --report-font: " + std::to_string(n) + "px; }\n";
  }
  // Widths count characters: ch is the width of the digit 0, and .report-form uses a monospace
  // font. The rule reaches only direct children of a band.
  for (int n = 1; n <= 512; ++n) {
    sheet += ".form-band > .report-col-" + std::to_string(n) + " { width: " + std::to_string(n) +
             "ch; }\n";
  }
  // Off a sheet, a column is n characters plus 16 px for the 8 px padding on both sides. On a
  // sheet with fixed columns, the more specific rule in kBase wins although this one comes later,
  // and it uses --cell-width plus 1ch: 10 characters get 11ch, padding takes 0.9ch, and 10.1ch
  // remains for text. Change the paddings and these allowances together.
  for (int n = 1; n <= 512; ++n) {
    std::string ch = std::to_string(n) + "ch";
    sheet += ".report-table col.col-width-" + std::to_string(n) + " { width: calc(" + ch +
             " + 16px); --cell-width: " + ch + "; }\n";
  }
  return sheet;
}

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference. C++ initializes a local static once, even when several threads make the first call
// together.
const std::string& Styles() {
  static const std::string sheet = build();
  return sheet;
}

}  // namespace tessaly::report::definition
