#include "tessaly/report/definition/pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessaly/report/definition/page.h"
#include "tessaly/report/definition/testing.h"

namespace tessaly::report::definition {
namespace {

// A one-column table document of `count` single-line records.
Document listing(int count, std::string title = "Orders") {
  Document document;
  document.Definition = tableReport({Column{.ID = "A", .Title = "A", .Expression = "A"}});
  document.Definition.Title = std::move(title);
  for (int i = 1; i <= count; ++i) document.Root.Records.push_back(textRecord(i, {"x"}));
  document.Count = count;
  return document;
}

Summary totals(std::string text, std::int64_t count) {
  return {.Total = {{.Text = std::move(text), .Numeric = true}},
          .Average = {{}},
          .Count = count,
          .HasTotal = true};
}

PagePlan plan(const Document& document) {
  return paginate(document, columnLayout(document).value());
}

// Each sheet as its fragments: "(" title, record count, "end" when the
// closing material is there, "cont" for a continuation, blanks, children ")".
std::string describe(const Fragment& f) {
  std::string text = "(" + f.section->Title + "r" + std::to_string(f.records.size());
  if (f.closing) text += " end";
  if (f.continuation) text += " cont";
  if (f.blanks > 0) text += " b" + std::to_string(f.blanks);
  for (const auto& child : f.children) text += " " + describe(*child);
  return text + ")";
}

std::string describe(const PagePlan& p) {
  std::string text;
  for (const Sheet& sheet : p.sheets) {
    if (!text.empty()) text += "|";
    text += describe(*sheet.root);
  }
  return text;
}

// A document and the sheets it is planned into, as `describe` writes them.
struct SheetCase {
  std::string name;
  Document document;
  std::string sheets;
};

TEST(Pages, FontFitsTheWidestBand) {
  struct Case {
    int width;
    std::string orientation;
    int font;
  };
  for (const Case& c : std::vector<Case>{{79, "portrait", 12},
                                         {99, "portrait", 10},
                                         {199, "portrait", 5},
                                         {99, "landscape", 12}}) {
    Document document = listing(1);
    document.Definition.Columns[0].Width = c.width;
    document.Definition.Layout.Orientation = c.orientation;
    EXPECT_EQ(plan(document).font, c.font) << c.width + 1 << " " << c.orientation;
  }
}

// A form keeps its type whatever its width: a band wider than the sheet
// wraps, and its records take the more room for it.
TEST(Pages, AWideFormWrapsRatherThanShrinks) {
  auto form = [](int width) {
    Document document;
    std::vector<Column> columns;
    for (const char* id : {"A", "B", "C"}) {
      columns.push_back(Column{.ID = id, .Title = id, .Expression = id, .Width = width});
    }
    document.Definition = tableReport(columns);
    document.Definition.Layout = {.Kind = "form", .Orientation = "landscape"};
    for (int i = 1; i <= 30; ++i) document.Root.Records.push_back(textRecord(i, {"x", "y", "z"}));
    document.Count = 30;
    return plan(document);
  };
  const PagePlan narrow = form(30);
  const PagePlan wide = form(60);
  EXPECT_EQ(narrow.font, 12);
  EXPECT_EQ(wide.font, 12);
  ASSERT_FALSE(wide.sheets.empty());
  // Two lines of a band where one held it.
  EXPECT_LT(wide.sheets[0].root->records.size(), narrow.sheets[0].root->records.size());
  EXPECT_GT(wide.sheets.size(), narrow.sheets.size());
}

TEST(Pages, FillsSheetsUpToTheBudgetLeftByTheTitle) {
  EXPECT_EQ(describe(plan(listing(100))), "(r41)|(r41)|(r18)");
  // Two title rows leave 862 pixels: 21 for the headings and 40 rows.
  EXPECT_EQ(describe(plan(listing(100, std::string(130, 'T')))), "(r40)|(r40)|(r20)");
  EXPECT_EQ(lineRows("abc\n\nabcdefg", 3), 5);
  EXPECT_EQ(lineRows("ééé", 3), 1);
}

TEST(Pages, BreaksAndClosingMaterial) {
  auto grouped = [](bool new_page) {
    Document document = listing(0);
    for (int g = 1; g <= 2; ++g) {
      Section group{.Title = "G" + std::to_string(g), .Level = 1, .NewPage = new_page};
      for (int i = 1; i <= 3; ++i) group.Records.push_back(textRecord(g * 10 + i, {"x"}));
      document.Root.Children.push_back(std::move(group));
    }
    document.Count = 6;
    return document;
  };
  auto totalled = [](int blanks) {
    Document document = listing(41);
    document.Root.Summary = totals("41", 41);
    document.Definition.Layout.BlankRecords = blanks;
    return document;
  };
  Document per_record = listing(3);
  per_record.Definition.Layout = {.Kind = "form", .Orientation = "portrait", .PagePerRecord = true};
  Document tall = listing(3);
  tall.Root.Records[1].Cells[0].Text = std::string(99, '\n');
  Document nested = listing(0);
  nested.Root.Summary = totals("37", 37);
  Section group{.Title = "G", .Level = 1};
  group.Footer = {"end of G"};
  for (int i = 1; i <= 37; ++i) group.Records.push_back(textRecord(i, {"x"}));
  nested.Root.Children.push_back(std::move(group));
  nested.Count = 37;

  std::vector<SheetCase> cases;
  cases.push_back({"groups", grouped(false), "(r0 (G1r3) (G2r3))"});
  cases.push_back({"new_page", grouped(true), "(r0 (G1r3))|(r0 (G2r3))"});
  cases.push_back({"page_per_record", std::move(per_record), "(r1)|(r1)|(r1)"});
  // The last record does not fit with the totals: both start a sheet.
  cases.push_back({"last record kept", totalled(0), "(r40)|(r1 end)"});
  // With blank entries the last record reserves nothing; the totals start
  // the next sheet alone and repeat the headings there.
  cases.push_back({"blank records", totalled(1), "(r41)|(r0 end cont b1)"});
  // The last record would fit with its group's footer, not with the
  // report's totals that end with it too.
  cases.push_back({"enclosing closing", std::move(nested), "(r0 (Gr36))|(r0 end (Gr1 end))"});
  cases.push_back({"oversized", std::move(tall), "(r1)|(r1)|(r1)"});
  for (const SheetCase& c : cases) EXPECT_EQ(describe(plan(c.document)), c.sheets) << c.name;
}

// Without its header a table has no sheets; a plain list of records is
// planned into the pages a browser prints it on: a landscape page holds the
// headings and 24 rows of 28.4 pixels, a table wider than the page is
// shrunk to fit it, by at most 1.5, and holds as many more.
TEST(Pages, HiddenHeaderHasNoSheetsButAPlainListIsPlannedAsItPrints) {
  auto hidden = [](int count, int width, std::string orientation = "landscape") {
    Document document = listing(count);
    document.Definition.HideHeader = true;
    document.Definition.Layout.Orientation = std::move(orientation);
    document.Definition.Columns[0].Width = width;
    return document;
  };
  Document tall = hidden(30, 1);
  tall.Root.Records[0].Cells[0].Text = "a\nb\nc";
  Document oversized = hidden(3, 1);
  oversized.Root.Records[1].Cells[0].Text = std::string(99, '\n');
  Document grouped = hidden(0, 1);
  grouped.Root.Children.push_back(listing(60).Root);
  Document totalled = hidden(60, 1);
  totalled.Root.Summary = totals("60", 60);
  Document footed = hidden(60, 1);
  footed.Root.Footer = {"end"};
  Document blanks = hidden(60, 1);
  blanks.Definition.Layout.BlankRecords = 1;
  Document forms = hidden(60, 1);
  forms.Definition.Layout.Kind = "form";
  struct Case {
    std::string name;
    Document document;
    // The records of each printed page; none when the page is not planned.
    std::string pages;
  };
  std::vector<Case> cases;
  cases.push_back({"one page", hidden(20, 1), "20"});
  cases.push_back({"many pages", hidden(60, 1), "24|24|12"});
  cases.push_back({"portrait", hidden(70, 1, "portrait"), "32|32|6"});
  // 152 characters take 1114 pixels: 1.154 times the page.
  cases.push_back({"shrunk to fit", hidden(84, 152), "28|28|28"});
  cases.push_back({"shrunk 1.5 at most", hidden(100, 300), "37|37|26"});
  // Three lines make a row of 63.2 pixels.
  cases.push_back({"a tall row", std::move(tall), "23|7"});
  cases.push_back({"a row taller than a page", std::move(oversized), "1|1|1"});
  cases.push_back({"empty", hidden(0, 1), ""});
  // A list among other things prints as the browser lays them out.
  cases.push_back({"grouped", std::move(grouped), ""});
  cases.push_back({"totalled", std::move(totalled), ""});
  cases.push_back({"footed", std::move(footed), ""});
  cases.push_back({"blank records", std::move(blanks), ""});
  cases.push_back({"forms", std::move(forms), ""});
  for (const Case& c : cases) {
    const PagePlan p = plan(c.document);
    EXPECT_TRUE(p.sheets.empty()) << c.name;
    EXPECT_EQ(p.font, 12) << c.name;
    std::string pages;
    for (std::size_t i = 0; i < p.printed.size(); ++i) {
      const std::size_t end =
          i + 1 < p.printed.size() ? p.printed[i + 1] : c.document.Root.Records.size();
      if (i > 0) pages += "|";
      pages += std::to_string(end - p.printed[i]);
    }
    EXPECT_EQ(pages, c.pages) << c.name;
  }
  // With its header a list comes in sheets and is not planned again.
  Document headed = hidden(60, 1);
  headed.Definition.HideHeader = false;
  EXPECT_TRUE(plan(headed).printed.empty());
}

// A sheet of labels holds what a printed page does: rows of 25 mm labels
// 10 mm apart (133 pixels a row), as many across as the layout sets, below
// the sheet header unless it is hidden; a row is never split.
TEST(Pages, LabelsComeInSheetsOfRowsDown) {
  auto labels = [](int count, bool hidden, int across) {
    Document document = listing(count);
    document.Definition.Layout = {.Kind = "labels", .LabelColumns = across};
    document.Definition.HideHeader = hidden;
    document.Definition.Columns[0].Width = 199;
    return document;
  };
  Document tall = labels(11, true, 1);
  tall.Root.Records[0].Cells[0].Text = std::string(9, '\n');
  Document grouped = labels(0, true, 3);
  for (int g = 1; g <= 2; ++g) {
    Section group{.Title = "G" + std::to_string(g), .Level = 1};
    for (int i = 1; i <= 4; ++i) group.Records.push_back(textRecord(g * 10 + i, {"x"}));
    grouped.Root.Children.push_back(std::move(group));
  }
  grouped.Count = 8;
  std::vector<SheetCase> cases;
  cases.push_back({"under the header", labels(20, false, 0), "(r6)|(r6)|(r6)|(r2)"});
  cases.push_back({"header hidden", labels(15, true, 1), "(r7)|(r7)|(r1)"});
  // Three labels across are wider than the sheet, which is printed shrunk
  // to fit them, so nine rows come on it.
  cases.push_back({"three across", labels(60, true, 3), "(r27)|(r27)|(r6)"});
  // Ten lines make a label of 235 pixels with its gap.
  cases.push_back({"a tall label", std::move(tall), "(r6)|(r5)"});
  // Titles take their room; the rows of each group start anew.
  cases.push_back({"groups", std::move(grouped), "(r0 (G1r4) (G2r4))"});
  cases.push_back({"empty", labels(0, true, 1), "(r0 end)"});
  for (const SheetCase& c : cases) {
    PagePlan p = plan(c.document);
    EXPECT_EQ(describe(p), c.sheets) << c.name;
    EXPECT_EQ(p.font, 12) << c.name;
  }
}

}  // namespace
}  // namespace tessaly::report::definition
