/*
 * Turns a finished report document into one HTML page. Column widths are measured first over the
 * whole section tree, then paginate decides on sheets; if it yields none, the tree is wrapped into
 * a single continuous fragment instead. Page walks the fragments and writes each section's
 * headings, children, own records, summaries and footers, with the layout kind choosing the form
 * of the records. On a continuous page it also notes the byte offsets at which printed pages
 * begin, which renderHTML hands back after writing.
 */
#include "tessaly/report/definition/page.h"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include "tessaly/base/utf8.h"

namespace tessaly::report::definition {

namespace {

// The upper limit for a column's width, applied once all texts have been measured.
constexpr int kMaxWidth = 512;

// Raises the width of each visible column to the longest line found in this section and, by
// recursion, in its descendants. Widths only grow here; columnLayout has set the starting values
// and clamps the result afterwards.
Status widen(const Section& section, std::size_t count, ColumnLayout& layout) {
  auto raise = [&](const std::vector<Cell>& cells, bool shown) -> Status {
    // A summary that is not shown is skipped before the size check, so its cells need not match
    // the columns.
    if (!shown) return {};
    // Rows carry a cell for hidden columns too: with three columns of which one is hidden, a row
    // still needs three cells. The check must come before the loop, which indexes cells by column
    // number, and later code indexes the same rows without checking again.
    if (cells.size() != count) {
      return std::unexpected(Errorf("report row has {} cells for {} columns", cells.size(), count));
    }
    for (int i : layout.visible) {
      layout.widths[i] = std::max(layout.widths[i], longestLine(cells[i].Text));
    }
    return {};
  };
  for (const Record& record : section.Records) TY_TRY(raise(record.Cells, true));
  TY_TRY(raise(section.Summary.Total, section.Summary.HasTotal));
  TY_TRY(raise(section.Summary.Average, section.Summary.HasAverage));
  for (const Section& child : section.Children) TY_TRY(widen(child, count, layout));
  return {};
}

// The whole section as one fragment, for a page without sheets.
std::unique_ptr<Fragment> continuous(const Section& section, int blank_records) {
  // Fragments point into the document's sections and records and do not copy them, so the document
  // must outlive the result. Each one is marked closing, since no section is split here, and so
  // its summary and footers are printed.
  auto fragment = std::make_unique<Fragment>();
  fragment->section = &section;
  fragment->closing = true;
  fragment->new_page = section.NewPage;
  for (const Section& child : section.Children) {
    fragment->children.push_back(continuous(child, blank_records));
  }
  for (const Record& record : section.Records) fragment->records.push_back(&record);
  // Writing space follows only sections with records of their own; a section that merely groups
  // others gets none.
  if (!section.Records.empty()) fragment->blanks = blank_records;
  return fragment;
}

std::string numbered(std::string_view prefix, std::int64_t n) {
  return std::string(prefix) + std::to_string(n);
}

// Writes one document through one html::Writer. It keeps references to everything but the label
// column count, so all of it must live until writing is done. Call write once, then take the
// offsets with pages().
class Page {
 public:
  Page(const Document& document, const ColumnLayout& columns, const PagePlan& plan,
       int label_columns, html::Writer& out)
      : document_(document),
        definition_(document.Definition),
        columns_(columns),
        plan_(plan),
        label_columns_(label_columns),
        out_(out) {}

  // `whole` is used only when the plan has no sheets; renderHTML builds it in just that case.
  // Otherwise each sheet gets its own main element and header with a page number.
  void write(bool inline_styles, const Fragment* whole) {
    out_.Raw("<!DOCTYPE html>\n");
    out_.Open("html", {{"lang", "en"}}).Open("head");
    out_.Open("meta", {{"charset", "utf-8"}});
    out_.Open("meta", {{"name", "viewport"}, {"content", "width=device-width, initial-scale=1"}});
    out_.Element("title", {}, definition_.Title);
    if (inline_styles) {
      out_.Open("style").Raw(Styles()).Close("style");
    } else {
      out_.Open("link", {{"rel", "stylesheet"}, {"href", "/report-print.css"}});
    }
    out_.Close("head");
    std::string orientation =
        "report-" + (definition_.Layout.Orientation.empty() ? std::string("portrait")
                                                            : definition_.Layout.Orientation);
    out_.Open("body", {{"class", orientation}});
    if (plan_.sheets.empty()) {
      if (!definition_.HideHeader) header(nullptr);
      body(whole);
    } else {
      std::string classes = numbered("report-sheet report-size-", plan_.font);
      for (const Sheet& sheet : plan_.sheets) {
        out_.Open("main", {{"class", classes}});
        if (!definition_.HideHeader) header(&sheet);
        body(sheet.root.get());
        out_.Close("main");
      }
    }
    out_.Close("body").Close("html");
  }

  // Of a plain list printed on many pages, the byte where the rows of each
  // page begin and, last, the byte after its last row; of statements that
  // each begin a printed page, where each begins and the last ends; else
  // empty.
  std::vector<std::size_t> pages() && { return std::move(pages_); }

 private:
  void header(const Sheet* sheet) {
    out_.Open("header").Element("h1", {}, definition_.Title);
    out_.Open("div", {{"class", "report-meta"}}).Text("As of ").Text(document_.AsOf);
    if (sheet != nullptr) {
      out_.Element(
          "span", {},
          "Page " + std::to_string(sheet->number) + " of " + std::to_string(plan_.sheets.size()));
    }
    out_.Close("div").Close("header");
  }

  void body(const Fragment* root) {
    // The message replaces the whole section tree, so an empty report shows no headings, totals or
    // writing space, and no offsets are recorded.
    if (document_.Count == 0 || root == nullptr) {
      out_.Element("p", {{"class", "empty"}}, "No records match these report conditions.");
      return;
    }
    section(*root);
  }

  const Column& column(int i) const { return definition_.Columns[i]; }
  std::string_view summaryColumn(int i) const {
    return column(i).SummaryTitle.empty() ? column(i).Title : column(i).SummaryTitle;
  }
  std::string widthClass(std::string_view prefix, int i) const {
    // at() throws for a column that has no width, which means hidden ones; callers pass indexes
    // taken from the visible columns.
    return numbered(prefix, columns_.widths.at(i));
  }
  bool summaryBox(const Section& s) const {
    // SummaryBox asks for the box at each level, GrandSummaryBox only for the section at level 0.
    return definition_.SummaryBox || (definition_.Layout.GrandSummaryBox && s.Level == 0);
  }
  // A section spread over several fragments shows its summary once, in the closing one; the others
  // get an empty summary. That one is static because a reference is returned.
  static const Summary& summaryOf(const Fragment& f) {
    static const Summary none{};
    return f.closing ? f.section->Summary : none;
  }

  // Children are written before the section's own records and totals, so totals follow what they
  // sum up. An unknown layout kind writes neither records nor totals.
  void section(const Fragment& f) {
    const Section& s = *f.section;
    out_.Open("section", {{f.new_page ? "class" : "", "page-before"}});
    if (!s.Title.empty()) out_.Element("h2", {}, s.Title);
    for (const HeaderText& h : s.Header) {
      if (h.Text.empty()) continue;
      out_.Element("div", {{"class", "group-header group-" + h.Role}}, h.Text);
    }
    // Statements, each of its own printed page, are previewed one at a
    // time: the page tells where each begins and where the last ends.
    const bool statements = statementsOf(f);
    for (const auto& child : f.children) {
      // One offset before each child and one after the last: three statements give four offsets,
      // and statement n lies between entries n and n+1.
      if (statements) pages_.push_back(out_.Size());
      section(*child);
    }
    if (statements) pages_.push_back(out_.Size());
    const Summary& summary = summaryOf(f);
    bool totals = summary.HasTotal || summary.HasAverage;
    const std::string& kind = definition_.Layout.Kind;
    if (kind == "table") {
      if (!f.records.empty() || totals) table(f, summary);
    } else if (kind == "matrix") {
      matrix(summary);
    } else if (kind == "labels") {
      labels(f);
    } else if (kind == "form") {
      forms(f);
      if (totals) formTotals(summary);
    }
    for (int i = 0; i < f.blanks; ++i) {
      out_.Open("div", {{"class", "report-writing-space"}, {"aria-label", "Blank dispatch entry"}})
          .Close("div");
    }
    if (f.closing) {
      for (const std::string& footer : s.Footer) {
        if (!footer.empty()) out_.Element("p", {{"class", "group-footer"}}, footer);
      }
    }
    out_.Close("section");
  }

  // Whether `f` is the root of a continuous page that holds nothing but
  // two or more sections that each begin a printed page.
  bool statementsOf(const Fragment& f) const {
    // Only the root qualifies, so nested sections never add offsets. A single child is not enough,
    // as there would be nothing to step through.
    return plan_.sheets.empty() && f.section == &document_.Root && f.records.empty() &&
           f.children.size() > 1 &&
           std::ranges::all_of(f.children, [](const auto& child) { return child->new_page; });
  }

  void colgroup(const std::vector<int>& indexes) {
    out_.Open("colgroup");
    for (int i : indexes) out_.Open("col", {{"class", widthClass("col-width-", i)}});
    out_.Close("colgroup");
  }

  void headings(const std::vector<int>& indexes) {
    out_.Open("thead").Open("tr");
    for (int i : indexes) out_.Element("th", {}, column(i).Title);
    out_.Close("tr").Close("thead");
  }

  void cells(const std::vector<Cell>& row, const std::vector<int>& indexes, bool all_numbers) {
    // The indexes are column numbers, not positions within the list, so a band or a set with
    // hidden columns picks the right cells.
    for (int i : indexes) {
      bool number = all_numbers || row[i].Numeric;
      out_.Element("td", {{number ? "class" : "", "number"}}, row[i].Text);
    }
  }

  void spanning(std::string_view text) {
    out_.Open("tr", {{"class", "summary"}})
        .Element("th", {{"colspan", std::to_string(columns_.visible.size())}}, text)
        .Close("tr");
  }

  void table(const Fragment& f, const Summary& summary) {
    const Section& s = *f.section;
    bool box = summaryBox(s);
    const std::vector<int>& visible = columns_.visible;
    // With a box and no records there is nothing for this table to hold, and only the summary box
    // below is written.
    if (!f.records.empty() || !box) {
      out_.Open("table", {{"class", "report-table fixed-columns"}});
      colgroup(visible);
      // A table that holds nothing but totals has no headings, unless the report is summary-only
      // or the fragment continues an earlier one.
      if (!f.records.empty() || document_.SummaryOnly || f.continuation) headings(visible);
      out_.Open("tbody");
      // Where the rows of each printed page of a plain list begin, and
      // where the last ends.
      const std::vector<std::size_t>& printed = plan_.printed;
      const bool cut = plan_.sheets.empty() && f.section == &document_.Root && printed.size() > 1;
      std::size_t next = 0;
      for (std::size_t r = 0; r < f.records.size(); ++r) {
        // `printed` lists record positions in rising order. With 0, 40 and 80 for 100 records,
        // offsets are taken before rows 0, 40 and 80 and, after the loop, behind row 99. Taking
        // them before the row is opened keeps each row whole within its page.
        if (cut && next < printed.size() && printed[next] == r) {
          pages_.push_back(out_.Size());
          ++next;
        }
        const Record* record = f.records[r];
        out_.Open("tr", {{"data-record", std::to_string(record->ID)}});
        cells(record->Cells, visible, false);
        out_.Close("tr");
      }
      if (cut) pages_.push_back(out_.Size());
      if (!box) {
        if (summary.HasTotal) {
          // Compact totals drop only the line with the record count; the row of totals is still
          // written.
          if (!definition_.Layout.CompactTotals) {
            spanning("Total · Records: " + std::to_string(summary.Count));
          }
          out_.Open("tr", {{"class", "summary"}});
          cells(summary.Total, visible, false);
          out_.Close("tr");
        }
        if (summary.HasAverage) {
          spanning("Average");
          out_.Open("tr", {{"class", "summary"}});
          cells(summary.Average, visible, false);
          out_.Close("tr");
        }
      }
      out_.Close("tbody").Close("table");
    }
    if (box && (summary.HasTotal || summary.HasAverage)) summaryTable(summary);
  }

  bool summaryMetric(const Cell* total, const Cell* average) const {
    // With GrandSummaryBox a column needs a numeric cell to get a row, so a text total is left
    // out; otherwise any non-empty text will do. A null pointer means the summary lacks that kind
    // of figure.
    if (definition_.Layout.GrandSummaryBox) {
      return (total != nullptr && total->Numeric) || (average != nullptr && average->Numeric);
    }
    return (total != nullptr && !total->Text.empty()) ||
           (average != nullptr && !average->Text.empty());
  }

  void summaryTable(const Summary& summary) {
    out_.Open("table", {{"class", "report-table summary-box"}});
    // A custom title takes the place of the record count in the caption; the count then moves to a
    // last row of the table.
    out_.Element("caption", {},
                 definition_.SummaryTitle.empty()
                     ? "Summary · Records: " + std::to_string(summary.Count)
                     : definition_.SummaryTitle);
    out_.Open("thead").Open("tr").Element("th", {}, "Column");
    if (summary.HasTotal) out_.Element("th", {}, "Total");
    if (summary.HasAverage) out_.Element("th", {}, "Average");
    out_.Close("tr").Close("thead").Open("tbody");
    for (int i : columns_.visible) {
      const Cell* total = summary.HasTotal ? &summary.Total[i] : nullptr;
      const Cell* average = summary.HasAverage ? &summary.Average[i] : nullptr;
      if (!summaryMetric(total, average)) continue;
      out_.Open("tr").Element("th", {}, summaryColumn(i));
      if (total != nullptr) out_.Element("td", {{"class", "number"}}, total->Text);
      if (average != nullptr) out_.Element("td", {{"class", "number"}}, average->Text);
      out_.Close("tr");
    }
    if (!definition_.SummaryTitle.empty()) {
      out_.Open("tr").Element("th", {}, "Report Count");
      out_.Element("td", {{"class", "number"}}, std::to_string(summary.Count)).Close("tr");
    }
    out_.Close("tbody").Close("table");
  }

  // Keeps the order of the visible columns. As bands are collected from visible columns only, the
  // result is not empty for any band in the layout.
  std::vector<int> band(int b) const {
    std::vector<int> indexes;
    for (int i : columns_.visible) {
      if (column(i).Band == b) indexes.push_back(i);
    }
    return indexes;
  }

  // One table per band, with totals and averages only; the records themselves are not printed in
  // this layout.
  void matrix(const Summary& summary) {
    for (int b : columns_.bands) {
      std::vector<int> indexes = band(b);
      out_.Open("table", {{"class", "report-table"}});
      colgroup(indexes);
      headings(indexes);
      out_.Open("tbody");
      if (summary.HasTotal) {
        out_.Open("tr", {{"class", "summary"}});
        cells(summary.Total, indexes, true);
        out_.Close("tr");
      }
      if (summary.HasAverage) {
        out_.Open("tr", {{"class", "summary"}});
        cells(summary.Average, indexes, true);
        out_.Close("tr");
      }
      out_.Close("tbody").Close("table");
    }
  }

  void labels(const Fragment& f) {
    out_.Open("div", {{"class", numbered("label-grid labels-", label_columns_)}});
    for (const Record* record : f.records) {
      out_.Open("article", {{"class", "mail-label"}, {"data-record", std::to_string(record->ID)}});
      for (int i : columns_.visible) {
        // An empty cell still gets its line, so the same field stays at the same height on each
        // label.
        out_.Element("div", {{"class", "mail-line"}}, record->Cells[i].Text);
      }
      out_.Close("article");
    }
    out_.Close("div");
  }

  // Each record becomes one article, with a row per band and the column title above the value.
  void forms(const Fragment& f) {
    std::string_view classes =
        definition_.Layout.PagePerRecord ? "report-form page-record" : "report-form";
    for (const Record* record : f.records) {
      out_.Open("article", {{"class", classes}, {"data-record", std::to_string(record->ID)}});
      for (int b : columns_.bands) {
        out_.Open("div", {{"class", "form-band"}});
        for (int i : band(b)) {
          out_.Open("div", {{"class", widthClass("report-col-", i)}});
          out_.Element("div", {{"class", "form-label"}}, column(i).Title);
          out_.Element("div", {{"class", "form-value"}}, record->Cells[i].Text);
          out_.Close("div");
        }
        out_.Close("div");
      }
      out_.Close("article");
    }
  }

  void formTotals(const Summary& summary) {
    out_.Open("dl", {{"class", "form-totals"}});
    for (int i : columns_.visible) {
      // Empty figures are skipped, so columns without a total or average leave no bare title in
      // the list.
      if (summary.HasTotal && !summary.Total[i].Text.empty()) {
        out_.Element("dt", {}, column(i).Title + " \u2014 Total");
        out_.Element("dd", {}, summary.Total[i].Text);
      }
      if (summary.HasAverage && !summary.Average[i].Text.empty()) {
        out_.Element("dt", {}, column(i).Title + " \u2014 Average");
        out_.Element("dd", {}, summary.Average[i].Text);
      }
    }
    out_.Close("dl");
  }

  const Document& document_;
  const Definition& definition_;
  const ColumnLayout& columns_;
  const PagePlan& plan_;
  int label_columns_;
  html::Writer& out_;
  std::vector<std::size_t> pages_;
};

}  // namespace

// Settles which columns are shown, in what bands and how wide. A width starts as the larger of the
// declared one and the longest title line: declared 5 with the title "Qty" gives 5, and a cell
// line of 8 raises it to 8.
Result<ColumnLayout> columnLayout(const Document& document) {
  const std::vector<Column>& columns = document.Definition.Columns;
  ColumnLayout layout;
  std::set<int> bands;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].Hidden) continue;
    int index = static_cast<int>(i);
    layout.visible.push_back(index);
    bands.insert(columns[i].Band);
    layout.widths[index] = std::max(columns[i].Width, longestLine(columns[i].Title));
  }
  if (layout.visible.empty()) return std::unexpected(Error::New("report has no visible columns"));
  // The set has removed duplicates and sorted the numbers: bands 2, 1, 2 become 1, 2.
  layout.bands.assign(bands.begin(), bands.end());
  TY_TRY(widen(document.Root, columns.size(), layout));
  // Clamping comes last so that measured text is limited as well: 900 becomes 512, and a column
  // with no text and no declared width gets 1.
  for (auto& [index, width] : layout.widths) width = std::clamp(width, 1, kMaxWidth);
  return layout;
}

Status renderHTML(const Document& document, bool inline_styles, html::Sink& sink,
                  std::vector<std::size_t>* pages) {
  TY_ASSIGN_OR_RETURN(ColumnLayout columns, columnLayout(document));
  int label_columns = document.Definition.Layout.LabelColumns;
  // An unset count means one label per row. Only 1 and 3 are accepted, whatever the layout kind,
  // so 2 is an error even for a table.
  if (label_columns == 0) label_columns = 1;
  if (label_columns != 1 && label_columns != 3) {
    return std::unexpected(Error::New("invalid mailing-label columns"));
  }
  PagePlan plan = paginate(document, columns);
  std::unique_ptr<Fragment> whole;
  if (plan.sheets.empty())
    whole = continuous(document.Root, document.Definition.Layout.BlankRecords);
  // The sink is first used here, so a failure in the checks above leaves it untouched.
  html::Writer out(sink);
  Page page(document, columns, plan, label_columns, out);
  page.write(inline_styles, whole.get());
  // The offsets are complete only after write has returned. They are handed over before Finish, so
  // the caller has to look at the returned status before using them.
  if (pages != nullptr) *pages = std::move(page).pages();
  return out.Finish();
}

Status HTML(const Document& document, html::Sink& sink) { return renderHTML(document, true, sink); }

// Offsets in `pages` count bytes, not characters, and refer to the returned string.
Result<std::string> HTML(const Document& document, std::vector<std::size_t>* pages) {
  html::StringSink sink;
  TY_TRY(renderHTML(document, true, sink, pages));
  return std::move(sink).Take();
}

}  // namespace tessaly::report::definition
