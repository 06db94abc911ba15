/*
 * Builds small report documents in memory, writes them through HTML or renderHTML and compares the
 * text with exact fragments of markup. The helpers feed one another: orders makes a plain
 * two-column list, totalled adds totals to a copy of it, and page turns a document into text while
 * reporting any failure to the running test. The later tests check the byte offsets that let a
 * preview show one printed page at a time. The last test prints pages with Chromium and holds the
 * planner's page counts against the real ones, so it depends on programs outside the test binary.
 * The expected fragments and counts follow from the heights and widths in pages.cc, and a change
 * there can move them.
 */
#include "tessaly/report/definition/page.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tessaly/base/temp_dir.h"
#include "tessaly/report/definition/testing.h"

namespace tessaly::report::definition {
namespace {

// A cell marked Numeric is written with the class "number", which the expected fragments look for.
Cell number(std::string text) { return {.Text = std::move(text), .Numeric = true}; }

// Two columns, Name and Amount, with `count` records.
Document orders(int count) {
  // The document starts as a portrait table with its header shown and no totals; the tests change
  // a copy to reach other layouts. With a count of 0 the root holds neither records nor groups,
  // which is the empty report.
  Document document;
  document.Definition =
      tableReport({Column{.ID = "NAME", .Title = "Name", .Expression = "NAME"},
                   Column{.ID = "AMOUNT", .Title = "Amount", .Expression = "AMOUNT"}});
  document.Definition.Title = "Orders";
  document.AsOf = "2026-12-28";
  for (int i = 1; i <= count; ++i) {
    // The first argument comes back as the data-record attribute, counted from 1, so a test can
    // tell which row it is looking at.
    document.Root.Records.push_back(textRecord(i, {"N" + std::to_string(i), std::to_string(i)}));
    document.Root.Records.back().Cells[1].Numeric = true;
  }
  document.Count = count;
  document.Root.Summary.Count = count;
  // Total and Average hold one cell per column even though HasTotal and HasAverage are not set
  // here, so they already match the two columns when a test turns the summary on.
  document.Root.Summary.Total = {{}, {}};
  document.Root.Summary.Average = {{}, {}};
  return document;
}

// `document` with totals (and averages) on its root.
Document totalled(Document document, bool averages = false) {
  // The planner and the page go by this flag and not by the cells, so filling Total without it
  // would show nothing.
  document.Root.Summary.HasTotal = true;
  // "names" is five characters, one more than the title "Name", and the widest text of that
  // column. It is what makes the column 5 wide in the col-width-5 and report-col-5 fragments
  // below; a shorter or longer text here changes them.
  document.Root.Summary.Total = {{.Text = "names"}, number("55")};
  if (averages) {
    document.Root.Summary.HasAverage = true;
    document.Root.Summary.Average = {{}, number("5.5")};
  }
  return document;
}

// Uses EXPECT since a function returning a value cannot hold an ASSERT. After a failure it returns
// an empty text, so the caller goes on, and its own searches for present fragments fail as well.
std::string page(const Document& document) {
  auto text = HTML(document);
  EXPECT_TRUE(text) << text.error().message();
  return text.value_or("");
}

// The search resumes one byte after each match, so overlapping matches would count too; the parts
// searched for here cannot overlap themselves.
int occurrences(const std::string& text, std::string_view part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Runs a table of documents, each with fragments that must be in the page and fragments that must
// not. The fragments span neighbouring elements, so they check the order and nesting of the markup
// and not just that a piece exists.
TEST(Page, Structure) {
  struct Case {
    std::string name;
    Document document;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  std::vector<Case> cases;
  // A report without records still gets one sheet, because the planner opens a sheet before it
  // walks the sections and places a section that has no content of its own.
  cases.push_back({"empty paged",
                   orders(0),
                   {"<main class=\"report-sheet report-size-12\"><header><h1>Orders</h1>"
                    "<div class=\"report-meta\">As of 2026-12-28<span>Page 1 of 1</span></div>",
                    "<p class=\"empty\">No records match these report conditions.</p>"},
                   {"<table"}});
  Document hidden = orders(0);
  // Without the header a table is one continuous page, so the "main" element of a sheet must be
  // missing as well as the header.
  hidden.Definition.HideHeader = true;
  cases.push_back({"hide_header",
                   std::move(hidden),
                   {"<body class=\"report-portrait\"><p class=\"empty\">No records match"},
                   {"<header>", "<main"}});
  Document labels = orders(2);
  labels.Definition.Layout.Kind = "labels";
  // Copied before labels is moved into its case below; a copy taken afterwards would read a
  // moved-from document.
  Document bare_labels = labels;
  bare_labels.Definition.HideHeader = true;
  cases.push_back({"labels",
                   std::move(labels),
                   {"<main class=\"report-sheet report-size-12\"><header><h1>Orders</h1>"
                    "<div class=\"report-meta\">As of 2026-12-28<span>Page 1 of 1</span></div>",
                    "<div class=\"label-grid labels-1\"><article class=\"mail-label\" "
                    "data-record=\"1\"><div class=\"mail-line\">N1</div>"},
                   {}});
  // Labels keep their sheets when the header is hidden, unlike the table in the hide_header case:
  // paginate leaves early for other layouts but not for labels.
  cases.push_back({"labels without header",
                   std::move(bare_labels),
                   {"<body class=\"report-portrait\"><main class=\"report-sheet report-size-12\">"
                    "<section><div class=\"label-grid labels-1\">"},
                   {"<header>"}});
  Document widths = orders(1);
  // With neither title nor text the first column would be zero characters wide, and the 600 digits
  // of the second exceed the widest class. The expected classes show both ends of the range, 1 and
  // 512.
  widths.Definition.Columns[0].Title = "";
  widths.Root.Records[0].Cells[0].Text = "";
  widths.Root.Records[0].Cells[1].Text = std::string(600, '9');
  cases.push_back({"widths",
                   std::move(widths),
                   {"<col class=\"col-width-1\"><col class=\"col-width-512\">"},
                   {}});
  cases.push_back({"table with totals",
                   totalled(orders(2), true),
                   {"<thead><tr><th>Name</th><th>Amount</th></tr></thead><tbody><tr "
                    "data-record=\"1\"><td>N1</td><td class=\"number\">1</td></tr>",
                    "<tr class=\"summary\"><th colspan=\"2\">Total · Records: 2</th></tr>"
                    "<tr class=\"summary\"><td>names</td><td class=\"number\">55</td></tr>"
                    "<tr class=\"summary\"><th colspan=\"2\">Average</th></tr>"
                    "<tr class=\"summary\"><td></td><td class=\"number\">5.5</td></tr>"},
                   {}});
  Document compact = totalled(orders(2), true);
  // Compact totals drop the caption row above the totals but keep the one above the averages. The
  // planner counts the same way: 22 px instead of 44 for totals, 44 for averages in both cases.
  compact.Definition.Layout.CompactTotals = true;
  cases.push_back({"compact totals",
                   std::move(compact),
                   {"</tr><tr class=\"summary\"><td>names</td>", ">Average</th>"},
                   {"Total · Records"}});
  // 41 rows fill the sheet; the totals follow on the next one with the
  // column headings and no rows.
  Document alone = totalled(orders(41));
  // The sheet has 960 - 76 = 884 px below its header; column headings of 21 px and 41 rows of 21
  // px take 882. The totals need 44 more and so open a second sheet. The blank record matters:
  // without it the last row reserves room for the totals, and row 41 would move to the second
  // sheet with them.
  alone.Definition.Layout.BlankRecords = 1;
  cases.push_back(
      {"totals alone",
       std::move(alone),
       {"Page 2 of 2</span></div></header><section><table class=\"report-table fixed-columns\">"
        "<colgroup><col class=\"col-width-5\"><col class=\"col-width-6\"></colgroup><thead><tr>"
        "<th>Name</th><th>Amount</th></tr></thead><tbody><tr class=\"summary\"><th colspan",
        "<div class=\"report-writing-space\" aria-label=\"Blank dispatch entry\"></div>"},
       {}});
  Document titled = totalled(orders(2));
  // SummaryBox moves the totals out of the table into a box of their own, so no summary row may
  // remain in the table. A column's SummaryTitle replaces its Title there, as for Amount, while
  // Name falls back to its Title.
  titled.Definition.SummaryBox = true;
  titled.Definition.SummaryTitle = "Totals";
  titled.Definition.Columns[1].SummaryTitle = "Sum of amounts";
  cases.push_back({"summary box with title",
                   std::move(titled),
                   {"<table class=\"report-table summary-box\"><caption>Totals</caption><thead>"
                    "<tr><th>Column</th><th>Total</th></tr></thead><tbody><tr><th>Name</th><td "
                    "class=\"number\">names</td></tr><tr><th>Sum of amounts</th>",
                    "<tr><th>Report Count</th><td class=\"number\">2</td></tr>"},
                   {"<tr class=\"summary\">"}});
  Document grand = totalled(orders(2));
  // This box is for the root section alone (level 0). Unlike the one above it leaves out the text
  // total of Name and the report count, and its caption carries the record count instead.
  grand.Definition.Layout.GrandSummaryBox = true;
  cases.push_back({"grand summary box",
                   std::move(grand),
                   {"<caption>Summary · Records: 2</caption>",
                    "<tbody><tr><th>Amount</th><td class=\"number\">55</td></tr></tbody>"},
                   {"<th>Name</th><td", "Report Count"}});
  Document forms = totalled(orders(1));
  // Assigning the whole Layout also resets the fields not named here to their defaults.
  forms.Definition.Layout = {.Kind = "form", .Orientation = "landscape", .PagePerRecord = true};
  cases.push_back(
      {"forms",
       std::move(forms),
       {"<body class=\"report-landscape\">",
        "<article class=\"report-form page-record\" data-record=\"1\"><div class=\"form-band\">"
        "<div class=\"report-col-5\"><div class=\"form-label\">Name</div><div "
        "class=\"form-value\">N1</div></div>",
        "<dl class=\"form-totals\"><dt>Name — Total</dt><dd>names</dd><dt>Amount — "
        "Total</dt><dd>55</dd></dl>"},
       {}});
  Document matrix = totalled(orders(3));
  matrix.Definition.Layout.Kind = "matrix";
  // A matrix writes a table for each band, so moving Amount to band 1 leaves Name alone in the
  // first one. Records are not written at all, hence no data-record.
  matrix.Definition.Columns[1].Band = 1;
  cases.push_back({"matrix",
                   std::move(matrix),
                   {"<table class=\"report-table\"><colgroup><col class=\"col-width-5\">"
                    "</colgroup><thead><tr><th>Name</th></tr></thead><tbody><tr "
                    "class=\"summary\"><td class=\"number\">names</td></tr></tbody></table>"},
                   {"data-record"}});
  Document grouped = orders(0);
  // The company text and the first footer are empty on purpose: an empty header or footer line
  // must leave no element behind, while its neighbours are still written.
  grouped.Root.Children.push_back({.Header = {{"company", ""}, {"title", "Acme"}},
                                   .Footer = {"", "Done & dusted"},
                                   .Title = "Group",
                                   .Level = 1,
                                   .Records = {textRecord(7, {"a", "1"})}});
  grouped.Count = 1;
  grouped.Definition.HideHeader = true;
  // A new page shows here as the class page-before, since a page without sheets leaves the break
  // to the printer.
  grouped.Root.Children[0].NewPage = true;
  cases.push_back({"groups",
                   std::move(grouped),
                   {"<section class=\"page-before\"><h2>Group</h2><div class=\"group-header "
                    "group-title\">Acme</div><table",
                    "</table><p class=\"group-footer\">Done &amp; dusted</p></section>"},
                   {"group-company\">"}});

  // EXPECT keeps the loop going after a mismatch, so one run reports every failing case by its
  // name.
  for (const Case& c : cases) {
    std::string text = page(c.document);
    for (const std::string& part : c.present) {
      EXPECT_NE(text.find(part), std::string::npos) << c.name << ": " << part;
    }
    for (const std::string& part : c.absent) {
      EXPECT_EQ(text.find(part), std::string::npos) << c.name << ": " << part;
    }
  }
}

TEST(Page, EscapesEveryText) {
  Document document = orders(1);
  document.Definition.Title = "A&B <\"x\"> 'y'";
  document.Root.Records[0].Cells[0].Text = "<script>";
  document.Root.Children.push_back({.Footer = {"a & b"}, .Level = 1});
  std::string text = page(document);
  // The title appears twice, once in the title element and once in the heading of the single
  // sheet, and both must be escaped.
  EXPECT_EQ(occurrences(text, "A&amp;B &lt;&quot;x&quot;&gt; &#39;y&#39;"), 2);
  EXPECT_NE(text.find("<title>A&amp;B &lt;&quot;x&quot;&gt; &#39;y&#39;</title>"),
            std::string::npos);
  EXPECT_NE(text.find("<td>&lt;script&gt;</td>"), std::string::npos);
  EXPECT_NE(text.find("<p class=\"group-footer\">a &amp; b</p>"), std::string::npos);
  // The page has no script element of its own, so a single match would come from the unescaped
  // cell text.
  EXPECT_EQ(text.find("<script>"), std::string::npos);
}

TEST(Page, Refusals) {
  Document hidden = orders(1);
  for (Column& column : hidden.Definition.Columns) column.Hidden = true;
  Document labels = orders(1);
  // Only 1 and 3 across, or 0 for the default, are accepted. The planner's labelColumns would
  // count 2 as 1, so the refusal has to come from the page itself.
  labels.Definition.Layout = {.Kind = "labels", .LabelColumns = 2};
  Document short_row = orders(2);
  // The short record is the second one, so a check of the first record alone would not find it.
  short_row.Root.Records[1].Cells.pop_back();
  struct Case {
    const Document* document;
    std::string message;
  };
  for (const Case& c : {Case{&hidden, "report has no visible columns"},
                        Case{&labels, "invalid mailing-label columns"},
                        Case{&short_row, "report row has 1 cells for 2 columns"}}) {
    html::StringSink sink;
    auto status = HTML(*c.document, sink);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), c.message);
    // The sink must still be empty: a document is refused before any output, so no half-written
    // page can reach the caller.
    EXPECT_TRUE(sink.text().empty());
  }
  // The same document with a valid count is accepted, which shows that the count alone caused the
  // refusal.
  labels.Definition.Layout.LabelColumns = 3;
  EXPECT_NE(page(labels).find("label-grid labels-3"), std::string::npos);
}

TEST(Page, StylesheetHoldsTheGeneratedRules) {
  const std::string& sheet = Styles();
  // Compares addresses, not texts: both calls must return the same string.
  EXPECT_EQ(&sheet, &Styles());
  // 5 is the smallest size the planner's font can return, and 512 below is the widest column. A
  // class without its rule would leave such a page unstyled, so the ends of both ranges are
  // checked.
  EXPECT_NE(sheet.find(".report-size-5 { --report-font: 5px; }\n"), std::string::npos);
  EXPECT_NE(sheet.find(".form-band > .report-col-512 { width: 512ch; }\n"), std::string::npos);
  EXPECT_NE(sheet.find(".report-table col.col-width-512 { width: calc(512ch + 16px); "
                       "--cell-width: 512ch; }\n"),
            std::string::npos);
  html::StringSink linked;
  ASSERT_TRUE(renderHTML(orders(1), false, linked));
  EXPECT_NE(linked.text().find("<link rel=\"stylesheet\" href=\"/report-print.css\">"),
            std::string::npos);
  EXPECT_EQ(linked.text().find("<style>"), std::string::npos);
}

// A plain list without its header is written whole, as it prints, and
// tells where the rows of each printed page begin and where its last row
// ends; no other page is cut.
TEST(Page, APlainListTellsWhereItsPrintedPagesBegin) {
  // On a landscape Letter page about 725 px are left inside the margins. The column headings take
  // 28.4 px and so does each one-line row, so 24 rows fit.
  auto hidden = [](int count) {
    Document document = orders(count);
    document.Definition.HideHeader = true;
    document.Definition.Layout.Orientation = "landscape";
    return document;
  };
  const Document list = hidden(60);
  std::vector<std::size_t> pages;
  // 60 rows make pages of 24, 24 and 12, beginning at records 1, 25 and 49; the fourth offset
  // marks the end of the last row.
  const Result<std::string> html = HTML(list, &pages);
  ASSERT_TRUE(html) << html.error().message();
  EXPECT_EQ(*html, page(list));
  // ASSERT stops the test here, since the lines below index pages without checking its size.
  ASSERT_EQ(pages.size(), 4u);
  const std::string_view text = *html;
  EXPECT_TRUE(text.substr(pages[0]).starts_with("<tr data-record=\"1\">"));
  EXPECT_TRUE(text.substr(pages[1]).starts_with("<tr data-record=\"25\">"));
  EXPECT_TRUE(text.substr(pages[2]).starts_with("<tr data-record=\"49\">"));
  EXPECT_TRUE(text.substr(pages[3]).starts_with("</tbody></table></section></body></html>"));

  // Labels and pages with a header come in sheets, and 24 rows fill exactly one printed page, so
  // none of the three has anything to cut.
  Document labels = hidden(60);
  labels.Definition.Layout.Kind = "labels";
  Document headed = hidden(60);
  headed.Definition.HideHeader = false;
  const Document one_page = hidden(24);
  for (const Document* other : std::vector<const Document*>{&labels, &headed, &one_page}) {
    // Starts with a stale entry, so the test also shows that the call empties the vector and does
    // not merely leave it alone.
    pages = {1};
    ASSERT_TRUE(HTML(*other, &pages));
    EXPECT_TRUE(pages.empty());
  }
}

// Statements, groups that each begin a printed page on a page without its
// header, tell where each begins and where the last ends, so that the
// preview shows one at a time; a group that runs on from the one before,
// or a single statement, leaves the page in one piece.
TEST(Page, StatementsTellWhereEachBegins) {
  auto statements = [](int count) {
    Document document = orders(0);
    document.Definition.HideHeader = true;
    for (int g = 1; g <= count; ++g) {
      // The reference is used within this round only, as the next emplace_back may move the
      // groups.
      Section& group = document.Root.Children.emplace_back();
      group.Level = 1;
      group.NewPage = true;
      group.Header.push_back({.Role = "title", .Text = "Statement " + std::to_string(g)});
      group.Records.push_back(textRecord(g, {"N" + std::to_string(g), "1"}));
      group.Footer.push_back("Thank you");
    }
    document.Count = count;
    return document;
  };
  const Document three = statements(3);
  std::vector<std::size_t> pages;
  const Result<std::string> html = HTML(three, &pages);
  ASSERT_TRUE(html) << html.error().message();
  EXPECT_EQ(*html, page(three));
  ASSERT_EQ(pages.size(), 4u);
  const std::string_view text = *html;
  for (int g = 1; g <= 3; ++g) {
    // Consecutive offsets bound one statement, so the slice must be a complete section. The three
    // statements need four offsets, the last being the end of the third.
    const std::string_view one = text.substr(pages[g - 1], pages[g] - pages[g - 1]);
    EXPECT_TRUE(one.starts_with("<section class=\"page-before\">")) << one;
    EXPECT_TRUE(one.ends_with("</section>")) << one;
    // The "<" ties the number to the end of the title, so a longer number beginning with the same
    // digit would not match.
    EXPECT_NE(one.find("Statement " + std::to_string(g) + "<"), std::string_view::npos) << one;
    EXPECT_EQ(occurrences(std::string(one), "Thank you"), 1) << one;
  }
  // The closing tag of the root section stays outside the last slice, as it belongs to no
  // statement.
  EXPECT_TRUE(text.substr(pages[3]).starts_with("</section></body></html>"));

  Document running_on = statements(3);
  // One group that runs on is enough to leave the whole page uncut, even though the others still
  // begin new pages.
  running_on.Root.Children[1].NewPage = false;
  Document headed = statements(3);
  headed.Definition.HideHeader = false;
  const Document one = statements(1);
  for (const Document* other : std::vector<const Document*>{&running_on, &headed, &one}) {
    pages = {1};
    ASSERT_TRUE(HTML(*other, &pages));
    EXPECT_TRUE(pages.empty());
  }
}

// The pages Chromium prints of `document`; 0 when it cannot print.
int printedPages(const Document& document) {
  TempDir dir("report-print");
  std::filesystem::path base = dir.path();
  std::filesystem::path html_file = base / "report.html";
  std::filesystem::path pdf_file = base / "report.pdf";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before Chromium opens it.
  std::ofstream(html_file) << page(document);
  std::string print =
      "chromium --headless --no-sandbox --disable-gpu --no-pdf-header-footer "
      "--user-data-dir=" +
      (base / "profile").string() + " --print-to-pdf=" + pdf_file.string() + " file://" +
      html_file.string() + " >/dev/null 2>&1";
  // A failed command gives 0, which matches no expected count, so the test fails rather than
  // passing unnoticed.
  if (std::system(print.c_str()) != 0) return 0;
  std::string info = "pdfinfo " + pdf_file.string() + " > " + (base / "info").string();
  if (std::system(info.c_str()) != 0) return 0;
  std::ifstream in(base / "info");
  std::string line;
  int pages = 0;
  while (std::getline(in, line)) {
    // stoi skips the spaces that pad the value after the six characters of "Pages:".
    if (line.starts_with("Pages:")) pages = std::stoi(line.substr(6));
  }
  return pages;
}

// The pages a preview shows of `document`: its sheets, else the printed
// pages of a plain list, else one.
int previewPages(const Document& document) {
  std::vector<std::size_t> pages;
  const std::string html = HTML(document, &pages).value_or("");
  const int sheets = occurrences(html, "<main class=\"report-sheet");
  if (sheets > 0) return sheets;
  // The offsets hold one more entry than there are pages, so 4 offsets mean 3 pages; an empty list
  // means the page was not cut.
  return pages.empty() ? 1 : static_cast<int>(pages.size()) - 1;
}

// Each page of a preview prints as one page: the planner's estimates hold
// in the browser, for a listing, for mailing labels, whose sheets hold what
// a page of them held before they came in sheets, and for a plain list
// written whole.
TEST(Page, PrintsOneSheetAPage) {
  if (std::system("command -v chromium >/dev/null && command -v pdfinfo >/dev/null") != 0) {
    GTEST_SKIP() << "chromium and pdfinfo are needed";
  }
  Document listing = orders(0);
  // One column is left, to match the single cell of each record added below. A sheet holds 41 such
  // rows, so 100 of them make 41, 41 and 18.
  listing.Definition.Columns.pop_back();
  for (int i = 1; i <= 100; ++i) listing.Root.Records.push_back(textRecord(i, {"x"}));
  listing.Count = 100;
  auto labels = [](int count, int across) {
    Document document;
    std::vector<Column> lines;
    for (const char* id : {"NAME", "CONTACT", "STREET", "CITY"}) {
      lines.push_back({.ID = id, .Title = id, .Expression = id});
    }
    document.Definition = tableReport(std::move(lines));
    // A label of four lines comes to about 92 px and is raised to the 25 mm minimum; rounded up
    // and with its gap, a row takes 133 px. The sheet offers 960 + 38 = 998 px, hence seven rows.
    document.Definition.Layout = {.Kind = "labels", .LabelColumns = across};
    document.Definition.HideHeader = true;
    for (int i = 1; i <= count; ++i) {
      document.Root.Records.push_back(
          textRecord(i, {"Name " + std::to_string(i), "Contact", "1 Street", "City"}));
    }
    document.Count = count;
    return document;
  };
  auto list = [](int count, int width) {
    Document document;
    document.Definition = tableReport({Column{.ID = "A", .Title = "A", .Expression = "A"}});
    document.Definition.Layout.Orientation = "landscape";
    document.Definition.HideHeader = true;
    for (int i = 1; i <= count; ++i) {
      // The width of the text decides how far the browser shrinks the table, and so how many rows
      // fit on a page.
      document.Root.Records.push_back(textRecord(i, {std::string(width, 'x')}));
    }
    document.Count = count;
    return document;
  };
  struct Case {
    std::string name;
    Document document;
    int pages;
  };
  std::vector<Case> cases;
  cases.push_back({"listing", std::move(listing), 3});
  // Seven rows of labels a page; nine when three across shrink the page.
  cases.push_back({"labels", labels(15, 1), 3});
  // Three labels across are about 945 px wide on a 720 px sheet. The shrinking raises the room to
  // 1259 + 38 = 1297 px, which holds nine rows of 133 px, or 27 labels a sheet.
  cases.push_back({"labels three across", labels(54, 3), 2});
  // 24 rows a page; 28 when the list is shrunk to fit the page, 37 when it
  // is shrunk all the browser shrinks it.
  cases.push_back({"plain list", list(60, 1), 3});
  // 152 characters make the table about 1114 px wide against 965 px of paper, a shrink of 1.15. 84
  // rows fill three pages of 28 exactly, so losing one row a page would show as a fourth page.
  cases.push_back({"plain list shrunk", list(84, 152), 3});
  // 300 characters would need a shrink of about 2.26, but it stops at 1.5, which gives 37 rows a
  // page.
  cases.push_back({"plain list shrunk the most", list(111, 300), 3});
  for (const Case& c : cases) {
    // Both counts are held to the same number: the first failing alone points to the planner, the
    // second alone to the browser's layout or to a print that did not run.
    EXPECT_EQ(previewPages(c.document), c.pages) << c.name;
    EXPECT_EQ(printedPages(c.document), c.pages) << c.name;
  }
}

}  // namespace
}  // namespace tessaly::report::definition
