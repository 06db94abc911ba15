// The business documents of the report road: which orders or contract a
// run prints with which options (asking Yes/No/Cancel where the user's
// preferences say so), each record projected into a printable document and
// dressed with its company's stationery.
//
// A selection lives for one call: the run's questions are asked from one,
// and materializing makes it again and applies the answers, so answers
// given for another profile, mode or record no longer match. Nothing here
// keeps state between calls; all reads go through the reader handed in.
#ifndef QUILLSTONE_TESSALYQS_REPORTS_DOCUMENT_PRINT_H_
#define QUILLSTONE_TESSALYQS_REPORTS_DOCUMENT_PRINT_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/report/document.h"
#include "quillstone/report/document_pages.h"
#include "quillstone/tessalyqs/reports/reports.h"
#include "tessaly/app/hooks.h"
#include "tessaly/app/report.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"
#include "tessaly/work/decision.h"

namespace quillstone::tessalyqs {

// The outcome of one print selection.
struct printSelection {
  std::vector<tessaly::value::Value> ids{};  // in print order
  report::OrderDocumentOptions options{};    // empty when nothing was selected
  report::DocumentPrintLayout layout{};
  bool graphics = false;  // print the company artwork
  std::string mode{};     // always CURRENT for a contract
  // Entity, profile ID and version, mode: what an answer must repeat.
  std::string facts{};
  std::string title{};

  // Applies the answers that repeat the facts to the settings still "A"
  // and gives the questions that stay open, totals, prices, then times.
  std::vector<tessaly::work::Decision> questions(const std::vector<tessaly::work::Answer>& answers);
};

// The records a run selects: the current one for CURRENT and BLANK, else
// those of the statement "qs.doc." + mode; at most kReportRowLimit.
tessaly::Result<std::vector<tessaly::value::Value>> documentIDs(const tessaly::Context& ctx,
                                                                tessaly::store::Reader& reader,
                                                                std::string_view entity,
                                                                const tessaly::app::Run& run);

// The print selection of a document plan for the session's user.
tessaly::Result<printSelection> selectDocuments(const tessaly::Context& ctx,
                                                const tessaly::app::Session& session,
                                                tessaly::store::Reader& reader,
                                                const adoptionReport& plan,
                                                const tessaly::app::Run& run);

// The print questions of the document report `report` before its run;
// "store: record not found" for a report without a plan.
tessaly::Result<std::vector<tessaly::work::Decision>> documentQuestions(
    const tessaly::Context& ctx, const tessaly::app::Session& session,
    tessaly::store::Reader& reader, const std::vector<adoptionReport>& plans,
    std::string_view report, const tessaly::app::Run& run);

// The printable document of an ORDERS or CONTRACT record with its service
// lines (at most 99) and first technician; `today` is the business date's
// canonical text, `date_picture` the reader's and `mode` the selection's.
tessaly::Result<report::OrderDocument> projectOrder(
    const tessaly::Context& ctx, tessaly::store::Reader& reader,
    const tessaly::record::Record& record, std::string_view today, std::string_view date_picture,
    std::string_view mode, const report::OrderDocumentOptions& options);

// The live service lines of an order in line order, at most `limit`.
tessaly::Result<tessaly::store::Page> orderLines(const tessaly::Context& ctx,
                                                 tessaly::store::Reader& reader,
                                                 std::int64_t order, std::int64_t limit);

// A company's stationery: its COMPLOGO header and footer lines and, when
// asked for, its artwork pair.
struct stationery {
  std::vector<std::string> Company{};
  std::vector<std::string> Footer{};
  std::string HeaderGraphic{};
  std::string FooterGraphic{};
};

tessaly::Result<stationery> readStationery(const tessaly::Context& ctx,
                                           tessaly::store::Reader& reader, std::string_view company,
                                           bool graphics);

// One row of a document report's result: the document and its layout.
struct printPage {
  report::OrderDocument Document{};
  report::DocumentPrintLayout Layout{};

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<printPage> ReadJSON(const nlohmann::json& tree);
};

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_REPORTS_DOCUMENT_PRINT_H_
