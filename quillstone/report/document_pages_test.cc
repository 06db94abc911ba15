/*
 * Checks the page layout, the print options, the artwork rules, the JSON forms and the size limit
 * of the document pages. Most tests build a sample with job(), change a field or two, render it
 * through html() and look for exact pieces of markup, so a change to tags, attributes or their
 * order shows up here. The last test prints real pages with a browser and reads the sheets back,
 * and is skipped where the tools are missing.
 */
#include "quillstone/report/document_pages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tessaly/base/hash.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/temp_dir.h"
#include "tessaly/store/store.h"

namespace quillstone::report {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Moves on by one character after each match, so overlapping matches count separately.
std::size_t count(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A PNG data URL of a 1 x 1 image's header: the page reads no further.
std::string artwork() {
  // Bytes 16 to 19 hold the width 1 and 20 to 23 the height 1, the last bytes graphicURL looks at.
  // There is no image data, so this passes the check without being a complete PNG.
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0,
                                         0,    13,  'I', 'H', 'D',  'R',  0,    0,    0, 1,
                                         0,    0,   0,   1,   8,    0,    0,    0,    0};
  return "data:image/png;base64," + tessaly::Base64Encode(png);
}

// An unposted job with both graphics and all print options on, so a test has to switch off only
// what it examines. The angle brackets in the billing name are there for the escaping check, and
// the numbered areas tell the lines apart.
OrderDocument job(int lines) {
  OrderDocument d{.HeaderGraphic = artwork(),
                  .FooterGraphic = artwork(),
                  .ID = 7,
                  .Kind = "Job",
                  .Number = "J100",
                  .Date = "2024-03-01",
                  .Job = "J100",
                  .Status = "Outstanding",
                  .PO = "PO-9",
                  .Bill = {"Ann <Smith>"},
                  .Site = {"12 Elm St"},
                  .Company = {"Acme Cleaning", "1 Main St"},
                  .Footer = {"Thank you"},
                  .Subtotal = "90.00",
                  .Tax = "10.00",
                  .Total = "100.00",
                  .Duration = "  1:30",
                  .Comments = "Side door",
                  .Options = {.Totals = "Y", .Prices = "Y", .Times = "Y"}};
  for (int i = 0; i < lines; ++i) {
    d.Lines.push_back({.Area = "LIVING" + std::to_string(i),
                       .Description = "STEAM CLEAN",
                       .Time = "01:30",
                       .Amount = "45.00"});
  }
  return d;
}

std::string html(std::vector<OrderDocument> documents, const DocumentPrintLayout& layout = {}) {
  tessaly::Result<std::string> page = DocumentHTML(std::move(documents), layout);
  // The message is evaluated only on failure, when there is an error to read. After a failure the
  // caller gets an empty string, so its own checks still run; a check that something is absent
  // then passes, and this expectation is the one that reports the problem.
  EXPECT_TRUE(page.has_value()) << page.error().message();
  return page.value_or("");
}

TEST(DocumentPages, PagesOfTwentyRows) {
  const struct {
    int lines;
    std::size_t pages;
  } cases[] = {{0, 1}, {20, 1}, {21, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    const std::string page = html({job(c.lines)});
    EXPECT_EQ(count(page, "<article"), c.pages);
    // Matches rows without a class. Guide rows carry one and would be missed, but this layout asks
    // for none. For 21 lines the count is 2 * 21 = 42.
    EXPECT_EQ(count(page, "<tr>"), c.pages * 21);  // the heading row and 20
    EXPECT_EQ(count(page, "Continued\u2026"), c.pages - 1);
    EXPECT_EQ(count(page, "class=\"bottom\""), 1U);
    EXPECT_EQ(count(page, "<footer class=\"footer\">Thank you</footer>"), 1U);
    EXPECT_EQ(count(page, "alt=\"Company header artwork\""), c.pages);
    EXPECT_EQ(count(page, "alt=\"Company footer artwork\""), c.pages);
    EXPECT_EQ(count(page, "<h1>Job # J100</h1>"), c.pages);
    EXPECT_EQ(count(page, "<td>LIVING"), static_cast<std::size_t>(c.lines));
  }
  const std::string page = html({job(21)});
  EXPECT_THAT(page, HasSubstr("<title>Order / Estimate / Invoice</title>"));
  EXPECT_THAT(page, HasSubstr("<article class=\"document-page\" aria-label=\"Job J100\">"));
  EXPECT_THAT(page, HasSubstr("<p>P.O. # PO-9</p>"));
  EXPECT_THAT(page, HasSubstr("<div class=\"company\">Acme Cleaning\n1 Main St</div>"));
  EXPECT_THAT(page, HasSubstr("Ann &lt;Smith&gt;"));
  // The search is case-sensitive, so it passes over the lower-case class name in the style sheet
  // and finds the note on the first page. The closing block and then the footer text must follow
  // it.
  EXPECT_LT(page.find("Continued"), page.find("class=\"bottom\""));
  EXPECT_LT(page.find("class=\"bottom\""), page.find("<footer"));
}

TEST(DocumentPages, GuideLines) {
  OrderDocument posted = job(2);
  posted.Posted = true;
  posted.Kind = "Invoice";
  const struct {
    const char* name;
    OrderDocument document;
    DocumentPrintLayout layout;
    // Expected guide rows on the single page: 20 rows less the document's lines, so 2 lines leave
    // 18. Posting turns the same request into 0.
    std::size_t guides;
  } cases[] = {
      {"blank sample", job(0), {.Blank = true}, 20},
      {"unposted with guide lines", job(2), {.GuideLines = true}, 18},
      {"posted with guide lines", posted, {.GuideLines = true}, 0},
      {"without guide lines", job(2), {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<documentPrintPage> pages = documentPages(c.document, c.layout);
    ASSERT_EQ(pages.size(), 1U);
    ASSERT_EQ(pages[0].Lines.size(), kDocumentPageRows);
    std::size_t guides = 0;
    for (const documentPrintLine& line : pages[0].Lines) guides += line.Guide ? 1 : 0;
    EXPECT_EQ(guides, c.guides);
    // Matches once per guide row, by its area cell. Quantity and amount have the same ten
    // underscores, but their cells carry the num class, and the other blanks differ in length.
    EXPECT_EQ(count(html({c.document}, c.layout), "<td>__________</td>"), c.guides);
  }
}

TEST(DocumentPages, PrintOptionsAndKinds) {
  // With times off the real line loses its time and the closing block its service time, while the
  // 19 guide rows keep the five-character blank.
  OrderDocument timesOff = job(1);
  timesOff.Options.Times = "N";
  const std::string noTimes = html({timesOff}, {.GuideLines = true});
  EXPECT_THAT(noTimes, Not(HasSubstr("01:30")));
  EXPECT_THAT(noTimes, Not(HasSubstr("Service Time:")));
  EXPECT_THAT(noTimes, HasSubstr("<td>_____</td>"));

  // The line amount goes, but the total stays: the two have separate options.
  OrderDocument pricesOff = job(1);
  pricesOff.Options.Prices = "N";
  const std::string noPrices = html({pricesOff});
  EXPECT_THAT(noPrices, Not(HasSubstr("45.00")));
  EXPECT_THAT(noPrices, HasSubstr("<dt>Total:</dt><dd>100.00</dd>"));

  // Prices are still "N" in this copy, so the amount can only come from posting. Totals do not get
  // that exception: the label remains with an empty amount. The job number takes the place of the
  // comments.
  OrderDocument invoice = pricesOff;
  invoice.Posted = true;
  invoice.Options.Totals = "N";
  const std::string posted = html({invoice});
  EXPECT_THAT(posted, HasSubstr("<td class=\"num\">45.00</td>"));
  EXPECT_THAT(posted, HasSubstr("<dt>Total:</dt><dd></dd>"));
  EXPECT_THAT(posted, HasSubstr("<p>Job # : J100</p>"));
  EXPECT_THAT(posted, Not(HasSubstr("Comments:")));

  // The sixth column changes both heading and content for a contract, and the payment rows
  // disappear. The last check renders an ordinary job to show that those rows are otherwise there.
  OrderDocument contract = job(1);
  contract.Kind = "Contract";
  contract.Lines[0].Frequency = "4";
  const std::string template_ = html({contract});
  EXPECT_THAT(template_, HasSubstr("<th>Freq.</th>"));
  EXPECT_THAT(template_, HasSubstr("<td>4</td>"));
  EXPECT_THAT(template_, Not(HasSubstr("Paid:")));
  EXPECT_THAT(template_, Not(HasSubstr("DueDate:")));
  EXPECT_THAT(html({job(1)}), HasSubstr("<dt>DueDate:</dt>"));

  OrderDocument gone = job(0);
  gone.Deleted = gone.Voided = true;
  const std::string history = html({gone});
  EXPECT_THAT(history,
              HasSubstr("<p class=\"history\">DELETED</p><p class=\"history\">VOIDED</p>"));
}

// The sample has valid artwork, so a missing image here is due to the layout. Prices still print
// on preprinted paper.
TEST(DocumentPages, ArtworkOnlyWhereItPrints) {
  const std::string preprinted = html({job(1)}, {.Preprinted = true});
  EXPECT_THAT(preprinted, HasSubstr("class=\"document-page preprinted\""));
  EXPECT_THAT(preprinted, Not(HasSubstr("<img")));
  EXPECT_THAT(preprinted, HasSubstr("45.00"));
  EXPECT_THAT(html({job(1)}, {.Blank = true}), Not(HasSubstr("<img")));

  OrderDocument unsafe = job(0);
  // The two texts fail at different points: the first lacks the PNG prefix, while the second has
  // it but decodes to three bytes, fewer than the 24 a header needs.
  unsafe.HeaderGraphic = "javascript:alert(1)";
  unsafe.FooterGraphic = "data:image/png;base64,AAAA";
  const std::string page = html({unsafe});
  EXPECT_THAT(page, Not(HasSubstr("<img")));
  // The style sheet also mentions with-artwork, so the check looks for the whole class attribute.
  EXPECT_THAT(page, Not(HasSubstr("class=\"company-art with-artwork\"")));
}

TEST(DocumentPages, JSONForms) {
  OrderDocument d = job(1);
  // Both fields are left out when empty, so the JSON has to open with the footer graphic. The size
  // of the line is empty too but is still written.
  d.HeaderGraphic.clear();
  d.Lines[0].Frequency = "";
  tessaly::json::Writer out;
  ASSERT_TRUE(d.WriteJSON(out).has_value());
  const std::string& text = out.text();
  EXPECT_TRUE(text.starts_with(R"({"footer_graphic":"data:image/png;base64,)")) << text;
  EXPECT_THAT(text, HasSubstr(R"("lines":[{"area":"LIVING0","size":"",)"));
  EXPECT_THAT(text, HasSubstr(R"("options":{"totals":"Y","prices":"Y","times":"Y"})"));
  EXPECT_THAT(text, Not(HasSubstr("header_graphic")));
  EXPECT_THAT(text, Not(HasSubstr("frequency")));
  auto tree = tessaly::json::Parse(text);
  ASSERT_TRUE(tree.has_value());
  // The round trip covers the omitted members as well: a missing header graphic and frequency read
  // back as empty strings.
  EXPECT_EQ(OrderDocument::ReadJSON(*tree), d);
  // Names in mixed case are found, and the many members missing from this text do not make the
  // read fail.
  auto upper = tessaly::json::Parse(R"({"ID":3,"KIND":"Estimate","Lines":[{"AREA":"x"}]})");
  ASSERT_TRUE(upper.has_value());
  const auto read = OrderDocument::ReadJSON(*upper);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->ID, 3);
  EXPECT_EQ(read->Kind, "Estimate");
  EXPECT_EQ(read->Lines.at(0).Area, "x");

  tessaly::json::Writer layout;
  ASSERT_TRUE(DocumentPrintLayout{.Blank = true}.WriteJSON(layout).has_value());
  // Unlike an empty graphic, a false setting is written out.
  EXPECT_EQ(layout.text(), R"({"Blank":true,"Preprinted":false,"GuideLines":false})");
}

// The page set stops growing once it passes the preview limit, however
// many documents were selected.
TEST(DocumentPages, OutputCap) {
  std::vector<OrderDocument> documents(130, job(0));
  // The comments alone come to 130 * 1,048,576 = 136,314,880 bytes, above the limit of
  // 134,217,728, which is 128 such comments. They are printed because the sample is not posted.
  for (OrderDocument& d : documents) d.Comments.assign(1 << 20, 'x');
  const tessaly::Result<std::string> page = DocumentHTML(std::move(documents), {});
  ASSERT_FALSE(page.has_value());
  EXPECT_TRUE(page.error().Is(tessaly::store::ErrTooBroad));
  EXPECT_THAT(page.error().message(),
              HasSubstr("report output exceeds the preview size, choose a shorter period"));
}

// What a browser prints: one sheet per page of a document, the table head
// on every sheet and "Continued…" on all but a document's last.
TEST(DocumentPages, PrintsOneSheetAPage) {
  // The shell command fails if any one of the three tools is missing.
  if (std::system("command -v chromium >/dev/null && command -v pdfinfo >/dev/null && "
                  "command -v pdftotext >/dev/null") != 0) {
    GTEST_SKIP() << "chromium and poppler's tools are needed";
  }
  OrderDocument contract = job(2);
  contract.Kind = "Contract";
  contract.Number = "C7";
  for (auto& line : contract.Lines) line.Frequency = "4";
  OrderDocument blank = job(0);
  blank.Number = "";
  const struct {
    const char* name;
    OrderDocument document;
    DocumentPrintLayout layout;
    int sheets;
  } cases[] = {
      {"21 lines", job(21), {.GuideLines = true}, 2},
      {"blank sample", blank, {.Blank = true}, 1},
      {"contract", contract, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tessaly::TempDir dir("document-print");
    const std::filesystem::path base = dir.path();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the browser opens it. The browser's profile goes into the same temporary directory.
    std::ofstream(base / "page.html") << html({c.document}, c.layout);
    const std::string print =
        "chromium --headless --no-sandbox --disable-gpu --no-pdf-header-footer --user-data-dir=" +
        (base / "profile").string() + " --print-to-pdf=" + (base / "page.pdf").string() +
        " file://" + (base / "page.html").string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(print.c_str()), 0);
    const std::string info =
        "pdfinfo " + (base / "page.pdf").string() + " > " + (base / "info").string();
    ASSERT_EQ(std::system(info.c_str()), 0);
    std::ifstream in(base / "info");
    int sheets = 0;
    for (std::string line; std::getline(in, line);) {
      // The number starts after the six characters of the label, and stoi skips the spaces before
      // it. If the line is missing the count stays 0 and the assertion below fails.
      if (line.starts_with("Pages:")) sheets = std::stoi(line.substr(6));
    }
    ASSERT_EQ(sheets, c.sheets);
    for (int sheet = 1; sheet <= sheets; ++sheet) {
      const std::string text = (base / ("sheet" + std::to_string(sheet))).string();
      // Equal first and last page numbers extract a single sheet, so each check below applies to
      // that sheet alone.
      const std::string extract = "pdftotext -f " + std::to_string(sheet) + " -l " +
                                  std::to_string(sheet) + " " + (base / "page.pdf").string() + " " +
                                  text;
      ASSERT_EQ(std::system(extract.c_str()), 0);
      std::stringstream read;
      read << std::ifstream(text).rdbuf();
      const std::string words = read.str();
      EXPECT_THAT(words, HasSubstr("Service / Description")) << "sheet " << sheet;
      // Both comparisons work in two directions: the note must be on every sheet but the last and
      // absent there, and the totals must be on the last sheet and on no other.
      EXPECT_EQ(words.find("Continued\u2026") != std::string::npos, sheet < sheets)
          << "sheet " << sheet;
      EXPECT_EQ(words.find("SubTotal:") != std::string::npos, sheet == sheets) << "sheet " << sheet;
    }
  }
}

}  // namespace
}  // namespace quillstone::report
