/*
 * Puts a commission amount through two checks, first against a minimum and then against the base,
 * and returns a question when one fails. Control runs from PartyCompensation, through Percentage
 * when a percentage was visited, to Calculate, which saves its progress as JSON in the value map
 * before it asks. A later run with the answer picks the saved review up where it stopped. Both
 * routes share one review per minimum code, so an amount settled on one is not asked about again
 * on the other. The question types also convert to and from JSON here.
 */
#include "quillstone/commission/review.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "quillstone/orders/money.h"
#include "quillstone/orders/values.h"
#include "tessaly/base/check.h"
#include "tessaly/base/hash.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::commission {
namespace {

namespace json = tessaly::json;

// The stages run in this order. Their texts are saved in the map, and a saved stage matching none
// of them would pass both checks unasked.
constexpr std::string_view kStageMinimum = "minimum";
constexpr std::string_view kStageExcess = "excess";
constexpr std::string_view kStageDone = "done";

// The review memory, JSON under "_COMPENSATION_" + the minimum code.
struct compensationReview {
  // The facts the review was started on, as a factsArray text; a difference starts a new review.
  std::string Basis{};
  // The amount as it came in, which stays put; Value starts equal to it and moves to the minimum
  // or to the figure the user entered.
  std::string Input{};
  std::string Value{};
  std::string Stage{};
  // Key of the open question, empty until the current stage asks.
  std::string Key{};
  std::string Call{};
  std::int64_t Focus = 0;
};

compensationReview decodeReview(const Values& values, const std::string& name) {
  const std::string_view text = orders::TextOf(values, name);
  if (text.empty()) return {};
  auto tree = json::Parse(text);
  if (!tree || !tree->is_object()) return {};
  compensationReview r;
  const bool ok =
      json::ReadMember(*tree, "Basis", r.Basis) && json::ReadMember(*tree, "Input", r.Input) &&
      json::ReadMember(*tree, "Value", r.Value) && json::ReadMember(*tree, "Stage", r.Stage) &&
      json::ReadMember(*tree, "Key", r.Key) && json::ReadMember(*tree, "Call", r.Call) &&
      json::ReadMember(*tree, "Focus", r.Focus);
  // A partly read review is dropped whole. The empty one in its place has an empty Basis, which no
  // factsArray text equals, so Calculate starts over.
  return ok ? r : compensationReview{};
}

void storeReview(Values& values, const std::string& name, const compensationReview& r) {
  json::Writer out;
  out.BeginObject()
      .Key("Basis")
      .String(r.Basis)
      .Key("Input")
      .String(r.Input)
      .Key("Value")
      .String(r.Value)
      .Key("Stage")
      .String(r.Stage)
      .Key("Key")
      .String(r.Key)
      .Key("Call")
      .String(r.Call)
      .Key("Focus")
      .Int(r.Focus)
      .EndObject();
  values[name] = std::move(out).Take();
}

// The JSON array text of the facts a review or computation depends on.
std::string factsArray(std::initializer_list<std::string_view> members) {
  // Quoting keeps the members apart: "1","23" and "12","3" give different texts, where plain
  // joining would not.
  json::Writer out;
  out.BeginArray();
  for (std::string_view m : members) out.String(m);
  out.EndArray();
  return std::move(out).Take();
}

// Unlike with rational(), a text that does not parse matches nothing, not even zero.
bool same(std::string_view text, const Exact& figure) {
  auto read = Exact::Read(text);
  return read && *read == figure;
}

bool below(const Exact& a, const Exact& b) { return a.rational() < b.rational(); }

// Whether the typed text differs, in cents, from the reviewed value.
bool newInput(const Evaluation& eval, std::string_view target, const compensationReview& r) {
  const std::string_view typed = orders::TextOf(eval.Input, target);
  // Before the last stage typed text is not looked at, so a run that brings an answer along with
  // the old input does not restart the review.
  if (typed.empty() || r.Stage != kStageDone) return false;
  auto cents = orders::Money(typed);
  // Compared as the field shows it: 33.33 typed over a reviewed 100/3 is no new input.
  auto shown = orders::Format(rational(r.Value), 2);
  if (!cents || !shown) return true;
  auto reviewed = orders::Money(*shown);
  return !reviewed || *reviewed != *cents;
}

std::string approved(const Evaluation& eval, const std::string& code) {
  auto it = eval.Approved.find(code);
  return it == eval.Approved.end() ? std::string() : it->second;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

Random SystemRandom() {
  return [] {
    auto bytes = tessaly::RandomBytes(16);
    if (!bytes) tessaly::Fatal("commission: no random bytes: " + bytes.error().message());
    return tessaly::HexEncode(*bytes);
  };
}

Question MinimumQuestion(std::string_view code, std::string key) {
  return Question{.Code = std::string(code),
                  .Key = std::move(key),
                  .Title = "Compensation is below the minimum",
                  .Message = "Compensation is below the configured minimum. Increase it?",
                  .Default = "increase",
                  .CancelChoice = "keep",
                  .Options = {{.Value = "increase", .Label = "Increase to minimum"},
                              {.Value = "keep", .Label = "Keep entered amount"}}};
}

// Calculate reads the choice "apply" and the input COMPENSATION back under these texts. MaxAbs
// counts hundredths, 9999999 being the 99,999.99 of the label, so the two change together.
Question ExcessQuestion(std::string_view code, std::string key, std::string rounded) {
  return Question{.Code = std::string(code),
                  .Key = std::move(key),
                  .Title = "Compensation exceeds the commissionable total",
                  .Message = "Enter the compensation to use. Cancel keeps the original amount.",
                  .Default = "apply",
                  .CancelChoice = "keep",
                  .Options = {{.Value = "apply", .Label = "Use compensation"},
                              {.Value = "keep", .Label = "Keep original amount"}},
                  .Inputs = {{.Name = "COMPENSATION",
                              .Label = "New compensation (up to 99,999.99)",
                              .Type = "decimal",
                              .Value = std::move(rounded),
                              .MaxAbs = 9999999}}};
}

Result<Reviewed> Calculate(const Evaluation& eval, Values& values, std::string_view target,
                           std::string_view minimum_code, std::string_view excess_code,
                           std::string_view pin, const Exact& amount, const Exact& minimum,
                           const Exact& base) {
  const std::string input = amount.Text();
  const std::string key = "_COMPENSATION_" + std::string(minimum_code);
  compensationReview r = decodeReview(values, key);
  const std::string basis = factsArray({eval.Field, minimum.Text(), base.Text(), pin});

  // A new visit restarts the review, but in the save pass only for the field and visit the save
  // started from. With Focus 4 stored and 7 now, a save called from another field keeps the old
  // review.
  const bool fresh = r.Focus != eval.Focus &&
                     (eval.Action != "save" ||
                      (eval.CallingField == eval.Field && eval.CallingFocus == eval.Focus));
  // The amount may arrive as first entered or as settled, and neither is a change. After 5 was
  // raised to 10, both 5, which Percentage works out anew, and 10, which the field holds, belong
  // to this review.
  if (basis != r.Basis || fresh || (!same(r.Input, amount) && !same(r.Value, amount)) ||
      newInput(eval, target, r)) {
    const Random& draw = eval.Random ? eval.Random : SystemRandom();
    // Key stays empty and Call is drawn anew, so an answer left in Approved from an earlier review
    // does not match.
    r = compensationReview{.Basis = basis,
                           .Input = input,
                           .Value = input,
                           .Stage = std::string(kStageMinimum),
                           .Call = draw(),
                           .Focus = eval.Focus};
  }
  // From here the review's value counts, not the amount passed in: after a raise to 10, a repeated
  // call with 5 still gives 10.
  Exact value = rational(r.Value);

  if (r.Stage == kStageMinimum) {
    const std::string code(minimum_code);
    if (below(value, minimum)) {
      if (r.Key.empty()) r.Key = fmt::format("{}/{}/{}/{}", r.Call, basis, r.Focus, r.Input);
      if (approved(eval, code) != r.Key) {
        // Saved before asking: the next run must find this Key, or it would draw a new Call and
        // the answer would match nothing.
        storeReview(values, key, r);
        return Reviewed{.Amount = value, .Question = MinimumQuestion(code, r.Key)};
      }
      if (approved(eval, code + "_choice") == "increase") value = minimum;
    }
    // The key is cleared so that the next stage makes its own, and control goes straight on. With
    // a base of 8, an amount just raised to a minimum of 10 is asked about at once.
    r.Value = value.Text();
    r.Stage = std::string(kStageExcess);
    r.Key.clear();
  }

  if (r.Stage == kStageExcess) {
    const std::string code(excess_code);
    if (below(base, value)) {
      if (r.Key.empty()) {
        r.Key = fmt::format("{}/{}/{}/{}/{}", r.Call, basis, r.Focus, r.Input, r.Value);
      }
      if (approved(eval, code) != r.Key) {
        auto rounded = orders::Format(value, 2);
        // No error is returned here; Percentage and PartyCompensation pass the same value to
        // SetAmount, whose own formatting answers the range error.
        if (!rounded) return Reviewed{.Amount = value};
        storeReview(values, key, r);
        return Reviewed{.Amount = value, .Question = ExcessQuestion(code, r.Key, *rounded)};
      }
      if (approved(eval, code + "_choice") == "apply") {
        // The entered figure is not checked against either limit again. Missing details and a text
        // that does not parse both give zero.
        auto details = eval.Details.find(code);
        r.Value = details == eval.Details.end()
                      ? "0"
                      : rational(orders::TextOf(details->second, "COMPENSATION")).Text();
      }
    }
    r.Stage = std::string(kStageDone);
  }

  storeReview(values, key, r);
  return Reviewed{.Amount = rational(r.Value)};
}

Result<std::optional<Question>> Percentage(const Evaluation& eval, Values& values,
                                           std::string_view percentage_field,
                                           std::string_view amount_field, std::string_view target,
                                           std::string_view minimum_code,
                                           std::string_view excess_code, std::string_view pin,
                                           const Exact& minimum, const Exact& base) {
  const std::string key = "_COMMISSION_DEPENDENCY_" + std::string(percentage_field);
  const Exact rate = Rate(values, percentage_field);
  const std::string basis = factsArray({rate.Text(), base.Text(), minimum.Text(), pin});
  const Exact amount = Amount(values, amount_field);
  // An amount that already fits the rate needs no work, unless this same computation awaits an
  // answer. Base 200 at 10 percent gives 20; with the question for a minimum of 25 open, the field
  // shows 20 and fits, yet the stored basis sends the run on to Calculate.
  if (base.IsZero() ||
      (EffectiveRate(amount, base) == rate && orders::TextOf(values, key) != basis)) {
    values[key] = std::nullopt;
    return std::nullopt;
  }
  values[key] = basis;
  TY_ASSIGN_OR_RETURN(const std::string rounded, orders::Format(base * rate / Exact(100), 2));
  TY_ASSIGN_OR_RETURN(Reviewed reviewed, Calculate(eval, values, target, minimum_code, excess_code,
                                                   pin, rational(rounded), minimum, base));
  // The computed amount replaces what was typed, so InputChanged must no longer report that
  // typing.
  DiscardInput(values, amount_field);
  TY_TRY(SetAmount(values, amount_field, reviewed.Amount));
  // The entry marks a computation that awaits an answer; once settled, a fitting amount is left
  // alone again.
  if (!reviewed.Question) values[key] = std::nullopt;
  return reviewed.Question;
}

Result<std::optional<Question>> PartyCompensation(const Evaluation& eval, Values& values,
                                                  std::string_view party,
                                                  std::string_view entry_value, const Exact& base,
                                                  bool recalculate_rate,
                                                  bool calculate_compensation) {
  const std::string p(party);
  const std::string percentage_field = p + "_PRC";
  const std::string amount_field = p + "_COM";
  const std::string minimum_code = "minimum_" + p;
  const std::string excess_code = "excess_" + p;
  const std::string pin(orders::TextOf(values, "_PARTY_REF_" + p));
  const Exact minimum = rational(orders::TextOf(values, "_" + p + "_MIN"));

  // With POSTED "true" the agent's amount is not worked out from the percentage; the source's
  // still is.
  if (endsWith(eval.Field, "_PRC") &&
      !(p == "AGENT" && orders::TextOf(values, "POSTED") == "true")) {
    TY_ASSIGN_OR_RETURN(auto question,
                        Percentage(eval, values, percentage_field, amount_field, amount_field,
                                   minimum_code, excess_code, pin, minimum, base));
    if (question) return question;
  }

  // Read after Percentage, which may have just replaced it. Calculate below then finds the same
  // review already done and does not ask twice.
  Exact amount = Amount(values, amount_field);
  if (calculate_compensation) {
    TY_ASSIGN_OR_RETURN(Reviewed reviewed, Calculate(eval, values, amount_field, minimum_code,
                                                     excess_code, pin, amount, minimum, base));
    // SetAmount keeps the typed token, which InputChanged needs further down.
    TY_TRY(SetAmount(values, amount_field, reviewed.Amount));
    if (reviewed.Question) return reviewed.Question;
    amount = reviewed.Amount;
  }

  bool recalculate = recalculate_rate;
  if (eval.Field == "AGENT_COM") {
    // Comparing texts would miss 33.33 retyped over an exact 100/3; InputChanged catches it. For
    // this field the caller's recalculate_rate is not used.
    recalculate = amount.IsZero() || entry_value != orders::TextOf(values, amount_field) ||
                  InputChanged(values, amount_field);
  }
  if ((endsWith(eval.Field, "_COM") && amount.IsZero()) || recalculate) {
    TY_TRY(SetRate(values, percentage_field, HeldRate(EffectiveRate(amount, base))));
  }
  if (eval.Field == p) values["_PARTY_LOOKUP_REVIEW_" + p] = std::nullopt;
  // Comes last, since InputChanged has to read the flag first. The exact memories stay.
  if (eval.Field == percentage_field || eval.Field == amount_field) {
    DiscardInput(values, eval.Field);
  }
  return std::nullopt;
}

Status Choice::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Value", Value));
  TY_TRY(json::WriteMember(out, "Label", Label));
  out.EndObject();
  return {};
}

// When ReadObject answers false the result is a default Choice, not an error; Input and Question
// do the same.
Result<Choice> Choice::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  Choice c;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return c;
  TY_TRY(json::ReadMember(tree, "Value", c.Value));
  TY_TRY(json::ReadMember(tree, "Label", c.Label));
  return c;
}

Status Input::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Name", Name));
  TY_TRY(json::WriteMember(out, "Label", Label));
  TY_TRY(json::WriteMember(out, "Type", Type));
  TY_TRY(json::WriteMember(out, "Value", Value));
  TY_TRY(json::WriteMember(out, "MaxAbs", MaxAbs));
  out.EndObject();
  return {};
}

Result<Input> Input::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  Input in;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return in;
  TY_TRY(json::ReadMember(tree, "Name", in.Name));
  TY_TRY(json::ReadMember(tree, "Label", in.Label));
  TY_TRY(json::ReadMember(tree, "Type", in.Type));
  TY_TRY(json::ReadMember(tree, "Value", in.Value));
  TY_TRY(json::ReadMember(tree, "MaxAbs", in.MaxAbs));
  return in;
}

Status Question::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Code", Code));
  // Has to come through unchanged, since Calculate compares the answered key with the saved one as
  // text.
  TY_TRY(json::WriteMember(out, "Key", Key));
  TY_TRY(json::WriteMember(out, "Title", Title));
  TY_TRY(json::WriteMember(out, "Message", Message));
  TY_TRY(json::WriteMember(out, "Default", Default));
  TY_TRY(json::WriteMember(out, "CancelChoice", CancelChoice));
  TY_TRY(json::WriteMember(out, "Options", Options));
  TY_TRY(json::WriteMember(out, "Inputs", Inputs));
  out.EndObject();
  return {};
}

// The first member that fails to read ends the call with its error, and the partly filled question
// is dropped.
Result<Question> Question::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  Question q;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return q;
  TY_TRY(json::ReadMember(tree, "Code", q.Code));
  TY_TRY(json::ReadMember(tree, "Key", q.Key));
  TY_TRY(json::ReadMember(tree, "Title", q.Title));
  TY_TRY(json::ReadMember(tree, "Message", q.Message));
  TY_TRY(json::ReadMember(tree, "Default", q.Default));
  TY_TRY(json::ReadMember(tree, "CancelChoice", q.CancelChoice));
  TY_TRY(json::ReadMember(tree, "Options", q.Options));
  TY_TRY(json::ReadMember(tree, "Inputs", q.Inputs));
  return q;
}

}  // namespace quillstone::commission
