/*
 * Gathers into one map of form values what a stored order shows on loading. The service window
 * comes first, then the technician rows, the job status, the total, the details summary, the
 * receipt fields and the line counters. Each step writes into the same map, so a later one
 * replaces an equal name set earlier, and the status step needs TECH1 from the technician step.
 * The first step that fails ends the call with its error, and no partial map is returned.
 */
#include "quillstone/tessalyqs/orderform/services_display.h"

#include <string>
#include <utility>
#include <vector>

#include "quillstone/store/order_status.h"
#include "quillstone/tessalyqs/orderform/order_form.h"
#include "quillstone/tessalyqs/orderform/order_layout.h"
#include "quillstone/tessalyqs/orderform/service_window.h"
#include "quillstone/tessalyqs/orderform/technician_window.h"
#include "quillstone/tessalyqs/orders/technician_reads.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/entry/scroll/scroll.h"

namespace quillstone::tessalyqs {
namespace {

namespace record = tessaly::record;
namespace scroll = tessaly::entry::scroll;
namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;

// The error text passed along with this limit spells the number out, so the two have to change
// together.
constexpr std::size_t kMostDisplayedLines = 99;

// The lines without their stored rows, so that the lines of a deleted
// order are shown like live ones.
std::vector<record::Line> unstored(std::vector<record::Line> lines) {
  // Works on its own copy; the caller's lines keep their stored rows.
  for (record::Line& line : lines) line.Base.reset();
  return lines;
}

}  // namespace

Result<record::ValueMap> orderServicesDisplay(const tessaly::Context& ctx,
                                              const tessaly::app::Session& session,
                                              tessaly::store::Reader& reader,
                                              const record::Record& order,
                                              const OrderServiceFields& form) {
  // The identity must be present and have exactly one part. This runs before any read.
  if (order.Entity != "ORDERS" || !order.ID || order.ID->size() != 1) {
    return std::unexpected(Error::New("Order display requires its stored identity"));
  }
  TY_ASSIGN_OR_RETURN(
      const std::vector<record::Line> services,
      readOrderLines(ctx, reader, order, "OR_LINES", kMostDisplayedLines,
                     "Order display exceeds 99 service lines"));
  // The lines are copied, not moved, because their count is needed at the end. Offset 0 shows the
  // first window.
  TY_ASSIGN_OR_RETURN(scroll::Projection shown,
                      scroll::Array2Gets(unstored(services), form.Window().Columns(), 0));
  record::ValueMap out = std::move(shown.Values);
  // A form without a technician window skips this, which leaves TECH1 to be handled as absent
  // below.
  if (const OrderTechnicianWindow* technicians = form.Technicians()) {
    TY_ASSIGN_OR_RETURN(std::vector<record::Line> rows,
                        ReadOrderTechnicians(ctx, reader, order));
    TY_ASSIGN_OR_RETURN(scroll::Projection rowsShown,
                        scroll::Array2Gets(unstored(std::move(rows)), technicians->Columns(), 0));
    for (auto& [name, v] : rowsShown.Values) out[name] = std::move(v);
  }
  TY_ASSIGN_OR_RETURN(const store::Record stored, legacyStoredRecord(&order));
  // The first technician row supplies the name in the status: rows SMITH and JONES give
  // "Outstanding <SMITH>", and no rows give plain "Outstanding".
  auto tech = out.find("TECH1");
  TY_ASSIGN_OR_RETURN(const std::string picture,
                      ReadUserDatePicture(ctx, reader, session.Principal));
  TY_ASSIGN_OR_RETURN(const std::string status,
                      store::JobStatus(stored, tech == out.end() ? "" : tech->second.String(),
                                       session.BusinessDate.String(), picture));
  TY_ASSIGN_OR_RETURN(out[std::string(kJobStatusField)], value::NewText(status));
  // Posting keeps the net amount in BASE_PRICE and the invoice's total in
  // WORK_TOTAL; the form's Total goes on showing the total with its taxes.
  if (store::Text(stored.Values, "POSTED") == "true" && order.Values) {
    if (auto total = order.Values->find("WORK_TOTAL"); total != order.Values->end()) {
      out["BASE_PRICE"] = total->second;
    }
  }
  for (auto& [name, v] : orderDetailSummary(order.Values.value_or(record::ValueMap{}))) {
    out[name] = std::move(v);
  }

  // Initialize fills in a draft, so it gets one built from the order, and the order itself stays
  // unchanged.
  record::Draft draft;
  draft.Entity = "ORDERS";
  draft.Base = record::CloneRecord(order);
  draft.Values = order.Values;
  TY_TRY(form.Receipt().Initialize(ctx, reader, draft, session));
  TY_ASSIGN_OR_RETURN(const std::vector<tessaly::dict::Field> receipt, form.Receipt().Fields());
  // Just the receipt's own fields and the four names below are taken over; whatever else the draft
  // holds is left behind.
  std::vector<std::string> copied;
  for (const tessaly::dict::Field& field : receipt) copied.push_back(field.name);
  for (const char* name : {"RECEIPT_NO", "LAST_DATE", "LAST_TIME", "QS_DETAIL_RECE_STATUS"}) {
    copied.emplace_back(name);
  }
  for (const std::string& name : copied) {
    // The placeholder iterator is never compared, because the next line tests draft.Values first.
    auto found = draft.Values ? draft.Values->find(name) : record::ValueMap::iterator();
    if (draft.Values && found != draft.Values->end()) out[name] = found->second;
  }
  // The used count covers every line read, not just those in view: seven lines on a five-row
  // window give 7.
  out[std::string(kLineNumberField)] = value::NewInteger(0);
  out[std::string(kUsedLinesField)] =
      value::NewInteger(static_cast<std::int64_t>(services.size()));
  return out;
}

}  // namespace quillstone::tessalyqs
