// The printable page set of business documents: each document is laid out
// on pages of exactly 20 service rows, the last page closing with the
// status and totals, every page on the company's stationery.
//
// Pure functions; any thread may call them.
#ifndef QUILLSTONE_REPORT_DOCUMENT_PAGES_H_
#define QUILLSTONE_REPORT_DOCUMENT_PAGES_H_

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/report/document.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"

namespace quillstone::report {

// How the documents of one run are printed. Its JSON members are named as
// the fields.
struct DocumentPrintLayout {
  bool Blank = false;       // a blank sample to be filled in by hand
  bool Preprinted = false;  // the paper has the form printed on it
  bool GuideLines = false;  // rows without a service line get guide lines

  friend bool operator==(const DocumentPrintLayout&, const DocumentPrintLayout&) = default;
  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<DocumentPrintLayout> ReadJSON(const nlohmann::json& tree);
};

inline constexpr std::size_t kDocumentPageRows = 20;
// The most a page set may hold: beyond it the preview could not be served.
inline constexpr std::size_t kMaxDocumentHTMLBytes = 134217728;

// One printed row: a service line, an empty row, or a guide line to be
// filled in by hand.
struct documentPrintLine {
  OrderDocumentLine Line{};
  bool Guide = false;
};

// One printed page of a document.
struct documentPrintPage {
  const OrderDocument* Document = nullptr;
  std::vector<documentPrintLine> Lines{};  // exactly kDocumentPageRows
  bool Last = false;
  bool Totals = false;
  bool Prices = false;
  bool Times = false;
  DocumentPrintLayout Layout{};
};

// `text` when it is a PNG data URL of at most 1,400,000 characters whose
// base64 decodes to a PNG of at most 4,194,304 pixels (read from its
// header, not decoded), so that a page may use it as an image source; an
// empty text otherwise.
std::string graphicURL(std::string_view text);

// The pages of one document, in order. The layout's blank sample and
// preprinted paper drop the document's artwork.
std::vector<documentPrintPage> documentPages(const OrderDocument& document,
                                             const DocumentPrintLayout& layout);

// The page set of `documents` as one HTML document. A set that grows past
// kMaxDocumentHTMLBytes stops at once with "report output exceeds the
// preview size, choose a shorter period", wrapping the store's too-broad
// error.
tessaly::Result<std::string> DocumentHTML(std::vector<OrderDocument> documents,
                                          const DocumentPrintLayout& layout);

}  // namespace quillstone::report

#endif  // QUILLSTONE_REPORT_DOCUMENT_PAGES_H_
