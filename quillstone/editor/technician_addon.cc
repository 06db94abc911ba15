// The add-on sales bonus: the current net amount of a job posted before
// (total less both taxes) less the net amount it was first posted at
// (BASE_PRICE once posted, which posting leaves net of both taxes), times
// the technician's extra percentage. Asked once per change of the figures
// and per visit of TECH_COM; an answer counts only for the facts it was
// asked on. The save pays a row the review never settled.
#include <string>

#include "quillstone/commission/percentage.h"
#include "quillstone/editor/technician.h"
#include "quillstone/orders/money.h"
#include "quillstone/orders/values.h"

namespace quillstone::editor {
namespace {

using commission::rational;
using orders::Exact;
using orders::TextOf;

// The net of a total and its two taxes.
Exact net(std::string_view total, std::string_view tax1, std::string_view tax2) {
  return rational(total) - rational(tax1) - rational(tax2);
}

Exact storedNet(const Values& stored) {
  if (TextOf(stored, "POSTED") == "true") return rational(TextOf(stored, "BASE_PRICE"));
  return net(TextOf(stored, "BASE_PRICE"), TextOf(stored, "TAX_TOTAL"), TextOf(stored, "OTHER_TAX"));
}

std::string addonFigures(const orders::Totals& totals, const Values& v) {
  return fmt::format("{}/{}/{}/{}/{}", totals.Total, totals.Tax1, totals.Tax2,
                     TextOf(v, "TECH_COM"), TextOf(v, "_TECH_ADDON"));
}

entry::Question addonQuestion(std::string code, std::string key, const Values& v,
                              std::string amount, std::string bonus) {
  return entry::Question{
      .CancelChoice = "keep",
      .Calculation =
          entry::PercentCalculation{.Amount = "SALES", .Rate = "RATE", .Target = "BONUS"},
      .Inputs = {{.MaxAbs = 9999999,
                  .Name = "SALES",
                  .Label = "Add-on sales (up to 99,999.99)",
                  .Type = "decimal",
                  .Value = std::move(amount)},
                 {.MaxAbs = 9999,
                  .Name = "RATE",
                  .Label = "Extra % (up to 99.99)",
                  .Type = "decimal",
                  .Value = orders::ValueOf(v, "_TECH_ADDON")},
                 {.MaxAbs = 9999999,
                  .Name = "BONUS",
                  .Label = "Bonus commission (up to 99,999.99)",
                  .Type = "decimal",
                  .Value = std::move(bonus)}},
      .Title = "Add-on sales compensation — " + std::string(TextOf(v, "TECH")),
      .Options = {{.Value = "apply", .Label = "Apply compensation"},
                  {.Value = "keep", .Label = "Cancel compensation"}},
      .Default = "apply",
      .Code = std::move(code),
      .Message =
          "Review add-on sales and extra percentage. Entering Bonus commission recalculates it; "
          "you can then override the amount. Cancel sets this technician’s bonus to zero.",
      .Key = std::move(key)};
}

}  // namespace

Exact AddonSales(const orders::Totals& totals, const Values& stored) {
  return net(totals.Total, totals.Tax1, totals.Tax2) - storedNet(stored);
}

Exact AddonSales(const orders::Totals& totals, const Values& stored, const Values& state) {
  const std::optional<std::string> first = orders::ValueOf(state, kAddonBase);
  if (!first) return AddonSales(totals, stored);
  return net(totals.Total, totals.Tax1, totals.Tax2) - rational(*first);
}

Result<std::optional<std::string>> UnsettledAddonBonus(const orders::Totals& totals,
                                                       const Values& row, const Exact& sales) {
  const Exact rate = rational(TextOf(row, "_TECH_ADDON"));
  if (rate.Sign() <= 0 || TextOf(row, "_ADDON_DONE") == addonFigures(totals, row)) {
    return std::nullopt;
  }
  TY_ASSIGN_OR_RETURN(std::string bonus,
                      orders::Format((sales.Sign() > 0 ? sales : Exact()) * rate / Exact(100), 2));
  if (rational(bonus) == rational(TextOf(row, "BONUS"))) return std::nullopt;
  return bonus;
}

Result<std::optional<entry::Decision>> technicianAddon(const orderDraft& draft,
                                                       const orderTechnician& row, Values& v,
                                                       const entry::Evaluation& eval) {
  const entry::State& state = *eval.State;
  // Work added while the job is first posted is no add-on: only a job
  // stored as posted earns it.
  const Values stored = state.Original.value_or(Values{});
  if (eval.Direction < 0 || TextOf(stored, "POSTED") != "true" ||
      rational(TextOf(state.Values, "T001._TECH_ADDON")).Sign() <= 0) {
    return std::nullopt;
  }
  const orders::Totals totals = draft.totals(state.Values);
  Exact sales = rational(TextOf(state.Values, kAddonSales));
  if (sales.IsZero()) sales = AddonSales(totals, stored, state.Values);
  // With the additions taken back, a bonus paid on them is asked about
  // again, at no add-on sales.
  if (sales.Sign() <= 0) {
    if (rational(TextOf(v, "BONUS")).IsZero()) return std::nullopt;
    sales = Exact();
  }
  TY_ASSIGN_OR_RETURN(std::string amount, orders::Format(sales, 2));

  const std::string code = "tech_addon_" + row.Key;
  const std::string focus = std::to_string(state.CallingFocus);
  const std::string awaiting(TextOf(v, "_ADDON_QUESTION_KEY"));
  auto approved = state.Approved.find(code);
  const bool answered =
      !awaiting.empty() && approved != state.Approved.end() && approved->second == awaiting;
  const std::string figures = addonFigures(totals, v);
  if (!answered && TextOf(v, "_ADDON_DONE") == figures &&
      (eval.Intent.Action == "save" || state.CallingField != eval.Field ||
       TextOf(v, "_ADDON_FOCUS") == focus)) {
    return std::nullopt;
  }

  entry::Decision decision{.Patches = {{std::string(kAddonSales), amount}}};
  if (answered) {
    auto details = state.Details.find(code);
    const Values entered = details == state.Details.end() ? Values{} : details->second;
    decision.Patches[std::string(kAddonSales)] = orders::ValueOf(entered, "SALES");
    v["_TECH_ADDON"] = orders::ValueOf(entered, "RATE");
    v["BONUS"] = orders::ValueOf(entered, "BONUS");
    auto choice = state.Approved.find(code + "_choice");
    if (choice != state.Approved.end() && choice->second == "keep") v["BONUS"] = "0.00";
    v["_ADDON_QUESTION_KEY"] = std::nullopt;
    v["_ADDON_DONE"] = addonFigures(totals, v);
    v["_ADDON_FOCUS"] = focus;
    return decision;
  }
  std::string key = figures + "/" + focus;
  v["_ADDON_QUESTION_KEY"] = key;
  TY_ASSIGN_OR_RETURN(std::string bonus,
                      orders::Format(sales * rational(TextOf(v, "_TECH_ADDON")) / Exact(100), 2));
  decision.Question = addonQuestion(code, std::move(key), v, std::move(amount), std::move(bonus));
  return decision;
}

}  // namespace quillstone::editor
