// The files of a finished report run: the declared output of a report
// definition, the check that every output's files pass before a run keeps
// them, and the route that hands one file to the preview frame or to a
// download.
#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"
#include "tessaly/engine/engine.h"
#include "tessaly/engine/errors.h"
#include "tessaly/engine/report.h"
#include "tessaly/report/definition/csv.h"
#include "tessaly/report/definition/page.h"
#include "tessaly/store/store.h"
#include "tessaly/web/help.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/mime.h"
#include "tessaly/web/packed_bytes.h"
#include "tessaly/web/report_prompt.h"
#include "tessaly/web/report_run.h"
#include "tessaly/web/server.h"

namespace tessaly::web {
namespace {

constexpr std::size_t kMaxArtifacts = 16;
constexpr std::size_t kMaxName = 180;
constexpr std::size_t kMaxOutput = std::size_t{128} << 20;

bool controlOrPath(std::string_view name) {
  while (!name.empty()) {
    const utf8::Decoded d = utf8::DecodeRune(name);
    const char32_t c = d.rune;
    if (c == '/' || c == '\\' || c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    name.remove_prefix(d.width);
  }
  return false;
}

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// What the browser may do with a report file: nothing but show it, with
// its own inline styles and embedded images.
constexpr std::string_view kSandbox =
    "sandbox allow-same-origin; default-src 'none'; style-src 'unsafe-inline'; img-src data:";
// Large files leave in slices of this size, so the answer never holds a
// second copy of them.
constexpr std::size_t kSlice = std::size_t{256} << 10;

// Where the sheets of a report page begin and end: the report page writes
// each as this element, and escapes every text, so the markup is found
// nowhere else.
constexpr std::string_view kSheetOpen = "<main class=\"report-sheet";
constexpr std::string_view kSheetClose = "</main>";

// The byte where each sheet of the HTML page `html` begins and, last, the
// byte after the last one; empty for a page of fewer than two sheets.
std::vector<std::size_t> sheetsOf(std::string_view html) {
  std::vector<std::size_t> out;
  for (std::size_t at = html.find(kSheetOpen); at != std::string_view::npos;
       at = html.find(kSheetOpen, at + kSheetOpen.size())) {
    out.push_back(at);
  }
  const std::size_t last = html.rfind(kSheetClose);
  if (out.size() < 2 || last == std::string_view::npos || last < out.back()) return {};
  out.push_back(last + kSheetClose.size());
  return out;
}

// The same of a file kept packed, its blocks read in turn: a mark that a
// block cuts in two is found across the cut.
Result<std::vector<std::size_t>> sheetsOf(const PackedBytes& file) {
  std::vector<std::size_t> out;
  std::optional<std::size_t> last;
  std::string carried;    // the end of the blocks read, shorter than a mark
  std::size_t start = 0;  // where `carried` begins in the file
  TY_TRY(file.Each([&](std::string_view block) -> Status {
    const std::string text = carried + std::string(block);
    for (std::size_t at = text.find(kSheetOpen); at != std::string::npos;
         at = text.find(kSheetOpen, at + kSheetOpen.size())) {
      out.push_back(start + at);
    }
    if (const std::size_t at = text.rfind(kSheetClose); at != std::string::npos) {
      last = start + at + kSheetClose.size();
    }
    const std::size_t kept = std::min(text.size(), kSheetOpen.size() - 1);
    carried = text.substr(text.size() - kept);
    start += text.size() - kept;
    return {};
  }));
  if (out.size() < 2 || !last || *last < out.back()) return std::vector<std::size_t>{};
  out.push_back(*last);
  return out;
}

// Whether `at` cuts a file of `size` bytes into two pieces or more: a head
// before the first cut, pieces between cuts in order, an end after the
// last, none of the pieces empty.
bool piecesWithin(const std::vector<std::size_t>& at, std::size_t size) {
  return at.size() >= 3 && std::ranges::adjacent_find(at, std::greater_equal<>()) == at.end() &&
         at.back() <= size;
}

// A file's bytes are held as they are up to this size, and packed past it.
constexpr std::size_t kPackedFrom = std::size_t{4} << 20;

// A sink that keeps a file's bytes as they are written: as text while it
// is small, packed a block at a time once it passes kPackedFrom.
class keptSink : public html::Sink {
 public:
  Status Write(std::string_view text) override {
    if (packing_) return packing_->Write(text);
    text_.append(text);
    if (text_.size() < kPackedFrom) return {};
    packing_.emplace();
    TY_TRY(packing_->Write(text_));
    text_ = std::string();
    return {};
  }

  // Makes what was written the bytes of `artifact`.
  Status Into(ReportArtifact& artifact) && {
    if (!packing_) {
      artifact.Data = bytes(text_);
      return {};
    }
    TY_ASSIGN_OR_RETURN(PackedBytes packed, std::move(*packing_).Take());
    artifact.Packed = std::make_shared<const PackedBytes>(std::move(packed));
    return {};
  }

 private:
  std::string text_;
  std::optional<PackingSink> packing_;
};

// One file of a run, for the preview frame or as a download, or one sheet
// of its preview: the page's head, the sheet and the page's end. It shares
// the run's files, so the bytes stay valid while they are written even
// when the reader is closed meanwhile.
class reportArtifactResponse final : public Response {
 public:
  reportArtifactResponse(std::shared_ptr<const std::vector<ReportArtifact>> files,
                         std::size_t index, bool inline_frame, std::size_t sheet = 0)
      : files_(std::move(files)), index_(index), inline_(inline_frame), sheet_(sheet) {}

  Status Write(http::ResponseWriter& w) const override {
    const ReportArtifact& file = (*files_)[index_];
    http::Headers& header = w.Header();
    header.Set("Content-Type", file.MediaType);
    if (inline_) header.Set("X-Frame-Options", "SAMEORIGIN");
    header.Set("Content-Disposition", std::string(inline_ ? "inline" : "attachment") + "; " +
                                          mimeParameter("filename", file.Name));
    header.Set("Content-Security-Policy", std::string(kSandbox));
    w.WriteHeader(200);
    if (file.Packed) return writePacked(w, *file.Packed, file.Sheets);
    const std::string_view data(reinterpret_cast<const char*>(file.Data.data()), file.Data.size());
    if (sheet_ != 0) {
      const std::vector<std::size_t>& at = file.Sheets;
      TY_TRY(w.Write(data.substr(0, at.front())));
      TY_TRY(w.Write(data.substr(at[sheet_ - 1], at[sheet_] - at[sheet_ - 1])));
      return w.Write(data.substr(at.back()));
    }
    for (std::size_t at = 0; at < data.size(); at += kSlice) {
      TY_TRY(w.Write(data.substr(at, kSlice)));
      // A file of one slice goes with its length; a longer one in chunks.
      if (at + kSlice < data.size() && w.CanFlush()) TY_TRY(w.Flush());
    }
    return {};
  }

 private:
  // The file kept packed: one sheet as the other way, or every block in
  // turn, each expanded alone.
  Status writePacked(http::ResponseWriter& w, const PackedBytes& packed,
                     const std::vector<std::size_t>& at) const {
    if (sheet_ != 0) {
      for (const auto& [from, to] :
           {std::pair{std::size_t{0}, at.front()}, std::pair{at[sheet_ - 1], at[sheet_]},
            std::pair{at.back(), packed.size()}}) {
        TY_ASSIGN_OR_RETURN(const std::string bytes, packed.Read(from, to));
        TY_TRY(w.Write(bytes));
      }
      return {};
    }
    return packed.Each([&](std::string_view block) -> Status {
      TY_TRY(w.Write(block));
      return w.CanFlush() ? w.Flush() : Status{};
    });
  }

  std::shared_ptr<const std::vector<ReportArtifact>> files_;
  std::size_t index_;
  bool inline_;
  // 1-based; 0 for the whole file.
  std::size_t sheet_;
};

// The artifact index of the path: a decimal number below `count`.
std::optional<std::size_t> artifactIndex(std::string_view text, std::size_t count) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  std::size_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  if (n >= count) return std::nullopt;
  return n;
}

}  // namespace

std::string reportBaseName(std::string_view id) {
  std::string out;
  while (!id.empty()) {
    const utf8::Decoded d = utf8::DecodeRune(id);
    const char32_t c = d.rune;
    if (unicode::IsLetter(c) || unicode::IsDecimalDigit(c) || c == '-' || c == '_' || c == '.') {
      out.append(id.substr(0, d.width));
    } else {
      out.push_back('_');
    }
    id.remove_prefix(d.width);
  }
  return out;
}

Result<std::vector<ReportArtifact>> DeclaredReportOutput(
    const Context& ctx, const app::ReportDefinition& definition, const app::Result& rows,
    const engine::ReportRenderContext& context) {
  if (definition.Document) {
    return std::unexpected(
        Errorf("{}: this business document needs its native output adapter", engine::ErrState));
  }
  TY_ASSIGN_OR_RETURN(
      const report::definition::Document document,
      engine::ReportDocument(ctx, definition, rows, context.Params, context.Display));
  return DeclaredReportFiles(definition.ID, document);
}

Result<std::vector<ReportArtifact>> DeclaredReportFiles(
    std::string_view id, const report::definition::Document& document) {
  const std::string base = reportBaseName(id);
  std::vector<ReportArtifact> out;
  ReportArtifact& page = out.emplace_back(ReportArtifact{
      .Name = base + ".html", .MediaType = "text/html; charset=utf-8", .Preview = true});
  keptSink sink;
  TY_TRY(report::definition::renderHTML(document, true, sink, &page.Sheets));
  TY_TRY(std::move(sink).Into(page));
  if (document.Definition.Output == "csv") {
    TY_ASSIGN_OR_RETURN(const std::string csv, report::definition::CSVFile(document));
    ReportArtifact& file = out.emplace_back(
        ReportArtifact{.Name = base + ".csv", .MediaType = "text/csv; charset=utf-8"});
    TY_TRY(KeepReportBytes(file, csv));
  }
  return out;
}

std::size_t ReportArtifactSize(const ReportArtifact& artifact) {
  return artifact.Packed ? artifact.Packed->size() : artifact.Data.size();
}

Status KeepReportBytes(ReportArtifact& artifact, std::string_view text) {
  keptSink sink;
  TY_TRY(sink.Write(text));
  return std::move(sink).Into(artifact);
}

Result<std::vector<ReportArtifact>> privateReportArtifacts(std::vector<ReportArtifact> artifacts) {
  if (artifacts.empty() || artifacts.size() > kMaxArtifacts) {
    return std::unexpected(
        Errorf("{}: report output requires 1 to 16 artifacts", engine::ErrInput));
  }
  std::vector<ReportArtifact> out = std::move(artifacts);
  std::set<std::string, std::less<>> names;
  std::size_t total = 0;
  for (ReportArtifact& a : out) {
    // What a run holds: a file kept packed counts as packed, so that no
    // bound is set on the whole of a file kept a block at a time.
    if (a.Packed) a.Data.clear();
    total += a.Packed ? a.Packed->held() : a.Data.size();
    if (a.Name.empty() || a.Name.size() > kMaxName || controlOrPath(a.Name) ||
        names.contains(a.Name)) {
      return std::unexpected(Errorf("{}: invalid or oversized report artifact", engine::ErrInput));
    }
    if (total > kMaxOutput) {
      return std::unexpected(Errorf(
          "{}: {}", engine::ErrInput,
          Error(store::ErrTooBroad)
              .Wrap("This report's files are larger than a run keeps (128 MiB). Run it again for "
                    "a shorter span of dates or a narrower selection.")));
    }
    const Result<mediaType> type = parseMediaType(a.MediaType);
    if (!type) return std::unexpected(Errorf("{}: invalid report output type", engine::ErrInput));
    if (a.Preview && type->essence != "text/html" && type->essence != "application/pdf") {
      return std::unexpected(Errorf("{}: report preview must be HTML or PDF", engine::ErrInput));
    }
    names.insert(a.Name);
    if (!a.Preview || type->essence != "text/html") {
      a.Sheets.clear();
    } else if (!a.Sheets.empty()) {
      if (!piecesWithin(a.Sheets, ReportArtifactSize(a))) {
        return std::unexpected(
            Errorf("{}: invalid or oversized report artifact", engine::ErrInput));
      }
    } else if (a.Packed) {
      TY_ASSIGN_OR_RETURN(a.Sheets, sheetsOf(*a.Packed));
    } else {
      a.Sheets =
          sheetsOf(std::string_view(reinterpret_cast<const char*>(a.Data.data()), a.Data.size()));
    }
  }
  return out;
}

std::size_t reportPreviewPages(const ReportArtifact& artifact) {
  return artifact.Sheets.empty() ? 1 : artifact.Sheets.size() - 1;
}

Result<Reply> Server::reportArtifact(const Context& ctx, const auth::Principal& p,
                                     const http::Request& r) const {
  const std::string id = r.PathValue("reader");
  TY_ASSIGN_OR_RETURN(const reportPromptGuard g, lockedReportPrompt(ctx, p, false, id));
  const heldReportRun* run = g->run.get();
  if (run == nullptr || !run->complete || run->execution.Result.Outcome != "done" ||
      !run->artifacts) {
    return std::unexpected(fail(409, "This report output is not ready."));
  }
  const Context session_ctx = reportSessionContext(ctx, g->h->session);
  TY_TRY(e_->AuthorizeReportOutput(session_ctx, g->h->session, run->execution));
  const std::optional<std::size_t> index =
      artifactIndex(r.PathValue("artifact"), run->artifacts->size());
  if (!index) return std::unexpected(fail(404, "Unknown report artifact."));
  const queryValues query = firstValues(r.raw_query);
  const auto preview = query.find("preview");
  const bool inline_frame = preview != query.end() && preview->second == "1";
  if (inline_frame && !(*run->artifacts)[*index].Preview) {
    return std::unexpected(fail(400, "This artifact has no preview."));
  }
  // One sheet of a preview cut into sheets.
  std::size_t sheet = 0;
  if (const auto page = query.find("page"); page != query.end()) {
    const ReportArtifact& file = (*run->artifacts)[*index];
    const std::optional<std::size_t> asked =
        artifactIndex(page->second, reportPreviewPages(file) + 1);
    if (!inline_frame || !asked || *asked == 0) {
      return std::unexpected(fail(404, "Unknown report page."));
    }
    if (!file.Sheets.empty()) sheet = *asked;
  }
  if (!inline_frame) {
    TY_ASSIGN_OR_RETURN(
        const bool may,
        allowed(session_ctx, p, auth::ActionExport, {.entity = run->execution.Definition.Entity}));
    if (!may) return std::unexpected(Error(engine::ErrDenied));
  }
  return Reply{.response = std::make_shared<reportArtifactResponse>(run->artifacts, *index,
                                                                    inline_frame, sheet)};
}

Option WithReportOutput(ReportOutput output) {
  return [output = std::move(output)](Server& s) { s.report_output_ = output; };
}

}  // namespace tessaly::web
