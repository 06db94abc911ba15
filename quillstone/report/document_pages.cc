/*
 * Lays business documents out on pages of a fixed number of rows and renders them as one HTML
 * text. DocumentHTML takes the documents in order, has documentPages split each into pages with
 * the print decisions already made, and passes each page to writePage, whose helpers write the
 * header, addresses, table and closing block. All output runs through a counting sink that begins
 * to refuse once the size limit is passed; the loop notices this between documents, and the error
 * comes out when the writer is finished. Artwork reaches a page only through graphicURL.
 */
#include "quillstone/report/document_pages.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <utility>

#include "tessaly/base/hash.h"
#include "tessaly/base/html.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/store/store.h"

namespace quillstone::report {

namespace {

namespace json = tessaly::json;
using tessaly::Errorf;
using tessaly::Result;
using tessaly::Status;
using tessaly::html::Writer;

constexpr std::string_view kPNGPrefix = "data:image/png;base64,";
constexpr std::size_t kMaxGraphicURL = 1400000;
constexpr std::int64_t kMaxGraphicPixels = 4194304;

// Reads four bytes, most significant first: 0, 0, 1, 0 gives 256. The caller must make sure that
// at + 3 is within the vector. Each byte is widened before the shift, because a plain uint8_t
// would be promoted to a signed int and a high first byte would reach its sign bit.
std::uint32_t bigEndian(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

OrderDocumentLine guideLine() {
  return {.Area = "__________",
          .Size = "_______",
          .Description = "________________________",
          .Unit = "___",
          .Quantity = "__________",
          .Time = "_____",
          .Tax = "_",
          .Amount = "__________"};
}

// Hands the page set on while counting it, and refuses the piece that
// takes it past the preview limit, so that a huge selection stops early.
class countingSink : public tessaly::html::Sink {
 public:
  explicit countingSink(tessaly::html::Sink& next) : next_(next) {}

  Status Write(std::string_view text) override {
    // The size is added before the test, so a refused piece counts too. The sum therefore stays
    // above the limit and every later write is refused as well. A total of exactly
    // kMaxDocumentHTMLBytes still passes.
    written_ += text.size();
    if (written_ > kMaxDocumentHTMLBytes) {
      full_ = true;
      return std::unexpected(
          Errorf("{}: report output exceeds the preview size, choose a shorter period",
                 tessaly::store::ErrTooBroad));
    }
    return next_.Write(text);
  }
  bool full() const { return full_; }

 private:
  tessaly::html::Sink& next_;
  std::size_t written_ = 0;
  bool full_ = false;
};

constexpr std::string_view kHead =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
    "<title>Order / Estimate / Invoice</title><style>";

// The artwork and the company text share the single grid area "art", with the header raised above
// the image, so the text prints over the artwork. Preprinted paper hides headings and labels with
// transparent color or hidden visibility instead of removing them, so the remaining values keep
// their positions. The break rule between neighbouring pages puts no empty sheet before the first
// one.
constexpr std::string_view kStyle = R"(
:root{color-scheme:light}
body{margin:0;background:#edf1ee;color:#172b27;font:13px/1.4 monospace}
.document-page{width:86ch;min-width:86ch;margin:18px auto;padding:3ch;background:#fff;box-shadow:0 1px 4px rgba(0,0,0,.12)}
.document-page+.document-page{break-before:page;page-break-before:always}
.company-art{display:grid;grid-template:"art" auto/1fr}
.company-art>*{grid-area:art}
.company-art>header{z-index:1}
.company-art.with-artwork>header{padding:1ch}
.company-graphic{display:block;width:100%;height:auto;max-height:38mm;object-fit:contain;object-position:top left}
header{display:flex;justify-content:space-between;align-items:flex-start;gap:2ch;margin-bottom:2ch;white-space:pre-wrap}
header .company{font-weight:bold;overflow-wrap:anywhere;max-width:42ch}
header h1{margin:0;font:bold 16px monospace;text-align:right}
header p{margin:0;text-align:right}
.addresses{display:grid;grid-template-columns:39ch 39ch;gap:1ch;margin:2ch 0;white-space:pre-wrap}
.addresses h2{margin:0;font-size:13px;font-weight:bold}
table{width:80ch;table-layout:fixed;border-collapse:collapse}
td,th{box-sizing:border-box;height:2.2em;padding:3px;text-align:left;vertical-align:top;overflow-wrap:anywhere}
th{font-size:11px;background:#edf3f0;border-top:1px solid #a4bbb0;border-bottom:1px solid #a4bbb0}
td{border-bottom:1px solid #e2e9e4}
.guide td{white-space:nowrap;overflow:hidden}
tr{break-inside:avoid;page-break-inside:avoid}
.num{text-align:right;font-variant-numeric:tabular-nums}
.bottom{display:grid;grid-template-columns:56ch 23ch;gap:1ch;margin-top:1ch}
.bottom p{margin:0;overflow-wrap:anywhere;white-space:pre-wrap}
.totals{display:grid;grid-template-columns:12ch 11ch;margin:0}
.totals dd{margin:0;text-align:right}
.footer{overflow-wrap:anywhere;white-space:pre-wrap;margin-top:2ch;padding-top:1ch;border-top:1px solid #a4bbb0}
.history{color:#8c302b;font-weight:bold}
.preprinted th{color:transparent;background:none;border:none}
.preprinted h2,.preprinted .totals dt{visibility:hidden}
.preprinted td{border:none}
.continued{text-align:right;font-size:11px}
@media print{
@page{size:portrait;margin:10mm}
body{background:#fff;font-size:9pt}
.document-page{margin:0;padding:0;box-shadow:none}
.document-page+.document-page{break-before:page;page-break-before:always}
header,.addresses h2,.bottom,.footer{break-inside:avoid;page-break-inside:avoid}
th{background:none}
thead{display:table-header-group}
}
)";

// One width for each column of writeTable, adding up to 100%. The table layout is fixed, so long
// cell text wraps and does not widen its column; a new column needs an entry here, a heading and a
// cell.
constexpr std::array<std::string_view, 8> kColumnWidths = {"12%", "15%", "27%", "6%",
                                                           "12%", "11%", "3%",  "14%"};

// Joins with line breaks, which show on the page because the styles of the company and footer
// blocks keep white space. Empty lines at the start vanish, since nothing has been collected yet:
// {"", "A"} gives "A", but {"A", "", "B"} keeps its gap.
std::string joinedLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

void writeCompanyHeader(Writer& w, const OrderDocument& d, const std::string& art) {
  w.Open("div", {{"class", art.empty() ? "company-art" : "company-art with-artwork"}});
  // `art` has already been through graphicURL, so an empty text covers both missing and refused
  // artwork. The img element has no content and gets no Close, as with col and br below.
  if (!art.empty()) {
    w.Open("img", {{"class", "company-graphic"}, {"alt", "Company header artwork"}, {"src", art}});
  }
  w.Open("header").Element("div", {{"class", "company"}}, joinedLines(d.Company));
  w.Open("div").Element("h1", {}, d.Kind + " # " + d.Number).Element("p", {}, d.Date);
  if (!d.PO.empty()) w.Element("p", {}, "P.O. # " + d.PO);
  w.Close("div").Close("header").Close("div");
}

void writeAddresses(Writer& w, const OrderDocument& d) {
  w.Open("div", {{"class", "addresses"}});
  // The pairs hold pointers so that the address lists are not copied.
  for (const auto& [title, lines] : {std::pair{"Bill To:", &d.Bill}, std::pair{"Site:", &d.Site}}) {
    w.Open("section").Element("h2", {}, title);
    for (const std::string& line : *lines) w.Element("div", {}, line);
    w.Close("section");
  }
  w.Close("div");
}

void writeTable(Writer& w, const documentPrintPage& page) {
  const OrderDocument& d = *page.Document;
  const bool contract = d.Kind == "Contract";
  const std::array<std::pair<std::string_view, bool>, 8> headings = {
      {{"Area/Item", false},
       {"Size", false},
       {"Service / Description", false},
       {"Un.", false},
       {"Quantity", true},
       {contract ? "Freq." : "Time", false},
       {"T", false},
       {"Amount", true}}};
  w.Open("table", {{"aria-label", "Service details"}}).Open("colgroup");
  for (std::string_view width : kColumnWidths) {
    w.Open("col", {{"style", std::string("width:") + std::string(width)}});
  }
  w.Close("colgroup").Open("thead").Open("tr");
  // An empty attribute name leaves the attribute out, so a plain heading comes out as a bare th;
  // the rows below use the same device for the guide class.
  for (const auto& [title, right] : headings)
    w.Element("th", {{right ? "class" : "", "num"}}, title);
  w.Close("tr").Close("thead").Open("tbody");
  for (const documentPrintLine& row : page.Lines) {
    const OrderDocumentLine& l = row.Line;
    // The sixth column holds the frequency in a contract, whatever the Times option says, and the
    // time otherwise. Guide rows show their blanks even with times switched off, as there is
    // nothing to hide in them. The conditional yields a temporary string, which the reference
    // keeps alive for the row.
    const std::string& sixth = contract ? l.Frequency : (page.Times || row.Guide ? l.Time : "");
    w.Open("tr", {{row.Guide ? "class" : "", "guide"}})
        .Element("td", {}, l.Area)
        .Element("td", {}, l.Size)
        .Element("td", {}, l.Description)
        .Element("td", {}, l.Unit)
        .Element("td", {{"class", "num"}}, l.Quantity)
        .Element("td", {}, sixth)
        .Element("td", {}, l.Tax)
        .Element("td", {{"class", "num"}}, page.Prices || row.Guide ? l.Amount : "")
        .Close("tr");
  }
  w.Close("tbody").Close("table");
}

void writeBottom(Writer& w, const documentPrintPage& page) {
  const OrderDocument& d = *page.Document;
  w.Open("div", {{"class", "bottom"}}).Open("div");
  w.Element("p", {}, "Status: " + d.Status);
  w.Open("p").Text("Day: " + d.WorkDay + "  Date: " + d.WorkDate).Open("br");
  w.Text("Time: " + d.WorkTime + "  BestTime: " + d.BestTime).Close("p");
  if (page.Times) w.Element("p", {}, "Service Time: " + d.Duration);
  // A posted document shows its job number here in place of the comments, so its comments are not
  // printed at all.
  if (d.Posted) {
    w.Element("p", {}, "Job # : " + d.Job);
  } else if (!d.Comments.empty()) {
    w.Element("p", {}, "Comments: " + d.Comments);
  }
  w.Close("div").Open("dl", {{"class", "totals"}});
  auto total = [&](std::string_view label, const std::string& amount) {
    w.Element("dt", {}, label).Element("dd", {}, amount);
  };
  // With totals switched off the label is still written beside an empty amount, so the block keeps
  // its rows. Paid, Balance and DueDate do not depend on that option; they are left out for
  // contracts alone.
  total("SubTotal:", page.Totals ? d.Subtotal : "");
  total("Tax:", page.Totals ? d.Tax : "");
  total("Total:", page.Totals ? d.Total : "");
  if (d.Kind != "Contract") {
    total("Paid:", d.Paid);
    total("Balance:", d.Balance);
    total("DueDate:", d.Due);
  }
  w.Close("dl").Close("div");
}

void writePage(Writer& w, const documentPrintPage& page) {
  const OrderDocument& d = *page.Document;
  // Both graphics are checked again for each page, as the stored text goes straight into an image
  // source.
  const std::string header = graphicURL(d.HeaderGraphic), footer = graphicURL(d.FooterGraphic);
  w.Open("article",
         {{"class", page.Layout.Preprinted ? "document-page preprinted" : "document-page"},
          {"aria-label", d.Kind + " " + d.Number}});
  writeCompanyHeader(w, d, header);
  if (d.Deleted) w.Element("p", {{"class", "history"}}, "DELETED");
  if (d.Voided) w.Element("p", {{"class", "history"}}, "VOIDED");
  writeAddresses(w, d);
  writeTable(w, page);
  // Status and totals close the last page only; earlier pages end with the continuation note. The
  // footer text follows the same rule, while the footer artwork is on every page.
  if (page.Last) {
    writeBottom(w, page);
  } else {
    w.Element("p", {{"class", "continued"}}, "Continued\u2026");
  }
  w.Open("div", {{"class", "company-art"}});
  if (!footer.empty()) {
    w.Open("img",
           {{"class", "company-graphic"}, {"alt", "Company footer artwork"}, {"src", footer}});
  }
  if (page.Last && !d.Footer.empty()) {
    w.Element("footer", {{"class", "footer"}}, joinedLines(d.Footer));
  }
  w.Close("div").Close("article");
}

}  // namespace

// These names are capitalised like the fields, unlike the snake_case names in a document's JSON.
Status DocumentPrintLayout::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Blank", Blank));
  TY_TRY(json::WriteMember(out, "Preprinted", Preprinted));
  TY_TRY(json::WriteMember(out, "GuideLines", GuideLines));
  out.EndObject();
  return {};
}

Result<DocumentPrintLayout> DocumentPrintLayout::ReadJSON(const nlohmann::json& tree) {
  DocumentPrintLayout layout;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, "Layout"));
  // An absent layout reads as the default one: ordinary paper, no guide lines.
  if (!present) return layout;
  TY_TRY(json::ReadMember(tree, "Blank", layout.Blank));
  TY_TRY(json::ReadMember(tree, "Preprinted", layout.Preprinted));
  TY_TRY(json::ReadMember(tree, "GuideLines", layout.GuideLines));
  return layout;
}

std::string graphicURL(std::string_view text) {
  // The length limit covers the whole URL, prefix included, and is tested before decoding so that
  // an oversized text costs no decoding work.
  if (text.size() < kPNGPrefix.size() || text.size() > kMaxGraphicURL ||
      !text.starts_with(kPNGPrefix)) {
    return "";
  }
  Result<std::vector<std::uint8_t>> png = tessaly::Base64Decode(text.substr(kPNGPrefix.size()));
  // The signature, then the IHDR chunk's length, type, width and height.
  constexpr std::array<std::uint8_t, 16> kSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A,
                                                       0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  // Bytes 0 to 15 are the fixed signature, 16 to 19 the width and 20 to 23 the height, hence the
  // minimum of 24. The tests run in this order because the comparison and the reads below need a
  // decoded buffer of that length.
  if (!png || png->size() < 24 || !std::equal(kSignature.begin(), kSignature.end(), png->begin()))
    return "";
  const std::int64_t width = bigEndian(*png, 16), height = bigEndian(*png, 20);
  if (width == 0 || height == 0 || width * height > kMaxGraphicPixels) return "";
  return std::string(text);
}

std::vector<documentPrintPage> documentPages(const OrderDocument& document,
                                             const DocumentPrintLayout& layout) {
  const std::size_t lines = document.Lines.size();
  // Rounds up, with at least one page: 0 lines give max(1, 19 / 20) = 1, 20 lines give 39 / 20 = 1
  // and 21 lines give 40 / 20 = 2.
  const std::size_t count =
      std::max<std::size_t>(1, (lines + kDocumentPageRows - 1) / kDocumentPageRows);
  // A blank sample gets guide lines even when the document is posted; the GuideLines setting
  // applies to unposted documents only.
  const bool guides = layout.Blank || (layout.GuideLines && !document.Posted);
  std::vector<documentPrintPage> pages(count);
  for (std::size_t i = 0; i < count; ++i) {
    documentPrintPage& page = pages[i];
    // The page borrows the document, which must outlive the returned pages and stay where it is.
    page.Document = &document;
    page.Last = i + 1 == count;
    // Only "Y" switches an option on; "N", "A" and an empty text all count as off. Prices of a
    // posted document show regardless of its option.
    page.Totals = document.Options.Totals == "Y";
    page.Prices = document.Posted || document.Options.Prices == "Y";
    page.Times = document.Options.Times == "Y";
    page.Layout = layout;
    for (std::size_t j = 0; j < kDocumentPageRows; ++j) {
      // Index into the document's lines. With 21 lines the second page starts at 20, takes that
      // one line and fills its other 19 rows with guide or empty rows, so every page has its full
      // row count.
      const std::size_t at = i * kDocumentPageRows + j;
      if (at < lines) {
        page.Lines.push_back({.Line = document.Lines[at]});
      } else if (guides) {
        page.Lines.push_back({.Line = guideLine(), .Guide = true});
      } else {
        page.Lines.emplace_back();
      }
    }
  }
  return pages;
}

Result<std::string> DocumentHTML(std::vector<OrderDocument> documents,
                                 const DocumentPrintLayout& layout) {
  tessaly::html::StringSink text;
  countingSink counted(text);
  Writer w(counted);
  w.Raw(kHead).Raw(kStyle).Raw("</style></head><body>");
  for (OrderDocument& document : documents) {
    // An empty graphic yields no image in writePage. The documents were taken by value, so
    // clearing these fields changes this function's own copies.
    if (layout.Blank || layout.Preprinted) {
      document.HeaderGraphic.clear();
      document.FooterGraphic.clear();
    }
    for (const documentPrintPage& page : documentPages(document, layout)) writePage(w, page);
    // Checked after each document, so the rest of the current one is still laid out, though the
    // sink refuses its text; the documents after it are skipped.
    if (counted.full()) break;
  }
  w.Raw("</body></html>\n");
  // The writer calls above return no status to check, so a refused write surfaces here and the
  // partial text is dropped.
  TY_TRY(w.Finish());
  return std::move(text).Take();
}

}  // namespace quillstone::report
