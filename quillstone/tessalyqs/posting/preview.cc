/*
 * Turns the lines of an order or contract draft into totals and puts them into the draft's header.
 * PreviewOrder runs compute, which takes the captured calculation and the tax scope, prices and
 * sums the live lines, then lets a staged booking and after it the captured policy replace figures
 * before the limits are checked. Sum and limit errors travel apart from other failures, because
 * they are stored in the preview record before they are returned. The header values are typed into
 * a separate map and copied only when all are accepted. storedCommissionable stands beside this
 * path and sums the stored lines instead of the edited ones.
 */
#include "quillstone/tessalyqs/posting/preview.h"

#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "quillstone/orders/money.h"
#include "quillstone/store/contract_plan.h"
#include "quillstone/store/values.h"
#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "quillstone/tessalyqs/orders/service_details.h"
#include "quillstone/tessalyqs/orders/staged_booking.h"
#include "quillstone/tessalyqs/orders/tax_scope.h"
#include "quillstone/tessalyqs/orders/working_json.h"
#include "quillstone/tessalyqs/posting/manifest.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"

namespace quillstone::tessalyqs {
namespace {

namespace json = tessaly::json;
namespace value = tessaly::value;
using orders::Totals;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

// The order is shared with `texts` in headerValues, which pairs field and figure by position; a
// change here needs the same change there.
constexpr std::string_view kHeaderFields[] = {"BASE_PRICE", "TAX_TOTAL", "OTHER_TAX", "TIME_TOTAL",
                                              "ORDERLINES"};

// Summing no lines gives zeros in the form the sum itself writes, so a record stored after a
// failed sum has the usual shape.
Totals zeroTotals() { return orders::Sum({}, orders::Tax{}).value_or(Totals{}); }

// The line's legacy texts and its remembered last texts as "_LAST_" keys.
Result<orders::ServiceValues> lineValues(const tessaly::record::Line& line) {
  orders::ServiceValues values = legacyTexts(line.Values);
  TY_ASSIGN_OR_RETURN(const std::optional<std::string> details,
                      workingBytes(line.Working, kServiceDetailsMemory));
  // A line without remembered texts is priced from its current texts alone.
  if (!details) return values;
  TY_ASSIGN_OR_RETURN(const serviceDetailsMemory memory,
                      json::FromText<serviceDetailsMemory>(*details));
  // The last texts go under their own keys and never replace the current ones, so pricing can fall
  // back on them: "12.3x" with a last PRICE of "40.00" counts as 40.00.
  for (const auto& [field, text] : memory.Last) values[orders::LastKey(field)] = text;
  return values;
}

struct pricedLines {
  std::vector<orders::Line> Lines;
  bool Cancelled = false;  // the first live line is a "V" line
};

// Serves stored and edited values alike, so a line can be an instalment in one and not in the
// other; spaces around GROUP do not matter.
bool instalmentLine(const std::optional<tessaly::record::ValueMap>& values) {
  return tessaly::unicode::TrimSpace(canonicalText(values, "GROUP")) ==
         store::kContractBillingGroup;
}

// The part of its amount that a contract instalment of an ORDERS draft
// bears as each tax: what the stored job's instalment lines bore (its
// stored taxes less what its other stored lines bear at `tax`) over what
// they bill. None without a stored instalment, or when the other lines'
// taxes cannot be worked out; those lines are then summed as they are.
std::optional<orders::TaxShare> instalmentShare(const tessaly::record::Draft& draft,
                                                const orders::Tax& tax) {
  if (draft.Entity != "ORDERS" || !draft.Base) return std::nullopt;
  std::int64_t billed = 0;
  std::vector<orders::Line> others;
  for (const tessaly::record::Line& line : serviceLines(draft)) {
    // Lines added in the draft have no stored values, and lines already deleted in the store do
    // not count towards the stored taxes. A line removed only in the draft still counts here.
    if (!line.Base || line.Base->DeletedAt) continue;
    const orders::Line stored = orders::PreviewLine(legacyTexts(line.Base->Values));
    if (instalmentLine(line.Base->Values)) {
      billed += stored.Amount;
    } else {
      others.push_back(stored);
    }
  }
  // Only the ordinary lines are summed at `tax`; what they do not explain of the stored taxes is
  // left to the instalments.
  const Result<Totals> other = orders::Sum(others, tax);
  const Result<std::int64_t> tax1 = orders::Money(canonicalText(draft.Base->Values, "TAX_TOTAL"));
  const Result<std::int64_t> tax2 = orders::Money(canonicalText(draft.Base->Values, "OTHER_TAX"));
  // The zero check also guards the division below, as instalments of opposite sign can cancel out.
  if (billed == 0 || !other || !tax1 || !tax2) return std::nullopt;
  const Result<std::int64_t> other1 = orders::Money(other->Tax1);
  const Result<std::int64_t> other2 = orders::Money(other->Tax2);
  if (!other1 || !other2) return std::nullopt;
  // With a stored TAX_TOTAL of 8.00, other lines bearing 5.00 and instalments billing 60.00, First
  // is 3.00 / 60.00 = 1/20. The fraction stays exact, so nothing is rounded before it is applied
  // to a line.
  return orders::TaxShare{.First = orders::Exact(*tax1 - *other1) / orders::Exact(billed),
                          .Second = orders::Exact(*tax2 - *other2) / orders::Exact(billed)};
}

// The live lines as the totals read them, a contract instalment taxed as
// the stored job taxed it.
Result<pricedLines> priceLines(const tessaly::record::Draft& draft, const orders::Tax& tax) {
  pricedLines out;
  bool first = true;
  // The outer optional tells whether the share was worked out yet, the inner one whether there is
  // any. The stored lines are thus walked at most once, and only for a draft with a live
  // instalment.
  std::optional<std::optional<orders::TaxShare>> share;
  for (const tessaly::record::Line& line : serviceLines(draft)) {
    if (!liveLine(line)) continue;
    // Dead lines are skipped before this, so a removed "V" line at the top does not count, nor
    // does a "V" on a later line.
    if (first) out.Cancelled = canonicalText(line.Values, "LINETYPE") == "V";
    first = false;
    TY_ASSIGN_OR_RETURN(const orders::ServiceValues values, lineValues(line));
    out.Lines.push_back(orders::PreviewLine(values));
    if (instalmentLine(line.Values)) {
      if (!share) share = instalmentShare(draft, tax);
      out.Lines.back().Share = *share;
    }
  }
  return out;
}

// The booked minutes stand for the service time while the booking asks to
// update the estimate and was reviewed against this very service time.
Status applyBooking(const tessaly::record::Draft& draft, Totals& totals) {
  TY_ASSIGN_OR_RETURN(const std::optional<bookingReview> staged, stagedBooking(draft));
  if (!staged) return {};
  const calendar::Candidate& candidate = staged->BookingPolicy.Candidate;
  // `totals` must still hold the summed service time here. Once the lines' time differs from the
  // reviewed one, the booking no longer speaks for them and the sum stands.
  if (candidate.UpdateEstimate && !candidate.Clear && staged->ServiceDuration == totals.Duration) {
    // Minutes become seconds for OrderTime: 90 minutes are 5400 seconds, shown as "  1:30".
    totals.Duration = orders::OrderTime(candidate.Minutes * 60);
  }
  return {};
}

// The cancelled case comes last so that it also clears money just taken from the frozen figures.
// Frozen money leaves Commissionable as the lines gave it, and a cancelled job keeps its duration.
void applyPolicy(const orders::CalculationSnapshot& snapshot, Totals& totals) {
  const orders::CalculationPolicy& policy = snapshot.Policy;
  if (policy.Financial) {
    totals.Subtotal = snapshot.Totals.Subtotal;
    totals.Total = snapshot.Totals.Total;
    totals.Tax1 = snapshot.Totals.Tax1;
    totals.Tax2 = snapshot.Totals.Tax2;
    totals.TaxSource = snapshot.Totals.TaxSource;
  }
  if (policy.Duration) totals.Duration = snapshot.Totals.Duration;
  if (policy.Cancelled) {
    totals.Subtotal = totals.Total = totals.Tax1 = totals.Tax2 = totals.Commissionable = "0.00";
  }
}

// A missing working map and a missing key both read as empty text.
std::string workingText(const tessaly::record::Draft& draft, std::string_view key) {
  if (!draft.Working) return "";
  const auto found = draft.Working->find(std::string(key));
  return found == draft.Working->end() ? "" : found->second.String();
}

// The typed header values, every one of them or the first refusal.
Result<tessaly::record::ValueMap> headerValues(const tessaly::record::Draft& draft,
                                               const Totals& totals) {
  const std::string texts[] = {totals.Total, totals.Tax1, totals.Tax2, totals.Duration,
                               std::to_string(totals.Count)};
  tessaly::record::ValueMap out;
  for (std::size_t i = 0; i < std::size(kHeaderFields); ++i) {
    // The field's definition is looked up for the draft's own entity, and its rules may refuse a
    // figure, such as a count of 100 in a field of width 2.
    TY_ASSIGN_OR_RETURN(
        const schema::Field* field,
        postingField(draft.Entity, kHeaderFields[i],
                     fmt::format("{} {} structure missing", draft.Entity, kHeaderFields[i])));
    TY_ASSIGN_OR_RETURN(const std::optional<std::string> canonical,
                        store::CanonicalFieldValue(*field, texts[i]));
    TY_ASSIGN_OR_RETURN(value::Value typed, catalogTyped(*field, canonical));
    out.emplace(std::string(kHeaderFields[i]), std::move(typed));
  }
  // Copied after the loop, since it repeats the already typed BASE_PRICE.
  if (draft.Entity == "CONTRACT") out.emplace("QS_SCREEN_TOTAL", out.at("BASE_PRICE"));
  return out;
}

// The computation up to the record of the preview: `so_far` holds the
// totals as far as they got (zero until the lines are summed), and
// `calculation` a sum or limit error; other failures are returned.
Status compute(const tessaly::Context& ctx, tessaly::store::Reader& reader,
               const tessaly::auth::Principal& actor, tessaly::record::Draft& draft,
               bool recalculate_tax, std::string& fingerprint, std::optional<Error>& calculation,
               Totals& so_far) {
  // Set before the first step that can fail, so the caller holds well-formed zeros if the sum is
  // refused.
  so_far = zeroTotals();
  TY_ASSIGN_OR_RETURN(const orders::CalculationSnapshot snapshot,
                      captureOrderCalculation(ctx, reader, &draft, "edit"));
  TY_ASSIGN_OR_RETURN(const store::ServiceContext scope, cachedOrderTax(ctx, reader, actor, draft));
  fingerprint = scope.Fingerprint;
  TY_ASSIGN_OR_RETURN(const pricedLines priced, priceLines(draft, scope.Tax));
  // A first live line of type "V" keeps the remembered rates and commissionable amount untouched
  // even when a recalculation is asked for.
  const bool refresh = recalculate_tax && !priced.Cancelled;
  if (refresh) {
    TY_ASSIGN_OR_RETURN(const store::OrderTaxMemory memory, orderTaxMemory(draft));
    // This happens before the sum, so the draft keeps the new rates even if the sum or a limit
    // then fails.
    TY_TRY(setOrderTaxMemory(draft, memory.Calculated(scope)));
  }
  // Frozen money never needs a tax profile: the stored figures stand.
  orders::Tax tax = scope.Tax;
  // Empty rates marked as known let taxable lines be summed without a profile; the tax figures
  // this yields are replaced by the stored ones in applyPolicy.
  if (snapshot.Policy.Financial) {
    tax = orders::Tax{};
    tax.Known = true;
  }
  Result<Totals> summed = orders::Sum(priced.Lines, tax);
  if (!summed) {
    // Success is returned with `calculation` set, so that PreviewOrder goes on to record the
    // error; the totals stay zero.
    calculation = summed.error();
    return {};
  }
  so_far = *summed;
  // The booking goes first because it compares with the lines' own time; a frozen duration then
  // wins over it. The limits are checked last, on the figures that will be shown.
  TY_TRY(applyBooking(draft, so_far));
  applyPolicy(snapshot, so_far);
  if (Status limits = orders::CheckDocumentTotals(so_far); !limits) {
    calculation = limits.error();
    return {};
  }
  // A contract shows the amount kept at its last refresh, not the one just summed, and "0.00"
  // until there has been one.
  if (draft.Entity == "CONTRACT") {
    if (refresh) {
      TY_ASSIGN_OR_RETURN(value::Value kept, value::NewText(so_far.Commissionable));
      tessaly::record::SetWorking(draft, std::string(kContractCommissionableMemory),
                                  std::move(kept));
    }
    const std::string remembered = workingText(draft, kContractCommissionableMemory);
    so_far.Commissionable = remembered.empty() ? "0.00" : remembered;
  }
  return {};
}

}  // namespace

Status orderPreviewRecord::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Totals", Totals));
  TY_TRY(json::WriteMember(out, "Error", Error));
  TY_TRY(json::WriteMember(out, "Fingerprint", Fingerprint));
  out.EndObject();
  return {};
}

// An absent object gives an empty record rather than an error.
Result<orderPreviewRecord> orderPreviewRecord::ReadJSON(const nlohmann::json& tree,
                                                        std::string_view where) {
  orderPreviewRecord record;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return record;
  TY_TRY(json::ReadMember(tree, "Totals", record.Totals));
  TY_TRY(json::ReadMember(tree, "Error", record.Error));
  TY_TRY(json::ReadMember(tree, "Fingerprint", record.Fingerprint));
  return record;
}

Result<Totals> PreviewOrder(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                            const tessaly::auth::Principal& actor, tessaly::record::Draft& draft,
                            bool recalculate_tax) {
  std::string fingerprint;
  std::optional<Error> calculation;
  Totals totals;
  // A failure other than a sum or limit error leaves here, and the record of the previous preview
  // stays.
  TY_TRY(compute(ctx, reader, actor, draft, recalculate_tax, fingerprint, calculation, totals));
  TY_TRY(putWorkingJSON(draft, kOrderPreviewMemory,
                        orderPreviewRecord{.Totals = totals,
                                           .Error = calculation ? calculation->message() : "",
                                           .Fingerprint = fingerprint}));
  // The record is already written, but the header has not been touched.
  if (calculation) return std::unexpected(*calculation);
  // A refusal by a field comes after the record was stored, so that record then shows the totals
  // and no error.
  TY_ASSIGN_OR_RETURN(tessaly::record::ValueMap header, headerValues(draft, totals));
  if (!draft.Values) draft.Values.emplace();
  // Assignment replaces earlier totals and leaves the draft's other fields alone.
  for (auto& [field, typed] : header) (*draft.Values)[field] = std::move(typed);
  return totals;
}

Result<std::optional<std::string>> storedCommissionable(const tessaly::record::Draft& draft) {
  if (!draft.Base) return std::nullopt;
  std::vector<orders::Line> stored;
  for (const tessaly::record::Line& line : serviceLines(draft)) {
    if (!line.Base || line.Base->DeletedAt) continue;
    // The stored values are read even where the draft has changed the line, and the remembered
    // last texts are not consulted.
    stored.push_back(orders::PreviewLine(legacyTexts(line.Base->Values)));
  }
  // Taxes make no commission: the lines are summed without rates.
  orders::Tax untaxed;
  // Without this mark the taxable lines would be refused for want of a tax profile.
  untaxed.Known = true;
  TY_ASSIGN_OR_RETURN(const Totals totals, orders::Sum(stored, untaxed));
  return totals.Commissionable;
}

}  // namespace quillstone::tessalyqs
