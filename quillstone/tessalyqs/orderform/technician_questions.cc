/*
 * Turns a technician question into what the form can put on screen, and serves the dialog that
 * asks for add-on sales. A question with inputs is matched by their names to one of two dialogs;
 * one without becomes buttons. In the add-on dialog, Prepare works out the bonus from the draft's
 * SALES and RATE, and Valid checks a figure's size before the wrapped entry sees it. Amounts are
 * handled at two decimals throughout.
 */
#include "quillstone/tessalyqs/orderform/technician_questions.h"

#include <string>
#include <utility>

#include "quillstone/orders/exact.h"
#include "quillstone/orders/money.h"
#include "quillstone/tessalyqs/orderform/multi_tech.h"
#include "quillstone/tessalyqs/orders/commission_review.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;

// Order counts as well as names: RATE, SALES, BONUS would not match SALES, RATE, BONUS. Comparing
// the sizes first keeps the index within the inputs.
bool inputsNamed(const entry::Question& question, std::initializer_list<std::string_view> names) {
  if (question.Inputs.size() != names.size()) return false;
  std::size_t i = 0;
  for (std::string_view name : names) {
    if (question.Inputs[i++].Name != name) return false;
  }
  return true;
}

orders::Exact exactOr0(std::string_view text) {
  return orders::Exact::Read(text).value_or(orders::Exact());
}

// A draft without values and a field that is absent both give empty text, so callers need no check
// of their own.
std::string dialogText(const tessaly::record::Draft& draft, const char* field) {
  if (!draft.Values) return "";
  auto found = draft.Values->find(field);
  return found == draft.Values->end() ? "" : found->second.String();
}

}  // namespace

Result<tessaly::work::DialogRef> technicianQuestionDialog(const entry::Question& question) {
  tessaly::work::DialogRef out;
  if (inputsNamed(question, {"COMPENSATION"})) {
    out.Name = std::string(kCompensationDialog);
  } else if (inputsNamed(question, {"SALES", "RATE", "BONUS"})) {
    out.Name = std::string(kTechnicianAddonDialog);
  } else {
    return std::unexpected(Error::New("unknown technician GetBox"));
  }
  out.Initial.emplace();
  for (const entry::QuestionInput& input : question.Inputs) {
    // An input without a value opens at 0.00; one that can't be parsed fails the whole dialog.
    TY_ASSIGN_OR_RETURN((*out.Initial)[input.Name],
                        value::ParseDecimal(input.Value.value_or("0"), 2));
  }
  return out;
}

Result<tessaly::work::Decision> technicianWorkDecision(const entry::Question& question) {
  tessaly::work::Decision out{.ID = "qs.order.technician." + question.Code,
                              .Title = question.Title,
                              .Question = question.Message,
                              .Severity = tessaly::work::Severity::Warning,
                              .Facts = question.Key};
  // Inputs take precedence: a question with both inputs and options gets its dialog and no
  // buttons.
  if (!question.Inputs.empty()) {
    Result<tessaly::work::DialogRef> dialog = technicianQuestionDialog(question);
    if (!dialog) return std::unexpected(dialog.error());
    out.Dialog = std::move(*dialog);
    return out;
  }
  if (question.Options.empty()) {
    out.Buttons = {{.ID = "yes", .Label = "Yes"}, {.ID = "no", .Label = "No"}};
    out.Default = "no";
    out.Cancel = "no";
    return out;
  }
  out.Default = question.Default;
  out.Cancel = question.CancelChoice;
  // The button's ID is the option's Value; the Label is only what it reads.
  for (const entry::Choice& option : question.Options) {
    out.Buttons.push_back({.ID = option.Value, .Label = option.Label});
  }
  return out;
}

Result<value::Value> technicianAddonBonus(std::string_view sales, std::string_view rate) {
  // The arithmetic is exact and rounding happens once, in Format: 33.30 at 5.00 is 1.665, which
  // becomes 1.67.
  const orders::Exact bonus = exactOr0(sales) * exactOr0(rate) / orders::Exact(100);
  TY_ASSIGN_OR_RETURN(const std::string text, orders::Format(bonus, 2));
  return value::ParseDecimal(text, 2);
}

Result<tessaly::entry::Result> OrderTechnicianAddonEntry::Prepare(
    const tessaly::Context& ctx, const tessaly::app::Session& session,
    tessaly::store::Reader* reader, tessaly::record::Draft& draft,
    const tessaly::entry::Eval& eval) const {
  if (eval.Field != "BONUS") {
    return forwardingFieldEntry::Prepare(ctx, session, reader, draft, eval);
  }
  // Worked out afresh from the draft at each arrival, so a changed SALES or RATE is taken into
  // account.
  TY_ASSIGN_OR_RETURN(value::Value bonus, technicianAddonBonus(dialogText(draft, "SALES"),
                                                               dialogText(draft, "RATE")));
  return tessaly::entry::Result{.Accept = true, .Patch = {{"BONUS", std::move(bonus)}}};
}

Result<tessaly::entry::Result> OrderTechnicianAddonEntry::Valid(
    const tessaly::Context& ctx, const tessaly::app::Session& session,
    tessaly::store::Reader* reader, tessaly::record::Draft& draft,
    const tessaly::entry::Eval& eval) const {
  // Limits are in hundredths, to match the units compared below: 9999 stands for 99.99.
  std::int64_t limit = 0;
  if (eval.Field == "RATE") {
    limit = 9999;
  } else if (eval.Field == "SALES" || eval.Field == "BONUS") {
    limit = 9999999;
  } else {
    return std::unexpected(Error::New("unknown technician add-on field"));
  }
  value::Value entered;
  if (draft.Values) {
    auto found = draft.Values->find(eval.Field);
    if (found != draft.Values->end()) entered = found->second;
  }
  Result<value::ScaledUnits> units = entered.DecimalUnits();
  // The scale must be 2, or the units would not be hundredths. A RATE of 100.00 is 10000 units and
  // is refused, while 99.99 and -99.99 pass. A value that isn't a decimal gets the same message.
  if (!units || units->scale != 2 || units->units > limit || units->units < -limit) {
    return tessaly::entry::Result{.Message = "Amount exceeds the field limit."};
  }
  return forwardingFieldEntry::Valid(ctx, session, reader, draft, eval);
}

}  // namespace quillstone::tessalyqs
