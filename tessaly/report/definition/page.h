// The printable HTML page of a report document: a table, a form per
// record, mailing labels or band summaries, cut into Letter-size sheets by
// the page plan (pages.h) and styled by the report stylesheet.
//
// Everything that can fail (the visible columns, the label columns, the
// widths and the plan) is settled before the first byte goes to the sink;
// after that only the sink can fail, and a caller that gets an error
// discards what the sink holds. Every text of the document is escaped.
#ifndef TESSALY_REPORT_DEFINITION_PAGE_H_
#define TESSALY_REPORT_DEFINITION_PAGE_H_

#include <cstddef>
#include <string>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/base/html.h"
#include "tessaly/report/definition/document.h"
#include "tessaly/report/definition/pages.h"

namespace tessaly::report::definition {

// The report stylesheet, built once.
const std::string& Styles();

// The visible columns, their bands and widths: "report has no visible
// columns" when every column is hidden, and an error for a record or
// summary without a cell for every column.
Result<ColumnLayout> columnLayout(const Document& document);

// Writes the page to `sink`; with `inline` the stylesheet is written into
// it, else linked as "/report-print.css". Fails with "invalid mailing-label
// columns" for a label count other than 0, 1 or 3. With `pages`, a plain
// list without sheets that prints on more than one page
// (PagePlan::printed) gives there the byte where the rows of each printed
// page begin and, last, the byte after its last row, for a preview a page
// at a time; so does a page without sheets whose root holds nothing but
// groups that each begin a printed page (statements), where each group
// begins and the last ends. Any other page gives none. The page is the
// same either way.
Status renderHTML(const Document& document, bool inline_styles, html::Sink& sink,
                  std::vector<std::size_t>* pages = nullptr);

// The page with its stylesheet inline.
Status HTML(const Document& document, html::Sink& sink);
Result<std::string> HTML(const Document& document, std::vector<std::size_t>* pages = nullptr);

}  // namespace tessaly::report::definition

#endif  // TESSALY_REPORT_DEFINITION_PAGE_H_
