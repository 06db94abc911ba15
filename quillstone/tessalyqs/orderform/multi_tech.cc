/*
 * Builds the nine-row technicians dialog and carries one round of editing from the order to the
 * dialog and back. editTechnicians runs twice: first it prepares the order's rows and asks the
 * dialog, then, resumed with the answer, it puts the reviewed rows into the order. Between the two
 * runs multiTechEntry decides which fields are entered, proposes bonuses and checks what was
 * typed. They share the techReview JSON in the dialog draft's working memory, which Valid reads,
 * changes and stores again for the next field. Screen row n means the n-th live technician row, at
 * opening and in Valid alike.
 */
#include "quillstone/tessalyqs/orderform/multi_tech.h"

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "quillstone/editor/technician.h"
#include "quillstone/orders/money.h"
#include "quillstone/tessalyqs/orderform/order_form.h"
#include "quillstone/tessalyqs/orderform/technician_questions.h"
#include "quillstone/tessalyqs/orderform/technician_review.h"
#include "quillstone/tessalyqs/orderform/technician_window.h"
#include "quillstone/tessalyqs/orders/technician_memory.h"
#include "quillstone/tessalyqs/orders/technician_reads.h"
#include "quillstone/tessalyqs/orders/working_json.h"
#include "quillstone/tessalyqs/posting/invoice_replacement.h"
#include "quillstone/tessalyqs/posting/preview.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"

namespace quillstone::tessalyqs {
namespace {

namespace dict = tessaly::dict;
namespace entry = tessaly::entry;
namespace record = tessaly::record;
namespace value = tessaly::value;
using orders::Exact;
using tessaly::Error;
using tessaly::Errorf;
using tessaly::Result;
using tessaly::Status;

// The table's key in a draft's Lines. The review copy and the applied rows are both written under
// it, and technicianLines finds the copy's rows there, so the two must agree.
constexpr std::string_view kOrderTechnicians = "order_technicians";
// The window's columns as the dialog shows them; RATE is the dialog's own.
constexpr std::string_view kWindowColumns[] = {"TECH", "TIME", "LABOR",
                                               "TECH_PRC", "TECH_COM", "BONUS"};

// Both scale and blank text are fixed here, so the three add-on amounts differ in name, label,
// width and picture alone.
dict::Field amount(std::string name, std::string label, int width, std::string picture) {
  return dict::Field{.name = std::move(name),
                     .label = std::move(label),
                     .type = value::Decimal,
                     .scale = 2,
                     .width = width,
                     .picture = std::move(picture),
                     .blank = "empty"};
}

// A column without a case here gets an empty label in the dialog, so a column added to the
// technician window needs its own line.
std::string_view rowLabel(std::string_view column) {
  if (column == "TECH") return "Technician";
  if (column == "TIME") return "Time";
  if (column == "LABOR") return "Wages";
  if (column == "TECH_PRC") return "Comm. %";
  if (column == "TECH_COM") return "Commission";
  if (column == "BONUS") return "Bonus";
  return {};
}

// A dialog GET's column and row: "TECH_PRC" and '4' for "TECH_PRC4".
std::string_view columnOf(std::string_view get) { return get.substr(0, get.size() - 1); }
// The row is one character, which is enough because rows stop at nine; a tenth row would need
// another way to split the name. An empty name gives '\0', which matches no row digit.
char rowOf(std::string_view get) { return get.empty() ? '\0' : get.back(); }

// A draft without values and a name that is absent both read as the null value, so callers need no
// separate check before they compare the text.
value::Value dialogValue(const record::Draft& draft, std::string_view name) {
  if (!draft.Values) return {};
  auto found = draft.Values->find(std::string(name));
  return found == draft.Values->end() ? value::Value() : found->second;
}

// A stored or remembered amount read exactly; what does not read is 0.
Exact exactOf(std::string_view text) { return Exact::Read(text).value_or(Exact()); }

// `amount` at two decimals, half away from zero, as a decimal value.
Result<value::Value> cents(const Exact& amount) {
  // Goes through text rather than a floating-point number, so the rounding is done once, on the
  // exact amount: 12.345 becomes "12.35" and is then parsed at scale 2.
  TY_ASSIGN_OR_RETURN(const std::string text, orders::Format(amount, 2));
  return value::ParseDecimal(text, 2);
}

// The add-on sales of a job posted before: what it sells beyond the net
// it was first posted at. 0 for a job not posted before.
Result<Exact> postedAddonSales(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                               const record::Draft& draft, const orders::Totals& totals) {
  // Both conditions lead to zero: a new order has no Base, and a stored order counts as posted
  // when its stored POSTED value, not the one in the draft, reads "true".
  if (!draft.Base || canonicalText(draft.Base->Values, "POSTED") != "true") return Exact();
  editor::Values state;
  // AddonSales takes the first posted net from this state under kAddonBase, so it must be filled
  // before the call. With a total of 107.00, taxes of 5.00 and 2.00 and a first net of 90.00 the
  // result is 10.00.
  TY_ASSIGN_OR_RETURN(state[std::string(editor::kAddonBase)],
                      firstPostedNet(ctx, reader, *draft.Base));
  return editor::AddonSales(totals, legacyTexts(draft.Base->Values), state);
}

// Working memory keeps the sales amount as text, and exactOf reads it back when the dialog is
// opened again.
Result<value::Value> textValue(const value::Value& v) { return value::NewText(v.String()); }

// The n-th live technician row of the review copy, from 1.
Result<std::size_t> reviewRow(const record::Draft& order, int n) {
  // The result is a position in the full row list, removed rows counted. With live positions 0 and
  // 2, row 2 of the screen is position 2, not 1.
  const std::vector<std::size_t> live = liveTechnicianIndices(order);
  if (n < 1 || static_cast<std::size_t>(n) > live.size()) {
    return std::unexpected(Errorf("technician row {} is missing", n));
  }
  // Rows are numbered from 1 and the list from 0; the check above has already ruled out 0 and
  // numbers past the end.
  return live[static_cast<std::size_t>(n - 1)];
}

// Whether the dialog row n is the over/short row or names no technician.
bool unnamedOrOverShort(const record::Draft& dialog, char n) {
  // The over/short row is known by its TIME value, whatever name stands in TECH. A name made of
  // spaces counts as no name.
  const std::string row(1, n);
  return dialogValue(dialog, "TIME" + row).String() == kOverShortTime ||
         tessaly::unicode::TrimSpace(dialogValue(dialog, "TECH" + row).String()).empty();
}

// The add-on dialog's check of RATE or BONUS on the review copy's row:
// the limit first, then the value into the row's rule memory (and the
// row itself for BONUS). Nothing changes when the limit refuses.
Result<entry::Result> reviewAddonColumn(const tessaly::app::FieldEntry& addon,
                                        const tessaly::Context& ctx,
                                        const tessaly::app::Session& session,
                                        tessaly::store::Reader* reader, record::Line& row,
                                        std::string_view column, const value::Value& entered,
                                        const entry::Eval& eval) {
  // The add-on entry knows the plain names RATE and BONUS, not RATE3 or BONUS3. The entered value
  // is therefore put under the plain name in a draft of its own, and the Eval is copied with its
  // Field changed to match.
  record::Draft single = record::NewTemporaryDraft(std::string(kTechnicianAddonDialog),
                                                   session.ID, {{std::string(column), entered}});
  entry::Eval asked = eval;
  asked.Field = std::string(column);
  Result<entry::Result> limited = addon.Valid(ctx, session, reader, single, asked);
  // Leaves before the row's memory is even loaded, which is what keeps the row unchanged on a
  // refusal or an error.
  if (!limited || !limited->Accept) return limited;
  TY_ASSIGN_OR_RETURN(technicianRuleMemoryState memory, loadTechnicianRuleMemory(row));
  // A bonus has two homes, the row's BONUS column and the rule memory, and both must change
  // together. The extra percentage has no column among the window's, so it goes to the memory
  // alone.
  if (column == "BONUS") {
    if (!row.Values) row.Values.emplace();
    (*row.Values)["BONUS"] = entered;
  }
  if (!memory.Values) memory.Values.emplace();
  // "_TECH_ADDON" is the key techRate reads, so the percentage typed here is the one the next
  // opening of the dialog shows.
  const std::string key = column == "RATE" ? "_TECH_ADDON" : "BONUS";
  // An emptied field removes the key instead of storing an empty text; techRate then finds nothing
  // and gives 0.00.
  if (entered.IsNull()) {
    memory.Values->erase(key);
  } else {
    (*memory.Values)[key] = entered.String();
  }
  // The memory loaded above is a separate object, so without this call the changed percentage or
  // bonus would be lost when the function returns.
  TY_TRY(storeTechnicianRuleMemory(row, memory));
  return limited;
}

}  // namespace

// declareMultiTech takes its SALES and RATE fields from here, so a change of picture or width
// shows in both dialogs.
dict::Dialog technicianAddonDialog() {
  return dict::Dialog{
      .name = std::string(kTechnicianAddonDialog),
      .title = "Add-on sales compensation",
      .fields = {amount("SALES", "Add-on sales", 8, "@K 99,999.99"),
                 amount("RATE", "Extra percentage", 5, "@K 99.99"),
                 amount("BONUS", "Bonus commission", 8, "@K 99,999.99")},
      .groups = {{.title = "Compensation", .fields = {"SALES", "RATE", "BONUS"}}}};
}

Status declareMultiTech(tessaly::app::Custom& application) {
  // Built before the application is touched: when the window cannot be made, the error returns
  // with no half-declared dialog left behind.
  TY_ASSIGN_OR_RETURN(const std::shared_ptr<const OrderTechnicianWindow> window,
                      NewOrderTechnicianWindow(kMaxTechnicianRows));
  const dict::Dialog addon = technicianAddonDialog();
  // Returns a copy, which the caller may rename. The name must be one that technicianAddonDialog
  // declares, because the search result is dereferenced directly.
  const auto addonField = [&addon](std::string_view name) {
    return *std::ranges::find(addon.fields, name, &dict::Field::name);
  };

  dict::Dialog dialog{.group_rows = true,
                      .name = std::string(kMultiTechDialog),
                      .title = "Multiple technicians"};
  dict::Field sales = addonField("SALES");
  // The group takes the field's name before the next line moves the field away; append below keeps
  // the same order for the same reason.
  dialog.groups.push_back({.fields = {sales.name}});
  dialog.fields.push_back(std::move(sales));
  const std::vector<dict::Field> gets = window->Fields();
  for (int n = 1; n <= kMaxTechnicianRows; ++n) {
    // A single digit character, matched against the last character of each window field's name. It
    // holds for rows 1 to 9.
    const char row = static_cast<char>('0' + n);
    dict::Group group{.title = "Technician " + std::to_string(n)};
    const auto append = [&](dict::Field field) {
      group.fields.push_back(field.name);
      dialog.fields.push_back(std::move(field));
    };
    // The window lists the fields of all its rows, and this picks out those of one row in the
    // window's own column order. With RATE added, each row has seven fields, so the dialog has 1 +
    // 9 * 7 = 64.
    for (dict::Field field : gets) {
      if (rowOf(field.name) != row) continue;
      const std::string column(columnOf(field.name));
      field.label = std::string(rowLabel(column));
      field.entry_only = false;
      // RATE goes directly before BONUS because Prepare works out the bonus from the percentage on
      // arrival at BONUS; the percentage has to be entered first.
      if (column == "BONUS") {
        dict::Field rate = addonField("RATE");
        rate.name = "RATE" + std::string(1, row);
        append(std::move(rate));
      }
      append(std::move(field));
    }
    dialog.groups.push_back(std::move(group));
  }
  application.Definition.dialogs.push_back(std::move(dialog));
  // The hook is registered under the same name as the dialog definition, which is how the two are
  // brought together.
  application.Dialogs[std::string(kMultiTechDialog)] = std::make_shared<const multiTechEntry>();
  return {};
}

// Valid calls this again after its changes, replacing the copy under the same key, so the next
// field starts from the rows as they stand by then.
Status techReview::store(record::Draft& dialog) const {
  return putWorkingJSON(dialog, kMultiTechDialog, *this);
}

Status techReview::WriteJSON(tessaly::json::Writer& out) const {
  // The member names here and in ReadJSON must stay the same, or a copy written at opening could
  // not be read when a field is checked.
  out.BeginObject();
  TY_TRY(tessaly::json::WriteMember(out, "Order", Order));
  TY_TRY(tessaly::json::WriteMember(out, "Totals", Totals));
  out.EndObject();
  return {};
}

Result<techReview> techReview::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  techReview review;
  TY_ASSIGN_OR_RETURN(const bool present, tessaly::json::ReadObject(tree, where));
  // An absent object is refused here rather than read as an empty copy, because applying an empty
  // copy would leave the order without technician rows.
  if (!present) return std::unexpected(Errorf("{}: missing", where));
  TY_TRY(tessaly::json::ReadMember(tree, "Order", review.Order));
  TY_TRY(tessaly::json::ReadMember(tree, "Totals", review.Totals));
  return review;
}

Result<techReview> readTechReview(const std::optional<record::ValueMap>& working) {
  TY_ASSIGN_OR_RETURN(const std::optional<std::string> text,
                      workingBytes(working, kMultiTechDialog));
  // Absence is reported apart from damage: bytes that are present but cannot be decoded give the
  // decoder's error from the line below.
  if (!text) return std::unexpected(Error::New("multiple technicians review is missing"));
  return tessaly::json::FromText<techReview>(*text);
}

Result<value::Value> techRate(const record::Line& line) {
  TY_ASSIGN_OR_RETURN(const technicianRuleMemoryState memory, loadTechnicianRuleMemory(line));
  std::string rate;
  if (memory.Values) {
    auto found = memory.Values->find("_TECH_ADDON");
    // A key that is present but holds no value counts as absent. The text is rounded on the way
    // out, so a remembered "2.5" gives 2.50.
    if (found != memory.Values->end() && found->second) rate = *found->second;
  }
  return cents(exactOf(rate));
}

Result<entry::Result> editTechnicians(const OrderServiceFields& form, const tessaly::Context& ctx,
                                      const tessaly::app::Session& session,
                                      tessaly::store::Reader& reader, record::Draft& draft,
                                      const entry::Eval& eval) {
  const OrderTechnicianWindow* window = form.Technicians();
  if (window == nullptr) return std::unexpected(Error::New("the form has no technician rows"));
  if (eval.Resume) {
    const std::optional<tessaly::work::Answer>& answer = eval.Resume->Answer;
    // All three must fit: the dialog that ran, the presence of an answer and the decision it
    // answers. The right decision ID with another dialog's name is still refused.
    if (eval.Resume->Dialog != kMultiTechDialog || !answer ||
        answer->DecisionID != kMultiTechDialog) {
      return std::unexpected(Error::New("unexpected technician answer"));
    }
    // Handled before the copy is read, so Cancel works whatever the working memory holds. The
    // blank rows added at opening stay in the order.
    if (answer->Cancelled) return entry::Result{.Accept = true, .Focus = eval.Field};
    // The copy comes from the dialog draft the nested entry kept on the
    // server, never from the answer a client sent.
    TY_ASSIGN_OR_RETURN(techReview review, readTechReview(eval.Resume->DialogWorking));
    std::vector<record::Line> rows;
    // A copy without a technician table gives an empty list. The assignment below replaces the
    // whole table, removed rows included, so nothing is merged row by row.
    if (const std::vector<record::Line>* copied = technicianLines(review.Order)) rows = *copied;
    if (!draft.Lines) draft.Lines.emplace();
    (*draft.Lines)[std::string(kOrderTechnicians)] = std::move(rows);
    // The sales amount, unlike the rows, comes from the answer. It is kept as text even when the
    // answer has no SALES value.
    auto sales = answer->Values.find("SALES");
    TY_ASSIGN_OR_RETURN(
        value::Value remembered,
        textValue(sales == answer->Values.end() ? value::Value() : sales->second));
    record::SetWorking(draft, std::string(kAddonSalesMemory), std::move(remembered));
    return window->Prepare(draft, window->visibleRows(draft).Start);
  }

  // The order of these steps matters: the rows must exist before the rules give them their memory,
  // and both come before the preview and the review copy, which are to show the rows in that
  // state.
  TY_TRY(ensureOrderTechnicianRows(draft, kMaxTechnicianRows));
  TY_TRY(PrepareOrderTechnicianRules(ctx, reader, draft));
  TY_ASSIGN_OR_RETURN(const orders::Totals totals,
                      PreviewOrder(ctx, reader, session.Principal, draft, false));
  TY_ASSIGN_OR_RETURN(Exact sales, postedAddonSales(ctx, reader, draft, totals));
  // A remembered amount wins over the computed one, even when it is zero or unreadable, in which
  // case 0.00 is shown. The computation above has run by then, so its errors come back either way.
  if (draft.Working && draft.Working->contains(std::string(kAddonSalesMemory))) {
    sales = exactOf(draft.Working->at(std::string(kAddonSalesMemory)).String());
  }
  record::ValueMap initial;
  TY_ASSIGN_OR_RETURN(initial["SALES"], cents(sales));
  // Taken after the calls that may add rows, since growth of the vector would make an earlier
  // pointer to its rows invalid.
  const std::vector<record::Line>* lines = technicianLines(draft);
  int n = 0;
  for (std::size_t index : liveTechnicianIndices(draft)) {
    const record::Line& line = (*lines)[index];
    // The screen number counts live rows while index counts them all: with position 1 removed,
    // position 2 is shown as row 2. reviewRow does the reverse step.
    const std::string row = std::to_string(++n);
    for (std::string_view column : kWindowColumns) {
      if (!line.Values) break;
      auto found = line.Values->find(std::string(column));
      if (found != line.Values->end()) initial[std::string(column) + row] = found->second;
    }
    TY_ASSIGN_OR_RETURN(initial["RATE" + row], techRate(line));
  }

  techReview review{.Totals = totals};
  review.Order.Entity = "ORDERS";
  review.Order.Base = draft.Base;
  review.Order.Values = draft.Values;
  // Of the order's tables the copy holds the technician rows alone. The service lines are
  // represented by the totals taken above, so checks in the dialog use the totals as they were at
  // opening.
  review.Order.Lines = record::LineMap{
      {std::string(kOrderTechnicians), lines ? *lines : std::vector<record::Line>{}}};
  // This draft is just a carrier for the working memory that store writes; the memory is moved
  // into the dialog reference below.
  record::Draft dialog;
  TY_TRY(review.store(dialog));
  return entry::Result{
      .Decision = tessaly::work::Decision{
          .ID = std::string(kMultiTechDialog),
          .Title = "Multiple technicians",
          .Question =
              "Choose Apply to update the draft, then save the work order to keep your changes.",
          .Dialog = tessaly::work::DialogRef{.Working = std::move(dialog.Working),
                                             .Name = std::string(kMultiTechDialog),
                                             .Initial = std::move(initial),
                                             .AcceptLabel = "Apply"}}};
}

multiTechEntry::multiTechEntry() : addon_(std::make_shared<const OrderTechnicianAddonEntry>()) {}

Result<bool> multiTechEntry::When(const tessaly::Context&, const tessaly::app::Session&,
                                  record::Draft& draft, const entry::Eval& eval) const {
  // Must come first: SALES has no row digit, and its last letter would otherwise be taken for a
  // row.
  if (eval.Field == "SALES") return true;
  const char n = rowOf(eval.Field);
  if (dialogValue(draft, "TIME" + std::string(1, n)).String() == kOverShortTime) return false;
  // The name can be entered in a blank row, as that is how the row comes into use. The other
  // columns open once a name stands there.
  if (columnOf(eval.Field) == "TECH") return true;
  return !tessaly::unicode::TrimSpace(dialogValue(draft, "TECH" + std::string(1, n)).String())
              .empty();
}

Result<entry::Result> multiTechEntry::Prepare(const tessaly::Context& ctx,
                                              const tessaly::app::Session& session,
                                              tessaly::store::Reader* reader,
                                              record::Draft& draft,
                                              const entry::Eval& eval) const {
  const entry::IntentKind intent = eval.Intent.Kind;
  // With Accept or Save no bonus is proposed, so finishing the dialog does not change a BONUS
  // field on the way.
  if (!eval.Field.starts_with("BONUS") || intent == entry::IntentKind::Accept ||
      intent == entry::IntentKind::Save) {
    return entry::Result{.Accept = true};
  }
  const char n = rowOf(eval.Field);
  if (unnamedOrOverShort(draft, n)) return entry::Result{.Accept = true};
  // The sales and this row's percentage, under the names the add-on entry knows. With 200.00 and
  // 2.50 it proposes a bonus of 5.00.
  record::Draft proposal = record::NewTemporaryDraft(
      std::string(kTechnicianAddonDialog), session.ID,
      {{"SALES", dialogValue(draft, "SALES")},
       {"RATE", dialogValue(draft, "RATE" + std::string(1, n))}});
  entry::Eval asked = eval;
  asked.Field = "BONUS";
  TY_ASSIGN_OR_RETURN(entry::Result proposed,
                      addon_->Prepare(ctx, session, reader, proposal, asked));
  auto bonus = proposed.Patch.find("BONUS");
  if (bonus == proposed.Patch.end()) return entry::Result{.Accept = true};
  // The proposal comes back under BONUS and is handed on under the dialog's own name, such as
  // BONUS3. Nothing else of the add-on entry's result is passed on.
  return entry::Result{.Accept = true, .Patch = {{eval.Field, bonus->second}}};
}

Result<entry::Result> multiTechEntry::Valid(const tessaly::Context& ctx,
                                            const tessaly::app::Session& session,
                                            tessaly::store::Reader* reader, record::Draft& draft,
                                            const entry::Eval& eval) const {
  // Sales are checked against the limit without touching the copy; a later check of a row field
  // takes the current amount from the dialog into it.
  if (eval.Field == "SALES") return addon_->Valid(ctx, session, reader, draft, eval);
  TY_ASSIGN_OR_RETURN(techReview review, readTechReview(draft.Working));
  const int n = rowOf(eval.Field) - '0';
  const std::string column(columnOf(eval.Field));
  TY_ASSIGN_OR_RETURN(const std::size_t index, reviewRow(review.Order, n));

  TY_ASSIGN_OR_RETURN(value::Value sales, textValue(dialogValue(draft, "SALES")));
  record::SetWorking(review.Order, std::string(kAddonSalesMemory), std::move(sales));
  const value::Value entered = dialogValue(draft, eval.Field);
  // The typed value goes into the copy's header values under its dialog name, such as TECH4,
  // before the review runs. Apply takes just the rows from the copy, so these extra names do not
  // reach the order.
  if (!review.Order.Values) review.Order.Values.emplace();
  (*review.Order.Values)[eval.Field] = entered;

  entry::Result result{.Accept = true};
  if (column == "RATE" || column == "BONUS") {
    Result<entry::Result> checked =
        reviewAddonColumn(*addon_, ctx, session, reader,
                          (*technicianLines(review.Order))[index], column, entered, eval);
    // Returns before the copy is stored. The sales and the typed value set above are then dropped
    // with the local object, and the stored copy stays as it was.
    if (!checked || !checked->Accept) return checked;
    result = *std::move(checked);
  } else {
    if (reader == nullptr) return std::unexpected(Error::New("technician review needs a reader"));
    TY_ASSIGN_OR_RETURN(result, ReviewOrderTechnician(ctx, session, *reader, review.Order, eval,
                                                      static_cast<std::int64_t>(index), n, column,
                                                      review.Totals));
    // The percentage is read after the review has put the chosen technician into the row. While
    // the review is still asking a question the result is not accepted, and the field is left
    // alone.
    if (result.Accept && column == "TECH") {
      TY_ASSIGN_OR_RETURN(result.Patch["RATE" + std::to_string(n)],
                          techRate((*technicianLines(review.Order))[index]));
    }
  }
  // For a technician review this runs even when the result is not accepted, so what the review has
  // put into the copy is there when the same field is checked again with the answer.
  TY_TRY(review.store(draft));
  return result;
}

Result<tessaly::app::LookupSpec> multiTechEntry::LookupFor(const tessaly::Context&,
                                                           const tessaly::app::Session&,
                                                           record::Draft&,
                                                           std::string_view field) const {
  // For other fields the UseDeclared error stands for the lookup in the field's own declaration.
  if (!field.starts_with("TECH")) return std::unexpected(Error(tessaly::app::UseDeclared));
  // The condition is a prefix test, so any class that begins with T passes, not just T itself.
  return tessaly::app::LookupSpec{
      .Where = tessaly::store::Filter{
          .All = true,
          .Conditions = {{.Field = "CLASS",
                          .Op = std::string(tessaly::store::OpPrefix),
                          .Value = value::NewText("T").value()}}}};
}

}  // namespace quillstone::tessalyqs
