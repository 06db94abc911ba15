/*
 * The copy is built to one side and handed over last. The arguments and the calculation's tie to
 * the source job are checked first, then a clone of the draft gets the new service lines and the
 * calculation state, and only at the end do its lines and working memory move into the caller's
 * draft. The header values travel separately, in the Patch of the returned result. Any failure on
 * the way returns before the draft is written.
 */
#include "quillstone/tessalyqs/orders/history_copy.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quillstone/store/values.h"
#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "quillstone/tessalyqs/orders/service_details.h"
#include "quillstone/tessalyqs/reference/reference_files.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/reference/typed_values.h"

namespace quillstone::tessalyqs {
namespace {

namespace record = tessaly::record;
namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

// Whatever is not listed here keeps its blank default on the new line, so the source's date and
// its links to other lines do not come along. Each name must exist in the line table and in the
// source record, or the whole copy is refused.
constexpr std::string_view kCopiedLineFields[] = {
    "AREA",  "ROOM_LEN", "ROOM_WID", "I_NAME", "I_UNIT", "QUANTITY", "I_TIME",
    "I_TAX", "PRICE",    "GROUP",    "PAY_COMM", "STOCK", "UN_PRICE"};

// The value `field` of `source` made a value of the target field's kind;
// none when the record has no value of a valid kind for it (a null value
// stays null).
Result<std::optional<value::Value>> copiedValue(const schema::Field& field,
                                                const record::Record& source) {
  if (!source.Values) return std::nullopt;
  auto found = source.Values->find(field.Name);
  if (found == source.Values->end()) return std::nullopt;
  const std::optional<std::string> text = catalogString(found->second);
  // An empty text means either a null value, which goes on as null, or a kind that has no catalog
  // text, which counts as missing.
  if (!text && !found->second.IsNull()) return std::nullopt;
  // The value passes the target field's own rules again, so an AREA wider than the field fails
  // here instead of being cut.
  TY_ASSIGN_OR_RETURN(const std::optional<std::string> stored,
                      store::CanonicalFieldValue(field, text));
  TY_ASSIGN_OR_RETURN(value::Value typed, catalogTyped(field, stored));
  return typed;
}

// A new service line copied from `source` (a blank one without).
Result<record::Line> historyLine(const schema::Table& lines, const value::Value& business_date,
                                 std::int64_t job, const CustomerHistoryLine* source) {
  record::Draft line = record::NewTemporaryDraft("OR_LINES", "", {});
  // Every field gets its blank value first, so the finished line has an entry for each catalog
  // field, whether or not the source fills it.
  for (const schema::Field& field : lines.Fields) {
    TY_ASSIGN_OR_RETURN(value::Value blank, sourceDefaultValue(field));
    line.Values->insert_or_assign(field.Name, std::move(blank));
  }
  if (lines.Field("I_DATE") != nullptr) line.Values->insert_or_assign("I_DATE", business_date);
  if (source != nullptr) {
    const record::Record& stored = source->Record;
    // The source line must be a saved, undeleted OR_LINES record whose qs_order_id names the same
    // job: with job 40, a line holding 41 is refused.
    if (stored.Entity != "OR_LINES" || stored.DeletedAt || !stored.ID || stored.ID->size() != 1 ||
        stored.Version < 1 || canonicalText(stored.Values, "qs_order_id") != std::to_string(job)) {
      return std::unexpected(Error::New("history line is not an active member of the source job"));
    }
    for (std::string_view name : kCopiedLineFields) {
      const schema::Field* field = lines.Field(name);
      if (field == nullptr) {
        return std::unexpected(Error::New(fmt::format("service structure missing {}", name)));
      }
      TY_ASSIGN_OR_RETURN(std::optional<value::Value> copied, copiedValue(*field, stored));
      if (!copied) {
        return std::unexpected(Error::New(fmt::format("history service missing {}", name)));
      }
      line.Values->insert_or_assign(field->Name, std::move(*copied));
    }
  }
  // A basis kept with the source line wins. Otherwise it is inferred from the line's own values,
  // so this has to follow the copying above.
  orders::Basis basis;
  if (source != nullptr && source->Basis) {
    basis = *source->Basis;
  } else {
    TY_ASSIGN_OR_RETURN(basis, orders::Infer(canonicalText(line.Values, "I_NAME"),
                                             canonicalText(line.Values, "QUANTITY"),
                                             canonicalText(line.Values, "PRICE"),
                                             canonicalText(line.Values, "I_TIME")));
  }
  // Seeding writes into the line's working memory and must come before the moves below; it also
  // refuses a kept basis whose rate is not a number.
  TY_TRY(SeedServiceDetails(line, basis));
  return record::Line{.Working = std::move(line.Working), .Values = std::move(line.Values)};
}

}  // namespace

Result<tessaly::entry::Result> InstallCustomerOrderHistory(record::Draft* draft,
                                                          const schema::Table& orders,
                                                          const schema::Table& lines,
                                                          const CustomerOrderHistory& history,
                                                          const value::Value& business_date) {
  const record::Record& job = history.Order;
  if (draft == nullptr || draft->Entity != "ORDERS" || orders.Name != "ORDERS" ||
      lines.Name != "OR_LINES" || job.Entity != "ORDERS" || !job.ID || job.ID->size() != 1 ||
      history.Customer.Entity != "CUSTOMER" || history.Lines.size() > 99 ||
      business_date.Kind() != value::Date || business_date.IsNull()) {
    return std::unexpected(Error::New("invalid Order history copy context"));
  }
  const Result<std::int64_t> job_id = job.ID->front().Integer();
  if (!job_id || *job_id < 1) return std::unexpected(Error::New("invalid source job identity"));
  // The figures are accepted only for the exact state of the job they were made from: a job at
  // version 5 with a calculation for version 4 is refused.
  const orders::CalculationPolicy& policy = history.Calculation.Policy;
  if (policy.Mode != "history" || policy.SourceID != *job_id || policy.Version != job.Version ||
      policy.Proof.empty()) {
    return std::unexpected(Error::New("history calculation is not bound to the source job"));
  }

  record::Draft copy = record::CloneDraft(*draft);
  std::vector<record::Line> services;
  for (const record::Line& line : serviceLines(copy)) {
    // A line without Base was never saved, so there is nothing to remove and it is left out.
    if (!line.Base) continue;
    record::Line removed = line;
    removed.Remove = true;
    services.push_back(std::move(removed));
  }
  for (const CustomerHistoryLine& source : history.Lines) {
    TY_ASSIGN_OR_RETURN(record::Line line, historyLine(lines, business_date, *job_id, &source));
    services.push_back(std::move(line));
  }
  if (history.Lines.empty()) {
    TY_ASSIGN_OR_RETURN(record::Line blank, historyLine(lines, business_date, *job_id, nullptr));
    services.push_back(std::move(blank));
  }

  tessaly::entry::Result out{.Accept = true};
  // SOURCE and AGENT come from the customer record even when the job holds its own.
  const std::pair<std::string_view, const record::Record*> proposed[] = {
      {"SCHEDULER", &job}, {"COMMENTS", &job}, {"SOURCE", &history.Customer},
      {"AGENT", &history.Customer}};
  for (const auto& [name, source] : proposed) {
    const schema::Field* field = orders.Field(name);
    std::optional<value::Value> copied;
    // A field unknown to the catalog leaves `copied` empty and so ends in the same error as a
    // value missing from the record.
    if (field != nullptr) {
      TY_ASSIGN_OR_RETURN(copied, copiedValue(*field, *source));
    }
    if (!copied) {
      return std::unexpected(Error::New(fmt::format("history header field missing: {}", name)));
    }
    out.Patch.insert_or_assign(std::string(name), std::move(*copied));
  }

  orders::CalculationSnapshot calculation = history.Calculation;
  calculation.Policy.ResetDuration = true;
  TY_TRY(setOrderCalculationState(copy, calculation));
  // The service lines are replaced as a whole; other line groups in the clone stay as they were.
  if (!copy.Lines) copy.Lines.emplace();
  (*copy.Lines)["order_services"] = std::move(services);

  // Nothing can fail from here on, which is what keeps a refused copy from leaving a half-changed
  // draft.
  draft->Lines = std::move(copy.Lines);
  draft->Working = std::move(copy.Working);
  return out;
}

}  // namespace quillstone::tessalyqs
