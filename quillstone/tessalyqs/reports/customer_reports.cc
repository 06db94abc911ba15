// The customer reports' part of the report road: the one-row range
// statements, the prompts fitted to the user and the data, the derived
// columns of every customer row, the saved mail merge and the Mailing
// Labels rebuilt from it.
#include "quillstone/store/customer_reports.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "quillstone/store/customer_merge.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "quillstone/tessalyqs/reference/reference_files.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "quillstone/tessalyqs/reports/reports.h"
#include "tessaly/base/hash.h"
#include "tessaly/base/log.h"
#include "tessaly/base/unicode.h"
#include "tessaly/engine/errors.h"

namespace quillstone::tessalyqs {

namespace {

using tessaly::Status;
namespace app = tessaly::app;
namespace value = tessaly::value;

constexpr std::string_view kMergeKey = "reports.customer.last_merge";
constexpr std::string_view kMergeChanged = "The last mail merge changed. Reopen Mailing Labels.";

// The row's value as an expression value of its own kind.
tessaly::Result<value::Value> derivedCell(const tessaly::expression::Value& derived) {
  if (derived.Kind() == tessaly::expression::Kind::kDate) {
    return value::ParseDate(derived.Text());
  }
  if (derived.Kind() == tessaly::expression::Kind::kNull) return value::Null(value::Date);
  return value::NewText(derived.Text());
}

}  // namespace

tessaly::Result<std::vector<value::Value>> reportBounds(const tessaly::Context& ctx,
                                                        tessaly::store::Reader& reader,
                                                        const tessaly::store::Statement& statement) {
  TY_ASSIGN_OR_RETURN(std::unique_ptr<tessaly::store::Rows> rows,
                      reader.Query(ctx, statement.Name, {}));
  tessaly::Result<std::vector<value::Value>> out =
      std::unexpected(tessaly::Error(tessaly::store::ErrNotFound));
  if (rows->Next()) {
    out = rows->Values();
  } else if (Status failed = rows->Err(); !failed) {
    out = std::unexpected(failed.error());
  }
  Status closing = rows->Close();
  if (out && !closing) return std::unexpected(closing.error());
  return out;
}

namespace {

// The stored text of the saved merge, shared with the read that gave it;
// none when nothing is saved.
tessaly::Result<std::optional<value::Value>> savedMerge(const tessaly::Context& ctx,
                                                        tessaly::store::Reader& reader) {
  TY_ASSIGN_OR_RETURN(const value::Value key, value::NewText(kMergeKey));
  TY_ASSIGN_OR_RETURN(std::unique_ptr<tessaly::store::Rows> rows,
                      reader.Query(ctx, "qs.doc.saved", {key}));
  tessaly::Result<std::optional<value::Value>> out = std::nullopt;
  if (rows->Next()) {
    const std::vector<value::Value> row = rows->Values();
    if (!row.empty() && row.front().Kind() == value::Text) {
      out = row.front();
    } else {
      out = value::NewText(row.empty() ? std::string() : row.front().String());
    }
  } else if (Status failed = rows->Err(); !failed) {
    out = std::unexpected(failed.error());
  }
  Status closing = rows->Close();
  if (out && !closing) return std::unexpected(closing.error());
  return out;
}

// The facts of the merge text last read or noted, and the text when it
// was read. The Mailing Labels' declaration needs them at every listing of
// the catalogue and at its own parameters and run, and a merge of every
// customer of a large shop (27,518 rows at 100,000 orders) took 0.2 s to
// decode each time; its rows are now only counted, once for each text, as
// the version names the text, and the text read again is compared with the
// one counted rather than digested.
std::mutex factsMu;
SavedMergeFacts lastFacts;
std::optional<value::Value> lastText;

}  // namespace

tessaly::Result<store::DecodedCustomerMerge> readMerge(const tessaly::Context& ctx,
                                                       tessaly::store::Reader& reader) {
  TY_ASSIGN_OR_RETURN(const std::optional<value::Value> text, savedMerge(ctx, reader));
  if (!text) return store::DecodedCustomerMerge{};
  return store::DecodeCustomerMerge(text->TextView());
}

tessaly::Result<std::optional<SavedMergeFacts>> savedMergeFacts(const tessaly::Context& ctx,
                                                                tessaly::store::Reader& reader) {
  TY_ASSIGN_OR_RETURN(const std::optional<value::Value> text, savedMerge(ctx, reader));
  if (!text) return std::nullopt;
  const std::string_view view = text->TextView();
  {
    std::lock_guard lock(factsMu);
    if (lastText && lastText->TextView() == view) return lastFacts;
  }
  std::string version = tessaly::Sha256Hex(view);
  {
    std::lock_guard lock(factsMu);
    if (lastFacts.Version == version) {
      lastText = *text;
      return lastFacts;
    }
  }
  TY_ASSIGN_OR_RETURN(const std::size_t rows, store::CustomerMergeRows(view));
  SavedMergeFacts facts{.Version = std::move(version), .Rows = rows};
  std::lock_guard lock(factsMu);
  lastFacts = facts;
  lastText = *text;
  return facts;
}

void noteMergeFacts(SavedMergeFacts facts) {
  std::lock_guard lock(factsMu);
  lastFacts = std::move(facts);
  lastText.reset();
}

tessaly::Result<std::vector<std::uint8_t>> customerPrompts(
    const tessaly::Context& ctx, tessaly::store::Reader& reader,
    const std::vector<std::uint8_t>& body, const OrderEntryProfile& profile,
    const std::vector<value::Value>& bounds) {
  TY_ASSIGN_OR_RETURN(tessaly::report::definition::Definition report, reportDefinition(body));
  std::string version;
  if (report.ID == "CUSTOMER_LABELS") {
    tessaly::Result<std::optional<SavedMergeFacts>> merge = savedMergeFacts(ctx, reader);
    if (!merge && merge.error().Is(store::ErrInvalid)) {
      // A damaged merge must not hide the labels: they are offered as if
      // none were saved, and matching stays refused until one is.
      const tessaly::log::Attr attrs[] = {{"error", merge.error().message()}};
      tessaly::log::Warn("saved mail merge ignored for Mailing Labels", attrs);
      merge = std::nullopt;
    }
    if (!merge) return std::unexpected(merge.error());
    if (*merge && (*merge)->Rows != 0) version = (*merge)->Version;
  }
  const std::string first = bounds.size() > 0 ? bounds[0].String() : std::string();
  const std::string last = bounds.size() > 1 ? bounds[1].String() : std::string();
  store::CustomerReportDefaults(report, first, last, version, !version.empty());
  const std::string picture = store::CustomerPhonePicture(profile.ID != 0, profile.Text("COUNTRY"));
  for (auto& parameter : report.Parameters) {
    if (parameter.Name == "MIN_PHONE" || parameter.Name == "MAX_PHONE") {
      parameter.InputPicture = picture;
      parameter.Uppercase = picture == "@K!";
    }
  }
  return reportBody(report);
}

Status customerColumns(const std::vector<schema::Field>& fields, std::vector<value::Value>& row,
                       const std::optional<std::map<std::string, int>>& widths,
                       const value::Value& businessDate) {
  static const std::map<std::string, int> kNone;
  std::map<std::string, std::optional<std::string>> texts;
  for (std::size_t i = 0; i < fields.size() && i < row.size(); ++i) {
    const std::string& name = fields[i].Name;
    if (oneOf(name, {"ZIP", "CITY", "F_NAME", "L_NAME", "SALUTATION"})) {
      if (std::optional<std::string> text = catalogString(row[i])) texts[name] = std::move(text);
    }
  }
  const auto derived = store::CustomerReportDerived(
      texts, businessDate.IsNull() ? std::string() : businessDate.String(), widths ? *widths : kNone);
  for (std::size_t i = 0; i < fields.size() && i < row.size(); ++i) {
    const std::string& name = fields[i].Name;
    if (name == "R.TODAY") {
      row[i] = businessDate;
    } else if (oneOf(name, {"R.CONTACT", "R.NAME_KEY", "R.ZIP_KEY", "R.POSTCODE"})) {
      TY_ASSIGN_OR_RETURN(row[i], derivedCell(derived.at(name)));
    }
  }
  return {};
}

Status ReportsBehavior::matchedLabels(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                      const adoptionReport& plan, app::Result& out,
                                      const app::Run& run,
                                      const value::Value& businessDate) const {
  TY_ASSIGN_OR_RETURN(const auto params, reportParameterTexts(run.Definition.Body, run.Params,
                                                              businessDate, run.ActualDate));
  TY_ASSIGN_OR_RETURN(const store::DecodedCustomerMerge merge, readMerge(ctx, reader));
  const auto expected = params.find("MERGE_VERSION");
  if (merge.Version.empty() || expected == params.end() ||
      tessaly::unicode::ToLower(expected->second) != tessaly::unicode::ToLower(merge.Version)) {
    return std::unexpected(tessaly::MakeError(
        tessaly::engine::Invalid{.Problems = {{.Message = std::string(kMergeChanged)}}}));
  }
  // Rebuilt rows stand for no stored record.
  out.Records.clear();
  for (const auto& saved : merge.Snapshot.Rows) {
    std::vector<value::Value> row;
    row.reserve(plan.fields.size());
    for (const schema::Field& field : plan.fields) {
      TY_ASSIGN_OR_RETURN(value::Value cell, sourceDefaultValue(field));
      const auto text = saved.find(field.Name);
      if (field.Name == "COMMERCIAL") {
        const auto account = saved.find("ACCT_NAME");
        cell = value::NewBool(account != saved.end() && !account->second.empty());
      } else if ((field.Type == "C" || field.Type == "D") && text != saved.end() &&
                 !text->second.empty()) {
        TY_ASSIGN_OR_RETURN(cell, catalogTyped(field, text->second));
      }
      row.push_back(std::move(cell));
    }
    TY_TRY(customerColumns(plan.fields, row, customerWidths_, businessDate));
    out.Rows.push_back(std::move(row));
  }
  return {};
}

}  // namespace quillstone::tessalyqs
