// What a completed report run leaves behind, inside the run's finishing
// unit: the MAIL_DATE stamps and the saved mail merge of a mailing, and the
// interest of a charging receivables run.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quillstone/store/customer_mailing.h"
#include "quillstone/tessalyqs/reports/reports.h"
#include "tessaly/base/hash.h"
#include "tessaly/base/json.h"
#include "tessaly/base/log.h"
#include "tessaly/engine/errors.h"
#include "tessaly/engine/report.h"
#include "tessaly/store/capabilities.h"
#include "tessaly/work/unit.h"

namespace quillstone::tessalyqs {

namespace {

using tessaly::Status;
namespace app = tessaly::app;
namespace value = tessaly::value;

constexpr std::string_view kMergeKey = "reports.customer.last_merge";

// A mailing dates this many customers in one write of the store, and tells
// how far it has come after each.
constexpr std::size_t kStampsPerProgress = 1000;

tessaly::Error notInState() { return tessaly::Error(tessaly::engine::ErrState); }

// The saved merge's row count before this run replaces it. A saved text
// that no longer decodes counts as none, so that the run can replace or
// clear it instead of failing for good.
tessaly::Result<std::size_t> previousRecipients(const tessaly::Context& ctx,
                                                tessaly::store::Reader& reader) {
  tessaly::Result<std::optional<SavedMergeFacts>> merge = savedMergeFacts(ctx, reader);
  if (!merge && merge.error().Is(store::ErrInvalid)) {
    const tessaly::log::Attr attrs[] = {{"error", merge.error().message()}};
    tessaly::log::Warn("damaged saved mail merge replaced", attrs);
    return 0;
  }
  if (!merge) return std::unexpected(merge.error());
  return *merge ? (*merge)->Rows : 0;
}

struct stamp {
  const app::ReportRecord* customer;
  const value::Value* before;
};

Status mailing(const tessaly::Context& ctx, const app::Session& session, tessaly::work::Unit* unit,
               std::string_view report, const app::Run& run, const app::Result& result) {
  if (unit == nullptr) return std::unexpected(notInState());
  tessaly::engine::ReportContext render;
  render.BusinessDate = session.BusinessDate;
  render.ActualDate = run.ActualDate;
  render.TimeZone = session.TimeZone;
  render.Company = session.Company;
  TY_ASSIGN_OR_RETURN(
      const tessaly::report::definition::Document document,
      tessaly::engine::ReportDocument(ctx, run.Definition, result, run.Params, render));
  TY_ASSIGN_OR_RETURN(const std::vector<app::ReportRecord> selected,
                      tessaly::engine::ReportSelectedRecords(document, result));
  const auto column = std::ranges::find(result.Columns, "MAIL_DATE");
  if (column == result.Columns.end()) return std::unexpected(notInState());
  const auto mail = static_cast<std::size_t>(column - result.Columns.begin());

  std::vector<stamp> stamps;
  for (std::size_t i = 0; i < selected.size() && i < document.SourceIDs.size(); ++i) {
    const auto& row = result.Rows.at(static_cast<std::size_t>(document.SourceIDs[i] - 1));
    if (row.at(mail) != session.BusinessDate) stamps.push_back({&selected[i], &row.at(mail)});
  }
  tessaly::store::Writer& writer = unit->W();
  // Every customer is held before the first changes, so that one held
  // elsewhere stops the mailing with nothing changed.
  std::vector<tessaly::record::ID> held;
  held.reserve(stamps.size());
  for (const stamp& s : stamps) held.push_back(s.customer->ID);
  TY_TRY(tessaly::store::ReserveAll(ctx, writer, "CUSTOMER", held));
  // The stamps go to the store a thousand at a time, each batch written
  // and flushed together, and the mailing tells how far it has come after
  // each. They go in record order: a batch's customers then lie together
  // in the table, and its flush writes a few pages of the table rather
  // than a page for nearly every customer.
  std::vector<const stamp*> written;
  written.reserve(stamps.size());
  for (const stamp& s : stamps) written.push_back(&s);
  std::ranges::stable_sort(written, {}, [](const stamp* s) -> std::int64_t {
    const tessaly::record::ID& id = s->customer->ID;
    if (id.size() != 1) return 0;
    const tessaly::Result<std::int64_t> number = id.front().Integer();
    return number ? *number : 0;
  });
  for (std::size_t from = 0; from < written.size(); from += kStampsPerProgress) {
    if (from != 0) {
      app::ReportProgress(
          ctx, fmt::format("Dating the mailing: {} of {} customers", from, written.size()));
    }
    const std::size_t to = std::min(written.size(), from + kStampsPerProgress);
    std::vector<tessaly::store::RecordUpdate> updates;
    updates.reserve(to - from);
    for (std::size_t i = from; i < to; ++i) {
      updates.push_back({.ID = written[i]->customer->ID,
                         .Expected = written[i]->customer->Version,
                         .Values = {{"MAIL_DATE", session.BusinessDate}}});
    }
    TY_TRY(tessaly::store::UpdateAll(ctx, writer, "CUSTOMER", updates));
  }
  // The audit entries of the unit tell the customers in the mailing's order.
  for (const stamp& s : stamps) {
    tessaly::json::Writer details;
    details.BeginObject().Key("report").String(report).Key("before");
    if (s.before->IsNull()) {
      details.Null();
    } else {
      details.String(s.before->String());
    }
    details.Key("after").String(session.BusinessDate.String());
    details.Key("version").Int(s.customer->Version + 1).EndObject();
    TY_TRY(unit->Audit(ctx, {.Action = "report_mail",
                             .Affected = {{.Entity = "CUSTOMER", .ID = s.customer->ID}},
                             .Details = std::move(details).Take()}));
  }

  TY_ASSIGN_OR_RETURN(const std::size_t previous, previousRecipients(ctx, writer));
  const store::CustomerMergeSnapshot snapshot = store::CustomerMailingSnapshot(document);
  TY_ASSIGN_OR_RETURN(const value::Value key, value::NewText(kMergeKey));
  if (!snapshot.Rows.empty()) {
    std::string encoded = store::EncodeCustomerMerge(snapshot);
    // The catalogue's next listing and the next mailing know the new
    // merge without decoding it.
    noteMergeFacts({.Version = tessaly::Sha256Hex(encoded), .Rows = snapshot.Rows.size()});
    TY_ASSIGN_OR_RETURN(const value::Value text, value::NewText(std::move(encoded)));
    TY_TRY(writer.Exec(ctx, "qs.merge.save", {key, text}));
  } else {
    TY_TRY(writer.Exec(ctx, "qs.merge.clear", {key}));
  }
  if (previous == 0 && snapshot.Rows.empty()) return {};
  tessaly::json::Writer details;
  details.BeginObject().Key("report").String(report);
  details.Key("previous_recipients").Int(static_cast<std::int64_t>(previous));
  details.Key("recipients").Int(static_cast<std::int64_t>(snapshot.Rows.size())).EndObject();
  return unit->Audit(ctx,
                     {.Action = "report_merge_snapshot", .Details = std::move(details).Take()});
}

}  // namespace

Status ReportsBehavior::Finished(const tessaly::Context& ctx, const app::Session& session,
                                 tessaly::work::Unit* unit, std::string_view report,
                                 const app::Run& run, const app::Result& result,
                                 const app::ReportOutcome& outcome) const {
  if (outcome == "completed") {
    if (report == "ORDERS_RECEIVABLES") return finishReceivables(ctx, session, unit, run, result);
    if (report == "CUSTOMER_MERGE") return mailing(ctx, session, unit, report, run, result);
    if (report == "CUSTOMER_LABELS") {
      const auto match = run.Params.find("MATCH");
      if (match == run.Params.end() || match->second != "Y") {
        return mailing(ctx, session, unit, report, run, result);
      }
    }
  }
  return defaults_->Finished(ctx, session, unit, report, run, result, outcome);
}

}  // namespace quillstone::tessalyqs
