// Cutting a report document into Letter-size sheets for its HTML page.
//
// The planner estimates the height of every piece in CSS pixels, by the
// line heights and paddings of the report stylesheet, fills each sheet up to
// a budget, repeats the titles and headers of enclosing groups on every
// sheet they continue onto, keeps a group's closing material with its last
// record where it can, and picks one font size for the whole document so
// that its widest row fits the sheet.
//
// A page without sheets is planned too when it is a plain list: into the
// pages a browser prints it on, for its preview alone.
//
// A plan points into the document it was made from (its sections and
// records) and never changes it; it must not outlive the document.
#ifndef TESSALY_REPORT_DEFINITION_PAGES_H_
#define TESSALY_REPORT_DEFINITION_PAGES_H_

#include <cstddef>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "tessaly/report/definition/document.h"

namespace tessaly::report::definition {

// What one sheet shows of one section.
struct Fragment {
  const Section* section = nullptr;
  // The fragments of child sections on the same sheet, in order.
  std::vector<std::unique_ptr<Fragment>> children{};
  std::vector<const Record*> records{};
  // The section's summary and footers are shown here.
  bool closing = false;
  // Holds only a table's closing rows on a new sheet: the column headings
  // are repeated above them.
  bool continuation = false;
  // Blank writing spaces drawn after the records.
  int blanks = 0;
  // Starts a printed page (continuous pages only).
  bool new_page = false;
};

struct Sheet {
  int number = 0;
  std::unique_ptr<Fragment> root{};
};

struct PagePlan {
  // None for a hidden header, but for labels: the page is continuous.
  std::vector<Sheet> sheets{};
  // Pixels of table and form text, 5 to 12.
  int font = 12;
  // Of a continuous table whose root holds nothing but its records: the
  // record each printed page of it begins with, by index into the root's
  // records, the first page's 0 too; empty for any other page. The page
  // is written whole, as it prints; only its preview shows it a printed
  // page at a time.
  std::vector<std::size_t> printed{};
};

// What the planner and the renderer both take from the definition.
struct ColumnLayout {
  // Indexes of the columns that are not hidden, in column order.
  std::vector<int> visible{};
  // The distinct bands of the visible columns, ascending.
  std::vector<int> bands{};
  // Characters of each visible column, 1 to 512, by column index.
  std::map<int, int> widths{};
};

// The rows `text` needs at `chars` characters per row: every line (split at
// line feeds) at least one row, characters counted as code points.
int lineRows(std::string_view text, int chars);
// The code points of the longest line of `text`.
int longestLine(std::string_view text);

PagePlan paginate(const Document& document, const ColumnLayout& columns);

}  // namespace tessaly::report::definition

#endif  // TESSALY_REPORT_DEFINITION_PAGES_H_
