/*
 * Asks for the unit price and commission factor of one service line and applies the answer. The
 * same function serves both passes: it finds the line behind the PRICE GET, builds the question
 * from it, and returns that question when no answer has come. With an answer it re-prices a copy
 * of the line, puts it into a copy of the draft, and previews the order's totals. The caller's
 * draft is replaced only after every step that can fail, so a refusal reopens the dialog over
 * unchanged data.
 */
#include "quillstone/tessalyqs/orderform/service_item_options.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quillstone/orders/exact.h"
#include "quillstone/orders/money.h"
#include "quillstone/orders/service.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/store/values.h"
#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "quillstone/tessalyqs/orders/service_basis.h"
#include "quillstone/tessalyqs/orders/service_details.h"
#include "quillstone/tessalyqs/posting/preview.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"
#include "tessaly/entry/scroll/scroll.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {
namespace {

namespace dict = tessaly::dict;
namespace entry = tessaly::entry;
namespace json = tessaly::json;
namespace record = tessaly::record;
namespace scroll = tessaly::entry::scroll;
namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Errorf;
using tessaly::Result;

// These two names key the dialog's fields, its initial values, the answer's values and the issues
// shown, so all of them must use the same constants.
constexpr std::string_view kRate = "_ITEM_RATE";
constexpr std::string_view kFactor = "_ITEM_FACTOR";
constexpr std::string_view kTitle = "Unit price & commission factor";

// `table` and `field` name the legacy column whose decimals and width shape the dialog field. The
// table is written in lower case here and upper-cased before the lookup.
struct optionField {
  std::string_view name;
  std::string_view label;
  std::string_view table;
  std::string_view field;
  std::string_view picture;
};

// The order here is the order of the fields in the dialog.
constexpr optionField kOptionFields[] = {
    {kRate, "Unit price", "catalog", "ITEM_PRICE", ""},
    {kFactor, "Commission factor", "or_lines", "PAY_COMM", "9.9"},
};

// The facts of the question: the line number, the stored row, the basis
// and the line's values, maps in key order.
Result<std::string> facts(std::int64_t number, const record::Line& line,
                          const orders::Basis& basis) {
  // The text works as a fingerprint of the line: a change to its position, stored row, basis or
  // any value between question and answer gives different text, and the answer is then refused. A
  // line without values is written as an empty map.
  json::Writer out;
  out.BeginArray();
  out.Int(number);
  TY_TRY(json::Write(out, line.Base));
  TY_TRY(json::Write(out, basis));
  TY_TRY(json::Write(out, line.Values.value_or(record::ValueMap{})));
  out.EndArray();
  return std::move(out).Take();
}

tessaly::work::Decision question(std::string facts, record::ValueMap initial) {
  return {.ID = std::string(kItemOptionsDecision),
          .Title = std::string(kTitle),
          .Severity = tessaly::work::Severity::Warning,
          .Dialog = tessaly::work::DialogRef{.Name = std::string(kItemOptionsDialog),
                                             .Initial = std::move(initial)},
          .Facts = std::move(facts)};
}

// The same question again with an issue, for answers that are well formed but can't be applied.
// The issue is shown at the unit price whichever step refused. Facts stay as they were, so the
// next answer can still match the unchanged draft.
entry::Result again(tessaly::work::Decision decision, std::string issue) {
  decision.Issues = {{std::string(kRate), std::move(issue)}};
  return {.Decision = std::move(decision)};
}

// The answered decimal `name` of the expected scale.
Result<value::Value> answeredValue(const tessaly::work::Answer& answer, std::string_view name,
                                   int scale) {
  auto found = answer.Values.find(std::string(name));
  if (found == answer.Values.end() || found->second.IsNull() ||
      found->second.Kind() != value::Decimal) {
    return std::unexpected(Errorf("missing pricing field {}", name));
  }
  TY_ASSIGN_OR_RETURN(const value::ScaledUnits units, found->second.DecimalUnits());
  // The scale must match exactly: 1.00 is refused for the rate although it equals 1.0000. The
  // opening rate is also a four-place text, and both texts go to the pricing step.
  if (units.scale != scale) return std::unexpected(Errorf("wrong pricing scale for {}", name));
  return found->second;
}

}  // namespace

Result<dict::Dialog> OrderItemOptionsDialog() {
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::LoadRuntime());
  dict::Dialog out{.name = std::string(kItemOptionsDialog), .title = std::string(kTitle)};
  for (const optionField& option : kOptionFields) {
    const std::string table = tessaly::unicode::ToUpper(option.table);
    const schema::Table* source = catalog.Table(table);
    if (source == nullptr) return std::unexpected(Errorf("missing {}", table));
    const schema::Field* legacy = source->Field(option.field);
    if (legacy == nullptr) return std::unexpected(Errorf("missing {}", option.field));
    // The width is one less than the legacy width. PAY_COMM's 3 becomes 2, the digits of picture
    // "9.9" without its point.
    out.fields.push_back({.name = std::string(option.name),
                          .label = std::string(option.label),
                          .type = value::Decimal,
                          .scale = legacy->Decimals,
                          .width = legacy->Width - 1,
                          .picture = std::string(option.picture),
                          .blank = "empty"});
  }
  return out;
}

Result<entry::Result> ServiceItemOptions(const tessaly::Context& ctx,
                                         const tessaly::app::Session& session,
                                         tessaly::store::Reader& reader,
                                         const ServiceDetailWindow& window, record::Draft& draft,
                                         std::int64_t offset, const entry::Eval& eval) {
  std::int64_t slot = 0;
  const scroll::Column* column = window.ColumnOf(eval.Field, &slot);
  // Only a GET over PRICE may open the options. ColumnOf also sets `slot`, the zero-based row
  // within the window, so PRICE1 gives 0.
  if (column == nullptr || column->Source != "PRICE") {
    return std::unexpected(Error::New("pricing requires the active service amount"));
  }
  // What the window's GETs hold is read into the rows first, so pricing uses the values on screen.
  // `rows` is separate from the draft, and the changes below stay out of the draft until the end.
  TY_ASSIGN_OR_RETURN(std::vector<record::Line> rows,
                      scroll::Gets2Array(serviceLines(draft), window.Columns(), offset,
                                         draft.Values.value_or(record::ValueMap{})));
  // The window counts live lines only, so the position has to be turned into an index into all
  // rows. With offset 2 and slot 1 the position is 3; if row 1 is removed, the fourth live line is
  // row 4. A position past the last live line leaves `active` empty.
  std::optional<std::size_t> active;
  std::int64_t position = offset + slot;
  for (std::size_t i = 0; i < rows.size() && position >= 0; ++i) {
    if (!liveLine(rows[i])) continue;
    if (position-- == 0) active = i;
  }
  if (!active) return std::unexpected(Error::New("no active service line"));
  record::Line& line = rows[*active];
  const std::int64_t number = offset + slot + 1;

  TY_ASSIGN_OR_RETURN(const orders::Basis basis, serviceRowBasis(line));
  // The basis may hold a fraction such as "1/3", which the dialog shows as 0.3333. Only the shown
  // text is rounded; the basis handed to the pricing step stays exact. A rate that can't be read
  // falls back to a default Exact.
  const orders::Exact rate = orders::Exact::Read(basis.Rate).value_or(orders::Exact());
  TY_ASSIGN_OR_RETURN(const std::string opening_rate, orders::Format(rate, 4));
  TY_ASSIGN_OR_RETURN(value::Value opening, value::ParseDecimal(opening_rate, 4));
  // The factor opens at 0.0 unless PAY_COMM is present, not null and has a catalogString.
  value::Value factor = value::NewDecimal(0, 1).value();
  if (line.Values) {
    auto found = line.Values->find("PAY_COMM");
    if (found != line.Values->end() && !found->second.IsNull() && catalogString(found->second)) {
      factor = found->second;
    }
  }
  // The facts are taken before the line is changed, on both passes, so question and answer are
  // compared over the same state.
  TY_ASSIGN_OR_RETURN(std::string built_facts, facts(number, line, basis));
  tessaly::work::Decision decision =
      question(built_facts, {{std::string(kRate), opening}, {std::string(kFactor), factor}});

  const tessaly::work::Answer* answer =
      eval.Resume && eval.Resume->Answer ? &*eval.Resume->Answer : nullptr;
  if (answer == nullptr) return entry::Result{.Decision = std::move(decision)};
  // This comes before the cancel test, so even a cancelled answer must belong to this question and
  // this state of the line.
  if (answer->DecisionID != kItemOptionsDecision || answer->Facts != built_facts ||
      eval.Resume->Dialog != kItemOptionsDialog) {
    return std::unexpected(Error::New("pricing answer no longer matches the active line"));
  }
  // Cancelling lets the user go on from the PRICE GET with no patch; the rows read above are
  // simply dropped.
  if (answer->Cancelled) return entry::Result{.Accept = true, .Focus = eval.Field};
  TY_ASSIGN_OR_RETURN(const value::Value answered_rate, answeredValue(*answer, kRate, 4));
  TY_ASSIGN_OR_RETURN(const value::Value answered_factor, answeredValue(*answer, kFactor, 1));
  // From here on a refusal reopens the dialog with the answered numbers, not with the line's old
  // ones.
  decision.Dialog->Initial = record::ValueMap{{std::string(kRate), answered_rate},
                                              {std::string(kFactor), answered_factor}};

  Result<orders::SelectedService> applied =
      orders::ApplyItemOptions(legacyTexts(line.Values), basis, opening_rate,
                               answered_rate.String(), answered_factor.String());
  // A price that can't be applied is something the user can correct, so it becomes an issue in the
  // dialog instead of an error.
  if (!applied) return again(std::move(decision), applied.error().message());

  record::Draft candidate = record::CloneDraft(draft);
  record::ValueMap values = line.Values.value_or(record::ValueMap{});
  // Only fields the pricing step returned are replaced; the others keep their values. Each text is
  // brought to its field's canonical form first, and a value that doesn't fit asks again.
  for (const schema::Field& field : window.Source().Fields) {
    auto updated = applied->Values.find(field.Name);
    if (updated == applied->Values.end()) continue;
    Result<std::optional<std::string>> canonical =
        store::CanonicalFieldValue(field, updated->second);
    if (!canonical) return again(std::move(decision), canonical.error().message());
    TY_ASSIGN_OR_RETURN(value::Value typed, catalogTyped(field, *canonical));
    values.insert_or_assign(field.Name, std::move(typed));
  }
  // putServiceDetails works on a draft, so the line's values and memory pass through a temporary
  // one. Last is taken after the loop above, so the memory records the new values, not the old
  // ones.
  record::Draft holder;
  holder.Values = std::move(values);
  holder.Working = line.Working;
  TY_TRY(putServiceDetails(holder,
                           {.Basis = applied->Basis, .Last = serviceDetailLast(holder.Values)}));
  // `line` refers into `rows`, so these moves must come before `rows` is copied into the
  // candidate.
  line.Values = std::move(holder.Values);
  line.Working = std::move(holder.Working);
  if (!candidate.Lines) candidate.Lines.emplace();
  (*candidate.Lines)[candidate.Entity == "CONTRACT" ? "contract_services" : "order_services"] =
      rows;
  // The release follows the new rows and precedes the preview, which works on the candidate and
  // not on the caller's draft.
  TY_TRY(releaseOrderCalculation(candidate, true, true));
  Result<orders::Totals> previewed = PreviewOrder(ctx, reader, session.Principal, candidate, true);
  if (!previewed) return again(std::move(decision), previewed.error().message());
  // The re-priced rows are projected back onto the GETs at the same offset, which gives the patch
  // for the window. A failure here still leaves the draft untouched.
  TY_ASSIGN_OR_RETURN(scroll::Projection projected,
                      scroll::Array2Gets(rows, window.Columns(), offset));
  draft = std::move(candidate);
  return entry::Result{.Accept = true, .Patch = std::move(projected.Values), .Focus = eval.Field};
}

}  // namespace quillstone::tessalyqs
