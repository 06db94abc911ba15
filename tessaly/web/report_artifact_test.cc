/*
 * Checks how the files of a report run are accepted, named, cut into pages, kept and served over
 * HTTP. The plain tests call privateReportArtifacts, reportBaseName and DeclaredReportOutput
 * directly. The fixture tests share one path: prepare poses a question so that start() leaves the
 * run waiting, files_ is filled, and pressing "ok" lets the run finish with those files. The
 * answer to that press describes the artifacts, which are then fetched by their index under the
 * run's artifact route. files_ must therefore be set before the press, since the files of the
 * finished run come from it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tessaly/engine/enginetest/reports.h"
#include "tessaly/engine/errors.h"
#include "tessaly/report/definition/csv.h"
#include "tessaly/report/definition/page.h"
#include "tessaly/web/packed_bytes.h"
#include "tessaly/web/report_run.h"
#include "tessaly/web/report_run_testing.h"

namespace tessaly::web {
namespace {

using nlohmann::json;
using reporttest::Bytes;
using ReportArtifactTest = reporttest::ReportRunTest;

// Makes an artifact of `size` bytes, each an 'x'. The defaults give an empty HTML file that is no
// preview, so a case spells out only the property it is about.
ReportArtifact file(std::string name, std::string type = "text/html", std::size_t size = 0,
                    bool preview = false) {
  return {.Name = std::move(name),
          .MediaType = std::move(type),
          .Data = std::vector<std::uint8_t>(size, 'x'),
          .Preview = preview};
}

// `a` as an output that cut it into pieces at `at` gives it.
ReportArtifact cut(ReportArtifact a, std::vector<std::size_t> at) {
  // The offsets are the start of each piece followed by the end of the last one, so n pieces take
  // n + 1 offsets. With {1, 4, 10} on a file of 10 bytes, byte 0 is the head, the pieces are bytes
  // 1 to 3 and 4 to 9, and nothing is left for the tail.
  a.Sheets = std::move(at);
  return a;
}

// Runs a table of outputs through privateReportArtifacts, which judges the output as a whole: a
// single bad file makes the call fail, and names and sizes are compared across the files as well
// as one by one.
TEST(PrivateReportArtifactsTest, ChecksEveryFileOfAnOutput) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  // Faults in a name, a repeated name and bad cuts share this message; a total size past the bound
  // and a bad media type have messages of their own.
  const std::string oversized = "invalid or oversized report artifact";
  struct Case {
    std::string name;
    std::vector<ReportArtifact> files;
    std::string error;  // empty: kept
  };
  // The limits are tried on both sides. A name of 175 letters and ".html" has 180 bytes and
  // passes, while 176 letters make 181 and fail. Two files of 64 MiB reach the bound of 128 MiB
  // exactly and pass, and one byte more fails, so the bound is on the sum. U+0085 takes two bytes
  // in UTF-8, neither below 0x20, so a search for low control bytes would miss it. Cuts must rise
  // strictly, may end at the file's size but not beyond it, and must give at least two pieces.
  const std::vector<Case> cases = {
      {"180 bytes", {file(std::string(175, 'a') + ".html")}, ""},
      {"181 bytes", {file(std::string(176, 'a') + ".html")}, oversized},
      {"slash", {file("a/b.html")}, oversized},
      {"backslash", {file("a\\b.html")}, oversized},
      {"next line", {file("a\u0085b.html")}, oversized},
      {"line feed", {file("a\nb.html")}, oversized},
      {"empty", {file("")}, oversized},
      {"repeated", {file("a.html"), file("a.html")}, oversized},
      {"128 MiB", {file("a.bin", "a/b", 64 * kMiB), file("b.bin", "a/b", 64 * kMiB)}, ""},
      {"one byte more",
       {file("a.bin", "a/b", 64 * kMiB), file("b.bin", "a/b", 64 * kMiB + 1)},
       "This report's files are larger than a run keeps (128 MiB). Run it again for a shorter "
       "span of dates or a narrower selection."},
      {"type without slash", {file("a", "text")}, "invalid report output type"},
      {"line break in a type",
       {file("a", "text/html; x=\"a\r\nb\"")},
       "invalid report output type"},
      {"png preview", {file("a.png", "image/png", 1, true)}, "report preview must be HTML or PDF"},
      {"png", {file("a.png", "image/png", 1)}, ""},
      {"pdf preview with a parameter", {file("a.pdf", "application/pdf; q=1", 1, true)}, ""},
      {"HTML preview in capitals", {file("a.html", "Text/HTML; charset=utf-8", 1, true)}, ""},
      // A page an output cut itself: pieces in order, within the file.
      {"pieces", {cut(file("a.html", "text/html", 10, true), {1, 4, 10})}, ""},
      {"one piece", {cut(file("a.html", "text/html", 10, true), {1, 4})}, oversized},
      {"an empty piece", {cut(file("a.html", "text/html", 10, true), {1, 4, 4})}, oversized},
      {"a piece out of order", {cut(file("a.html", "text/html", 10, true), {4, 1, 9})}, oversized},
      {"past the end", {cut(file("a.html", "text/html", 10, true), {1, 4, 11})}, oversized},
  };
  for (const Case& c : cases) {
    const Result<std::vector<ReportArtifact>> got = privateReportArtifacts(c.files);
    if (c.error.empty()) {
      // The assertion has to stop here on failure, because the next line reads the value, which a
      // failed result does not hold.
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(got->size(), c.files.size()) << c.name;
      continue;
    }
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().Is(engine::ErrInput)) << c.name;
    // The whole message is compared, including the prefix that comes with ErrInput, so a change of
    // wording in either part shows up here.
    EXPECT_EQ(got.error().message(), "engine: invalid input: " + c.error) << c.name;
  }
  // The pieces are kept; a file that is no HTML preview is never cut.
  const Result<std::vector<ReportArtifact>> kept =
      privateReportArtifacts({cut(file("a.html", "text/html", 10, true), {1, 4, 10}),
                              cut(file("a.csv", "text/csv", 10), {1, 4, 10})});
  // Cuts on a file that is no preview are dropped without an error, so the CSV file comes back
  // with no sheets, while the same offsets on the HTML preview survive unchanged.
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ((*kept)[0].Sheets, std::vector<std::size_t>({1, 4, 10}));
  EXPECT_TRUE((*kept)[1].Sheets.empty());
}

// Builds the smallest declaration these tests need: one NAME column of CUSTOMER in a portrait
// table. `extra` is pasted in before the closing brace, so it must be empty or begin with a comma,
// as in ,"output":"csv". The ID goes through the JSON library, which quotes and escapes it.
app::ReportDefinition declared(const std::string& id, std::string_view extra = "") {
  const std::string body =
      R"({"id":)" + json(id).dump() +
      R"(,"table":"CUSTOMER","title":"T","columns":[{"id":"NAME","title":"Name",)"
      R"("expression":"NAME"}],"layout":{"kind":"table","orientation":"portrait"})" +
      std::string(extra) + "}";
  return {.ID = id, .Title = "T", .Entity = "CUSTOMER", .Body = Bytes(body)};
}

TEST(DeclaredReportOutputTest, NamesFilesAfterTheReportAndAddsCSVOnRequest) {
  // Both dates are fixed, so that the output does not depend on the day the test runs.
  const engine::ReportRenderContext context{.Display = {.BusinessDate = *value::NewDate(2024, 3, 5),
                                                        .ActualDate = *value::NewDate(2024, 3, 5)}};
  const app::Result rows = engine::enginetest::NameRows({"Ann"});
  const Context ctx = Context::Background();
  // A declaration's own body names it by an identifier; the catalogue
  // allows any ID, which the files are named after all the same.
  EXPECT_EQ(reportBaseName("SALES+TAX 2"), "SALES_TAX_2");
  EXPECT_EQ(reportBaseName("ÄRGER-1.v2"), "ÄRGER-1.v2");
  EXPECT_EQ(reportBaseName("Σ١/x\\\u00A0y"), "Σ١_x__y");
  struct Case {
    app::ReportDefinition definition;
    std::vector<std::string> names;
  };
  // The HTML page comes first in either case, and asking for CSV appends a second file with the
  // same base name. The checks below rely on that order when they read index 0 and index 1.
  const std::vector<Case> cases = {
      {declared("SALES_2"), {"SALES_2.html"}},
      {declared("LIST", R"(,"output":"csv")"), {"LIST.html", "LIST.csv"}},
  };
  for (const Case& c : cases) {
    const Result<std::vector<ReportArtifact>> got =
        DeclaredReportOutput(ctx, c.definition, rows, context);
    ASSERT_TRUE(got) << c.definition.ID << ": " << (got ? "" : got.error().message());
    std::vector<std::string> names;
    for (const ReportArtifact& a : *got) names.push_back(a.Name);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ((*got)[0].MediaType, "text/html; charset=utf-8");
    EXPECT_TRUE((*got)[0].Preview);
    // Only the second case gets here. The CSV file is a download and not a preview, and it holds
    // the row given above.
    if (got->size() > 1) {
      EXPECT_EQ((*got)[1].MediaType, "text/csv; charset=utf-8");
      EXPECT_FALSE((*got)[1].Preview);
      const std::string csv((*got)[1].Data.begin(), (*got)[1].Data.end());
      EXPECT_TRUE(csv.starts_with("\xEF\xBB\xBF")) << "a spreadsheet needs the byte order mark";
      EXPECT_THAT(csv, ::testing::HasSubstr("Ann"));
    }
  }
  // The same kind of declaration, once marked as a business document, is refused with ErrState
  // instead of being rendered as a list.
  app::ReportDefinition document = declared("DOC");
  document.Document = true;
  const Result<std::vector<ReportArtifact>> got =
      DeclaredReportOutput(ctx, document, rows, context);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(engine::ErrState));
  EXPECT_THAT(got.error().message(),
              ::testing::HasSubstr(": this business document needs its native output adapter"));
}

TEST_F(ReportArtifactTest, TheRouteServesOneFileAsAPreviewOrADownload) {
  // The question holds the run back before its output exists, which is what the 409 below depends
  // on.
  hooks_->prepare = [](const app::Run&) -> Result<std::vector<work::Decision>> {
    return std::vector<work::Decision>{engine::enginetest::Question("q")};
  };
  const json asked = ok(start());
  const std::string route = "/api/report-run/" + id_ + "/artifact/";
  EXPECT_EQ(get(route + "0"), R"(409 {"error":"This report output is not ready."})");

  // 600 KiB of bytes that are not text. As 7 is odd, i * 7 runs through all 256 byte values before
  // it repeats, so a lost or doubled byte shifts the pattern and the comparison of the body fails.
  std::vector<std::uint8_t> big(600 << 10);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  files_ = {
      {.Name = "a.html",
       .MediaType = "text/html; charset=utf-8",
       .Data = Bytes("<p>A"),
       .Preview = true},
      {.Name = "my report.csv", .MediaType = "text/csv", .Data = Bytes("a,b")},
      {.Name = R"(say "hi".html)", .MediaType = "text/html", .Data = Bytes("<p>"), .Preview = true},
      {.Name = "Überblick.html", .MediaType = "text/html", .Data = Bytes("<p>"), .Preview = true},
      {.Name = "big.bin", .MediaType = "application/octet-stream", .Data = big},
  };
  const json done = ok(press(asked, "ok"));
  ASSERT_EQ(done["artifacts"].size(), 5u) << done.dump();
  // The objects are compared whole, so this also shows that a file without a preview has no
  // "pages" member. The size is in bytes, here 614400.
  EXPECT_EQ(done["artifacts"][4], json({{"index", 4},
                                        {"name", "big.bin"},
                                        {"type", "application/octet-stream"},
                                        {"preview", false},
                                        {"size", big.size()}}));

  // An index must be plain digits within the list. With five files, 5 is one past the last; "1x"
  // and "+1" are refused although a lenient number parser would read a 1 from them.
  const std::string unknown = R"(404 {"error":"Unknown report artifact."})";
  for (const std::string index : {"-1", "1x", "5", "+1"}) {
    EXPECT_EQ(get(route + index), unknown) << index;
  }
  // Asking for a preview of a file that has none is an error, and the request does not fall back
  // to a download.
  EXPECT_EQ(get(route + "1?preview=1"), R"(400 {"error":"This artifact has no preview."})");

  // The policy goes out with downloads as well as previews. Its sandbox has no allow-scripts, so a
  // browser runs no script in the file, while inline styles and images held in data: URLs still
  // work.
  const std::string sandbox =
      "sandbox allow-same-origin; default-src 'none'; style-src 'unsafe-inline'; img-src data:";
  struct Case {
    std::string target;
    std::string type;
    std::string disposition;
    bool framed;
  };
  // Only preview=1 asks for the inline form; preview=true is answered as a download. The names
  // show the forms of the file name in the header: a.html goes bare, a space or a quote brings
  // quotes with inner quotes escaped, and a name outside ASCII goes as percent-encoded UTF-8,
  // where the letter U+00DC becomes %C3%9C.
  const std::vector<Case> cases = {
      {"0?preview=1", "text/html; charset=utf-8", "inline; filename=a.html", true},
      {"0?preview=true", "text/html; charset=utf-8", "attachment; filename=a.html", false},
      {"1", "text/csv", R"(attachment; filename="my report.csv")", false},
      {"2?preview=1", "text/html", R"(inline; filename="say \"hi\".html")", true},
      {"3", "text/html", "attachment; filename*=utf-8''%C3%9Cberblick.html", false},
  };
  for (const Case& c : cases) {
    const Result<http::ClientResponse> answer = client_->Get(route + c.target);
    ASSERT_TRUE(answer) << c.target;
    EXPECT_EQ(answer->status, 200) << c.target << " " << answer->body;
    EXPECT_EQ(answer->headers.Get("Content-Type"), c.type) << c.target;
    EXPECT_EQ(answer->headers.Get("Content-Disposition"), c.disposition) << c.target;
    EXPECT_EQ(answer->headers.Get("Content-Security-Policy"), sandbox) << c.target;
    // Only the preview frame may show a file; anything else keeps the
    // server's refusal to be framed.
    EXPECT_EQ(answer->headers.Get("X-Frame-Options"), c.framed ? "SAMEORIGIN" : "DENY") << c.target;
    EXPECT_EQ(answer->headers.Get("Cache-Control"), "no-store") << c.target;
  }
  // A large body arrives in more than one chunk and must still join up to exactly the bytes that
  // were stored.
  const Result<http::ClientResponse> large = client_->Get(route + "4");
  ASSERT_TRUE(large);
  EXPECT_EQ(large->body, std::string(big.begin(), big.end()));
  EXPECT_GT(large->chunks.size(), 1u);

  // A preview of one piece is its one page.
  EXPECT_EQ(done["artifacts"][0]["pages"], 1);
  EXPECT_EQ(client_->Get(route + "0?preview=1&page=1")->body, "<p>A");

  // A download needs "export"; the preview frame does not.
  rights().Deny("ann", "export", "CUSTOMER", "");
  const std::string denied = R"(403 {"error":"You do not have the right to do that."})";
  // preview=true counts as a download for the rights too, so it cannot be used to get round the
  // missing "export" right.
  EXPECT_EQ(webtest::Said(client_->Get(route + "0?preview=true")), denied);
  EXPECT_EQ(webtest::Said(client_->Get(route + "1")), denied);
  EXPECT_EQ(client_->Get(route + "0?preview=1")->status, 200);
}

// The preview of a page of sheets goes to the frame a sheet at a time: the
// page's head, the sheet and the page's end; the whole page still goes
// whole, to print it or to save it.
TEST_F(ReportArtifactTest, APreviewOfSheetsGoesASheetAtATime) {
  hooks_->prepare = [](const app::Run&) -> Result<std::vector<work::Decision>> {
    return std::vector<work::Decision>{engine::enginetest::Question("q")};
  };
  const json asked = ok(start());
  const std::string head = "<!DOCTYPE html>\n<html><head><style>p{}</style></head><body>";
  // The text of each sheet spells an escaped sheet tag, which must not be taken for the start of
  // another sheet. If it were, the page of three sheets below would not report 3 pages. The real
  // tag carries a second class, so the cut cannot rely on "report-sheet" being the whole
  // attribute.
  const auto sheet = [](int n) {
    return "<main class=\"report-sheet report-size-12\"><p>&lt;main class=\"report-sheet\"&gt; " +
           std::to_string(n) + "</p></main>";
  };
  const std::string tail = "</body></html>";
  const std::string page = head + sheet(1) + sheet(2) + sheet(3) + tail;
  files_ = {
      {.Name = "a.html",
       .MediaType = "text/html; charset=utf-8",
       .Data = Bytes(page),
       .Preview = true},
      {.Name = "b.html",
       .MediaType = "text/html",
       .Data = Bytes(head + sheet(1) + tail),
       .Preview = true},
      {.Name = "a.csv", .MediaType = "text/csv", .Data = Bytes("a,b")},
  };
  const json done = ok(press(asked, "ok"));
  ASSERT_EQ(done["artifacts"].size(), 3u) << done.dump();
  // A preview tells its number of pages even when that is one; a file that is no preview has no
  // such member.
  EXPECT_EQ(done["artifacts"][0]["pages"], 3);
  EXPECT_EQ(done["artifacts"][1]["pages"], 1);
  EXPECT_FALSE(done["artifacts"][2].contains("pages"));

  const std::string route = "/api/report-run/" + id_ + "/artifact/";
  // Pages count from 1. Each answer is a complete HTML document, since the head with its styles
  // and the closing tags are put around the one sheet.
  for (int n = 1; n <= 3; ++n) {
    const Result<http::ClientResponse> got =
        client_->Get(route + "0?preview=1&page=" + std::to_string(n));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, head + sheet(n) + tail) << n;
    EXPECT_EQ(got->headers.Get("Content-Disposition"), "inline; filename=a.html");
  }
  EXPECT_EQ(client_->Get(route + "0?preview=1")->body, page);
  EXPECT_EQ(client_->Get(route + "0")->body, page);
  EXPECT_EQ(client_->Get(route + "1?preview=1&page=1")->body, head + sheet(1) + tail);
  const std::string unknown = R"(404 {"error":"Unknown report page."})";
  // Page 0 and page 4 lie just outside the three sheets, and "x" is no number. A page number
  // without preview=1 is refused too, so a single page cannot be downloaded. The last target asks
  // for a second page of the file that has one sheet.
  for (const std::string target : {"0?preview=1&page=0", "0?preview=1&page=4", "0?page=1",
                                   "0?preview=1&page=x", "1?preview=1&page=2"}) {
    EXPECT_EQ(get(route + target), unknown) << target;
  }
}

// A page of mailing labels, which has no listing to cut, the list of a
// mail merge, which prints whole with no sheets, and statements, each
// beginning a printed page, come to the preview frame a printed page at a
// time all the same, the list with the columns of the whole; the whole
// page still goes whole, to print it or to save it, and so does the
// merge's CSV file.
TEST_F(ReportArtifactTest, LabelsAndAPlainListArePreviewedAPrintedPageAtATime) {
  struct Case {
    std::string name;
    std::string layout;  // replaces the table layout of the declaration
    std::string extra;
    std::string item;  // the markup of one label or row
    // The number of pages, then how many items the first and the last page hold.
    int pages, first, last;
  };
  // The numbers follow from 2000 names. At seven labels a page, 285 full pages hold 1995 and page
  // 286 holds the other 5. At 24 rows a page, 83 full pages hold 1992 and page 84 holds the other
  // 8. With a new page for each customer there are 2000 pages of one row each.
  const std::vector<Case> cases = {
      // Seven labels a page.
      {"labels", R"("kind":"labels","orientation":"portrait")", "", "<article class=\"mail-label\"",
       286, 7, 5},
      // The headings and 24 rows a landscape page.
      {"mail merge", R"("kind":"table","orientation":"landscape")", R"(,"output":"csv")",
       "<tr data-record=", 84, 24, 8},
      // A statement for each customer, each of its own printed page.
      {"statements", R"("kind":"table","orientation":"portrait")",
       R"(,"groups":[{"title":"","expression":"NAME","hide_title":true,"new_page":true}])",
       "<tr data-record=", 2000, 1, 1},
  };
  std::vector<std::string> names;
  for (int i = 1; i <= 2000; ++i) names.push_back("Customer " + std::to_string(i));
  const engine::ReportRenderContext context{.Display = {.BusinessDate = *value::NewDate(2024, 3, 5),
                                                        .ActualDate = *value::NewDate(2024, 3, 5)}};
  // Counts how often `part` occurs. The items searched for are left open, without the closing '>',
  // so tags with further attributes or a record number still match.
  const auto count = [](const std::string& page, std::string_view part) {
    int n = 0;
    for (auto at = page.find(part); at != std::string::npos; at = page.find(part, at + 1)) ++n;
    return n;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hooks_->prepare = [](const app::Run&) -> Result<std::vector<work::Decision>> {
      return std::vector<work::Decision>{engine::enginetest::Question("q")};
    };
    const json asked = ok(start());
    app::ReportDefinition definition = declared("R", R"(,"hide_header":true)" + c.extra);
    std::string body(definition.Body.begin(), definition.Body.end());
    constexpr std::string_view kTable = R"("kind":"table","orientation":"portrait")";
    // The text in kTable must match what declared() writes character for character. If it did not,
    // find() would return npos and replace() would throw std::out_of_range.
    body.replace(body.find(kTable), kTable.size(), c.layout);
    definition.Body = Bytes(body);
    const Result<std::vector<ReportArtifact>> output = DeclaredReportOutput(
        Context::Background(), definition, engine::enginetest::NameRows(names), context);
    ASSERT_TRUE(output) << output.error().message();
    files_ = *output;
    const json done = ok(press(asked, "ok"));
    ASSERT_EQ(done["artifacts"][0]["pages"], c.pages) << done.dump();

    const std::string route = "/api/report-run/" + id_ + "/artifact/";
    // Uses EXPECT because a fatal gtest assertion cannot stand in a function that returns a value.
    // A failed request gives an empty string, which the comparisons below then report as well.
    const auto shown = [&](const std::string& target) {
      const Result<http::ClientResponse> got = client_->Get(route + target);
      EXPECT_TRUE(got && got->status == 200) << target;
      return got ? got->body : std::string();
    };
    const std::string whole = shown("0?preview=1");
    const std::string first = shown("0?preview=1&page=1");
    const std::string last = shown("0?preview=1&page=" + std::to_string(c.pages));
    EXPECT_EQ(count(whole, c.item), 2000);
    EXPECT_EQ(count(first, c.item), c.first);
    // The '<' closes the name, so that "Customer 7" is not found in "Customer 70".
    EXPECT_NE(first.find("Customer " + std::to_string(c.first) + "<"), std::string::npos);
    EXPECT_EQ(count(last, c.item), c.last);
    EXPECT_NE(last.find("Customer 2000<"), std::string::npos);
    // Each page carries the page's stylesheet, 70 KB of the whole.
    EXPECT_LT(first.size() * 2, whole.size()) << first.size() << " of " << whole.size();
    EXPECT_EQ(shown("0"), whole);
    if (c.name != "mail merge") continue;
    // The first page's names are shorter than the last's; its column is
    // as wide as the whole list's all the same.
    EXPECT_NE(first.find("<col class=\"col-width-13\">"), std::string::npos);
    // One line for each of the 2000 names and a single line more: cutting the preview leaves the
    // CSV file whole.
    EXPECT_EQ(count(shown("1"), "\n"), 2001);
  }
}

// A page of many megabytes is kept packed a block at a time, at a small
// part of its size: its pages, the whole page and its CSV file come back
// byte for byte as they were made, and the bound on what a run holds
// counts what it keeps, so that no bound is set on the whole of it.
TEST_F(ReportArtifactTest, APageOfManyMegabytesIsKeptPackedAndServedAsItWasMade) {
  hooks_->prepare = [](const app::Run&) -> Result<std::vector<work::Decision>> {
    return std::vector<work::Decision>{engine::enginetest::Question("q")};
  };
  const json asked = ok(start());
  std::vector<std::string> names;
  for (int i = 1; i <= 60000; ++i) names.push_back("Customer of a long name " + std::to_string(i));
  const app::ReportDefinition definition = declared("R", R"(,"output":"csv")");
  const engine::ReportRenderContext context{.Display = {.BusinessDate = *value::NewDate(2024, 3, 5),
                                                        .ActualDate = *value::NewDate(2024, 3, 5)}};
  const app::Result rows = engine::enginetest::NameRows(names);
  const Result<std::vector<ReportArtifact>> output =
      DeclaredReportOutput(Context::Background(), definition, rows, context);
  ASSERT_TRUE(output) << output.error().message();
  // The page arrives as packed blocks, so its bytes are read through Packed.
  ASSERT_TRUE((*output)[0].Packed);
  // The same page made whole, and where its sheets begin.
  const Result<report::definition::Document> document = engine::ReportDocument(
      Context::Background(), definition, rows, context.Params, context.Display);
  ASSERT_TRUE(document) << document.error().message();
  const Result<std::string> page = report::definition::HTML(*document);
  ASSERT_TRUE(page);
  // Makes sure that the page is large enough for the test to mean something, before the packed
  // form is held to less than a fifth of its size.
  ASSERT_GT(page->size(), std::size_t{4} << 20);
  EXPECT_LT((*output)[0].Packed->held() * 5, page->size());
  // Given as plain bytes without cuts, the page gets its offsets from privateReportArtifacts. They
  // serve as the reference for the pages cut from the packed form.
  const Result<std::vector<ReportArtifact>> whole = privateReportArtifacts(
      {{.Name = "a.html", .MediaType = "text/html", .Data = Bytes(*page), .Preview = true}});
  ASSERT_TRUE(whole);
  const std::vector<std::size_t> at = (*whole)[0].Sheets;
  const Result<std::string> csv = report::definition::CSVFile(*document);
  ASSERT_TRUE(csv);

  files_ = *output;
  const json done = ok(press(asked, "ok"));
  ASSERT_EQ(done["artifacts"].size(), 2u) << done.dump();
  // The size shown is that of the unpacked file, not of what is held.
  EXPECT_EQ(done["artifacts"][0]["size"], page->size());
  const std::string route = "/api/report-run/" + id_ + "/artifact/";
  const auto shown = [&](const std::string& target) {
    const Result<http::ClientResponse> got = client_->Get(route + target);
    EXPECT_TRUE(got && got->status == 200) << target;
    return got ? got->body : std::string();
  };
  EXPECT_EQ(shown("0"), *page);
  EXPECT_EQ(shown("0?preview=1"), *page);
  EXPECT_EQ(shown("1"), *csv);
  const int pages = done["artifacts"][0]["pages"];
  // The offsets include the end of the last sheet, so there is one more of them than there are
  // pages.
  ASSERT_EQ(pages + 1, std::ssize(at));
  // The first two pages, one in the middle and the last stand for the rest. Page n is the head up
  // to the first offset, the bytes from at[n - 1] to at[n], and the tail from the last offset on.
  for (const int n : {1, 2, pages / 2, pages}) {
    EXPECT_EQ(shown("0?preview=1&page=" + std::to_string(n)),
              page->substr(0, at.front()) + page->substr(at[n - 1], at[n] - at[n - 1]) +
                  page->substr(at.back()))
        << n;
  }

  // Bytes past the bound, kept packed, are within it.
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  PackingSink sink;
  // One byte more than the bound that the first test shows being refused for plain data. A run of
  // one repeated byte packs very small.
  ASSERT_TRUE(sink.Write(std::string(128 * kMiB + 1, 'x')));
  Result<PackedBytes> packed = std::move(sink).Take();
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->size(), 128 * kMiB + 1);
  ReportArtifact large{.Name = "a.html", .MediaType = "text/html"};
  // The packed bytes are constant and held by a shared pointer, so copies of the artifact, such as
  // the one in the call below, share them instead of copying the blocks.
  large.Packed = std::make_shared<const PackedBytes>(*std::move(packed));
  EXPECT_TRUE(privateReportArtifacts({large}));
}

}  // namespace
}  // namespace tessaly::web
