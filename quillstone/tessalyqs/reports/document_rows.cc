// The rows of a document report: every selected record projected into its
// printable document, dressed with its company's stationery, one JSON page
// record per row.
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "quillstone/store/document_projection.h"
#include "quillstone/store/graphics.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/reports/document_print.h"
#include "tessaly/base/hex.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"

namespace quillstone::tessalyqs {

namespace {

namespace app = tessaly::app;
namespace value = tessaly::value;
using tessaly::Errorf;
using tessaly::Result;
using tessaly::Status;

// A document prints at most this many service lines; one more is read to
// see that there are more.
constexpr std::int64_t kMaxServiceLines = 99;
// The artwork a run may repeat over its documents and pages.
constexpr std::size_t kMaxRunArtwork = 134217728;

// Names the column that ties child rows to their parent and the key that orders them. ownedPage
// takes the table as a separate argument and does not read `table` here, so one source can serve a
// second table.
struct lineSource {
  std::string_view table;
  std::string_view owner;
  std::string_view key;
};

// Reads the first `limit` rows that belong to `owner`, in the order of source.key. A caller that
// must know whether more exist asks for one row more than it accepts.
Result<tessaly::store::Page> ownedPage(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                      std::string_view table, const lineSource& source,
                                      std::int64_t owner, std::int64_t limit) {
  const tessaly::store::Select select{
      .Entity = std::string(table),
      .Where = tessaly::store::Filter{.All = true,
                                      .Conditions = {{.Field = std::string(source.owner),
                                                      .Op = "=",
                                                      .Value = value::NewInteger(owner)}}},
      .Key = std::string(source.key),
      .From = tessaly::store::Position::First,
      .Limit = limit,
  };
  return reader.Select(ctx, select);
}

Result<std::vector<store::Record>> ownedRows(const tessaly::Context& ctx,
                                             tessaly::store::Reader& reader, std::string_view table,
                                             const lineSource& source, std::int64_t owner,
                                             std::int64_t limit) {
  TY_ASSIGN_OR_RETURN(const tessaly::store::Page page,
                      ownedPage(ctx, reader, table, source, owner, limit));
  std::vector<store::Record> rows;
  for (const tessaly::record::Record& row : page.Rows) {
    TY_ASSIGN_OR_RETURN(store::Record stored, legacyStoredRecord(&row));
    rows.push_back(std::move(stored));
  }
  return rows;
}

// The first column of the first row of "qs.doc." + suffix run with `arg`
// `count` times; none when there is no row.
Result<std::optional<value::Value>> firstValue(const tessaly::Context& ctx,
                                               tessaly::store::Reader& reader,
                                               std::string_view suffix, std::string_view arg,
                                               int count) {
  TY_ASSIGN_OR_RETURN(const value::Value text, value::NewText(arg));
  const std::vector<value::Value> args(static_cast<std::size_t>(count), text);
  TY_ASSIGN_OR_RETURN(std::unique_ptr<tessaly::store::Rows> rows,
                      reader.Query(ctx, "qs.doc." + std::string(suffix), args));
  std::optional<value::Value> found;
  if (rows->Next()) {
    std::vector<value::Value> row = rows->Values();
    // A null first column still counts as found, which artwork tells apart from no row at all.
    if (!row.empty()) found = std::move(row.front());
  }
  // The rows are closed before either failure is returned, so a failed read does not leave them
  // open; the reading error wins over the closing one.
  Status status = rows->Err();
  const Status closing = rows->Close();
  if (!status) return std::unexpected(status.error());
  if (!closing) return std::unexpected(closing.error());
  return found;
}

Result<std::vector<std::uint8_t>> hexBytes(std::string_view hex) {
  // Two digits make one byte: "4A5B" gives 0x4A and 0x5B, while "4A5" is refused before decoding.
  if (hex.size() % 2 != 0) return std::unexpected(Errorf("artwork file: odd hexadecimal text"));
  const std::optional<std::string> bytes = tessaly::HexDecode(hex);
  if (!bytes) return std::unexpected(Errorf("artwork file: invalid hexadecimal text"));
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

// Hands DocumentGraphics a callback that ends in `read`, which looks for a saved graphic first and
// then for an asset. The lambdas capture by reference, so they must not outlive this call.
Result<store::DocumentArtwork> artwork(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                       std::string_view company) {
  const store::GraphicReader read = [&](std::string_view key,
                                        std::string_view file) -> Result<store::GraphicSource> {
    store::GraphicSource source;
    TY_ASSIGN_OR_RETURN(const std::optional<value::Value> saved,
                        firstValue(ctx, reader, "saved", key, 1));
    if (saved) {
      // A saved row settles the search even when its value is null: the source is returned with
      // nothing set and the asset is not tried.
      if (!saved->IsNull()) source.Saved = saved->String();
      return source;
    }
    TY_ASSIGN_OR_RETURN(const std::optional<value::Value> asset,
                        firstValue(ctx, reader, "asset", file, 1));
    if (!asset) return source;
    TY_ASSIGN_OR_RETURN(source.File, hexBytes(asset->String()));
    return source;
  };
  return store::DocumentGraphics(company, [&](std::string_view code, std::string_view kind) {
    return store::ReadDocumentGraphic(code, kind, read);
  });
}

}  // namespace

// Reads a record's lines and first technician, projects them into a document and then formats that
// document for its print mode. An entity other than CONTRACT is handled as an order. Stationery is
// not read here; documents adds it afterwards.
Result<report::OrderDocument> projectOrder(const tessaly::Context& ctx,
                                           tessaly::store::Reader& reader,
                                           const tessaly::record::Record& record,
                                           std::string_view today, std::string_view date_picture,
                                           std::string_view mode,
                                           const report::OrderDocumentOptions& options) {
  TY_ASSIGN_OR_RETURN(const store::Record stored, legacyStoredRecord(&record));
  const bool contract = record.Entity == "CONTRACT";
  const lineSource source = contract ? lineSource{"CO_LINES", "qs_contract_id", "by_contract"}
                                     : lineSource{"OR_LINES", "qs_order_id", "by_order"};
  // Mode "WORK_DATE" gives "ORDERS_DOCUMENT_WORK_DATE" for an order; a contract has one print mode
  // whatever `mode` holds.
  const std::string printMode =
      contract ? std::string("CONTRACT_DOCUMENT_CURRENT") : "ORDERS_DOCUMENT_" + std::string(mode);
  TY_ASSIGN_OR_RETURN(
      const std::vector<store::Record> lines,
      ownedRows(ctx, reader, source.table, source, stored.ID, kMaxServiceLines + 1));
  // `source` lends its owner column and key to TE_LINES here. Limit 1 takes the first technician
  // in key order; with none, the name stays empty.
  TY_ASSIGN_OR_RETURN(const std::vector<store::Record> technicians,
                      ownedRows(ctx, reader, "TE_LINES", source, stored.ID, 1));
  const std::string technician =
      technicians.empty() ? std::string() : store::Text(technicians.front().Values, "TECH");
  // The read above asked for 100 rows, so 99 lines pass and a hundredth fails the document instead
  // of being dropped from the print.
  if (std::ssize(lines) > kMaxServiceLines) {
    return std::unexpected(Errorf("more than 99 service lines"));
  }
  TY_ASSIGN_OR_RETURN(report::OrderDocument document,
                      store::ProjectParentDocument(contract ? "CONTRACT" : "ORDERS", stored, lines,
                                                   technician, today, date_picture, options));
  TY_TRY(store::FormatPrintDocument(document, stored, printMode, options));
  return document;
}

// Gives the lines as stored rows, without the conversion of ownedRows or the 99-line check of
// projectOrder, so the caller must judge a full page itself.
Result<tessaly::store::Page> orderLines(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                       std::int64_t order, std::int64_t limit) {
  return ownedPage(ctx, reader, "OR_LINES", {"OR_LINES", "qs_order_id", "by_order"}, order, limit);
}

Result<stationery> readStationery(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                  std::string_view company, bool graphics) {
  // A scratch document, because ApplyDocumentCompany fills an OrderDocument; its company and
  // footer are kept. The first code with a row wins, and when none has one both keep their
  // defaults.
  report::OrderDocument lines;
  for (const std::string& code : store::DocumentCompanyCodes(company)) {
    TY_ASSIGN_OR_RETURN(const std::optional<value::Value> found,
                        firstValue(ctx, reader, "company", code, 3));
    if (!found) continue;
    TY_ASSIGN_OR_RETURN(const tessaly::record::Record logo, reader.Get(ctx, "COMPLOGO", {*found}));
    TY_ASSIGN_OR_RETURN(const store::Record stored, legacyStoredRecord(&logo));
    store::ApplyDocumentCompany(lines, stored.Values);
    break;
  }
  stationery out{.Company = std::move(lines.Company), .Footer = std::move(lines.Footer)};
  // The artwork follows the company passed in, not the code whose row was found above.
  if (graphics) {
    TY_ASSIGN_OR_RETURN(const store::DocumentArtwork art, artwork(ctx, reader, company));
    out.HeaderGraphic = art.Header;
    out.FooterGraphic = art.Footer;
  }
  return out;
}

// The member names must match those in ReadJSON, or a written page would not read back. A failing
// member returns before EndObject, leaving the text incomplete.
Status printPage::WriteJSON(tessaly::json::Writer& out) const {
  out.BeginObject();
  TY_TRY(tessaly::json::WriteMember(out, "Document", Document));
  TY_TRY(tessaly::json::WriteMember(out, "Layout", Layout));
  out.EndObject();
  return {};
}

Result<printPage> printPage::ReadJSON(const nlohmann::json& tree) {
  printPage page;
  TY_ASSIGN_OR_RETURN(const bool present, tessaly::json::ReadObject(tree, "printPage"));
  if (!present) return page;
  TY_TRY(tessaly::json::ReadMember(tree, "Document", page.Document));
  TY_TRY(tessaly::json::ReadMember(tree, "Layout", page.Layout));
  return page;
}

// Selects afresh instead of reusing what documentQuestions found, so the preferences may have
// changed since the user answered. Each id is then read, projected, given its stationery and
// written as one JSON text cell. A failure ends the run, with the rows already added still in
// `out`.
Status adoptionReport::documents(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                 app::Result& out, const app::Session& session,
                                 const app::Run& run) const {
  TY_ASSIGN_OR_RETURN(printSelection selection, selectDocuments(ctx, session, reader, *this, run));
  // This call does more than test: it writes the user's answers into selection.options, which
  // projectOrder uses below, so it must come first. A question stays open when its answer is
  // absent, is "cancel" or was given under other facts, such as another profile version.
  if (!selection.questions(run.Answers).empty()) {
    return std::unexpected(Errorf("printing preferences changed, please run the report again"));
  }
  out.Columns = {"document"};
  out.Types = {value::Text};
  const std::string& entity = definition.Entity;
  const std::string today = session.BusinessDate.String();
  TY_ASSIGN_OR_RETURN(const std::string picture,
                      ReadUserDatePicture(ctx, reader, session.Principal));
  std::map<std::string, stationery> cache;
  std::size_t art = 0;
  for (const value::Value& id : selection.ids) {
    TY_TRY(ctx.Err());
    TY_ASSIGN_OR_RETURN(const tessaly::record::Record record, reader.Get(ctx, entity, {id}));
    TY_ASSIGN_OR_RETURN(
        report::OrderDocument document,
        projectOrder(ctx, reader, record, today, picture, selection.mode, selection.options));
    std::string company = record.Values ? canonicalText(record.Values, "COMPANY_ID") : "";
    // The trimmed text is the cache key, so " 07" and "07" share one reading of the stationery. It
    // is copied into a new string before the assignment, as the trimmed view may point into
    // `company` itself.
    company = std::string(tessaly::unicode::TrimSpace(company));
    auto cached = cache.find(company);
    if (cached == cache.end()) {
      TY_ASSIGN_OR_RETURN(stationery read,
                          readStationery(ctx, reader, company, selection.graphics));
      cached = cache.emplace(company, std::move(read)).first;
    }
    const stationery& paper = cached->second;
    // Counted for cached stationery too, since each page carries its own copy in its JSON. With
    // 1,048,576 counted per page, 128 pages reach the limit exactly and the 129th is refused.
    art += paper.HeaderGraphic.size() + paper.FooterGraphic.size();
    if (art > kMaxRunArtwork) {
      return std::unexpected(Errorf("{}: artwork exceeds the preview size, choose a shorter period",
                                    tessaly::store::ErrTooBroad));
    }
    // Copied, not moved: the cache entry must stay whole for later documents of the same company.
    document.Company = paper.Company;
    document.Footer = paper.Footer;
    document.HeaderGraphic = paper.HeaderGraphic;
    document.FooterGraphic = paper.FooterGraphic;
    TY_ASSIGN_OR_RETURN(std::string json,
                        tessaly::json::ToText(printPage{.Document = std::move(document),
                                                        .Layout = selection.layout}));
    TY_ASSIGN_OR_RETURN(value::Value cell, value::NewText(json));
    // Rows and Records grow together, so the same index in both means the same document. Version
    // is that of the record as read for this print.
    out.Rows.push_back({std::move(cell)});
    out.Records.push_back({.Entity = entity, .ID = {id}, .Version = record.Version});
  }
  return {};
}

}  // namespace quillstone::tessalyqs
