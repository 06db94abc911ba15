/*
 * Runs one round of the commission review for a field and carries the conversation with the user
 * across rounds. The review step loads its memory from the draft, matches any answer to the
 * pending question, hands an evaluation to the caller's run function, and stores the memory with
 * the new question pending. That question then becomes a decision with buttons or with the amount
 * dialog. Because the store comes after the answer check and the run, a failure in either leaves
 * the stored memory as it was. The dialog's own field entry enforces the same amount limit that
 * the questions must state.
 */
#include "quillstone/tessalyqs/orders/commission_review.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "tessaly/app/contract.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {
namespace {

namespace json = tessaly::json;
namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

// The same prefix builds the decision's ID and checks it when the answer returns, so both sides
// must use this constant. The code minimum_AGENT gives qs.order.compensation.minimum_AGENT.
constexpr std::string_view kDecisionPrefix = "qs.order.compensation.";
// One name serves as the dialog's field, the question's input and the key under which the answered
// amount is recorded.
constexpr std::string_view kAmountField = "COMPENSATION";
// The largest amount of the dialog, in hundredths.
constexpr std::int64_t kMaxCompensation = 9999999;

// A draft with no memory yet gets one with three empty maps. Memory that is present but is not
// bytes, does not parse or lacks a map is an error, never a silent fresh start.
Result<orderCompensationMemory> loadMemory(const tessaly::record::Draft& draft) {
  orderCompensationMemory memory;
  if (!draft.Working) return memory;
  auto held = draft.Working->find(std::string(kOrderCompensationMemory));
  if (held == draft.Working->end()) return memory;
  TY_ASSIGN_OR_RETURN(const std::vector<std::uint8_t> bytes, held->second.Bytes());
  TY_ASSIGN_OR_RETURN(memory, json::FromText<orderCompensationMemory>(std::string_view(
                                  reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  // The code after this dereferences the three maps without checking them again. Pending may be
  // absent, as it is when no question is open.
  if (!memory.Values || !memory.Approved || !memory.Details) {
    return std::unexpected(Error::New("invalid Order compensation memory"));
  }
  return memory;
}

// Files the user's answer under the pending question's code: Approved gets the question's key and,
// under the code plus _choice, the button chosen. Answering minimum_AGENT with increase sets
// minimum_AGENT_choice to increase. The caller must have checked that resume.Answer is set. Each
// check comes before the first write, so a refused answer changes nothing.
Status recordAnswer(const tessaly::entry::ResumeInput& resume, orderCompensationMemory& memory) {
  const tessaly::work::Answer& answer = *resume.Answer;
  const auto& pending = memory.Pending;
  // The ID ties the answer to the kind of question and the facts to the exact key it was asked
  // with. An answer to an earlier question with the same code but another key is therefore
  // refused.
  if (!pending || answer.DecisionID != std::string(kDecisionPrefix) + pending->Code ||
      answer.Facts != pending->Key) {
    return std::unexpected(Error::New("compensation answer does not match current review"));
  }
  std::string choice = answer.Button;
  // For a question that asks for an amount, the button is ignored and the choice follows from how
  // the dialog ended.
  if (!pending->Inputs.empty()) {
    if (resume.Dialog != kCompensationDialog) {
      return std::unexpected(Error::New("compensation amount requires its GetBox"));
    }
    if (answer.Cancelled) {
      // Cancelling keeps the amount the user typed in the header, so no dialog amount is looked
      // for.
      choice = "keep";
    } else {
      auto amount = answer.Values.find(std::string(kAmountField));
      // A null or non-decimal value counts as no amount.
      if (amount == answer.Values.end() || amount->second.IsNull() ||
          amount->second.Kind() != value::Decimal) {
        return std::unexpected(Error::New("compensation amount missing"));
      }
      (*memory.Details)[pending->Code] = {{std::string(kAmountField), amount->second.String()}};
      choice = "apply";
    }
  }
  (*memory.Approved)[pending->Code] = pending->Key;
  (*memory.Approved)[pending->Code + "_choice"] = choice;
  return {};
}

// Describes the current field step to the commission rule. It must be built after an answer is
// recorded, since it takes its Approved and Details from the memory.
commission::Evaluation evaluationOf(const tessaly::record::Draft& draft,
                                    const tessaly::entry::Eval& eval, std::int64_t visit,
                                    std::int64_t calling_visit, std::string_view target,
                                    const orderCompensationMemory& memory,
                                    commission::Random random) {
  // Save is passed on as such; any other intent is reported as next.
  commission::Evaluation out{
      .Field = eval.Field,
      .Action = eval.Intent.Kind == tessaly::entry::IntentKind::Save ? "save" : "next",
      .CallingField = eval.CallingField,
      .Focus = visit,
      .CallingFocus = calling_visit,
      .Approved = *memory.Approved,
      .Details = *memory.Details,
      .Random = std::move(random)};
  // The amount goes in as input only if this step assigned it and the field is the target.
  // Revisiting the field without typing leaves Input empty.
  if (eval.Assigned && eval.Field == target && draft.Values) {
    auto typed = draft.Values->find(std::string(target));
    if (typed != draft.Values->end()) out.Input[std::string(target)] = typed->second.String();
  }
  return out;
}

// Replaces the whole memory with its JSON text held as bytes, the kind loadMemory asks for.
Status storeMemory(tessaly::record::Draft& draft, const orderCompensationMemory& memory) {
  TY_ASSIGN_OR_RETURN(const std::string text, json::ToText(memory));
  tessaly::record::SetWorking(
      draft, std::string(kOrderCompensationMemory),
      value::NewBytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  return {};
}

}  // namespace

Result<tessaly::work::Decision> CompensationDecision(std::string_view prefix,
                                                     const commission::Question& question) {
  // The key travels as Facts and comes back with the answer, where recordAnswer compares it with
  // the pending question.
  tessaly::work::Decision decision{.ID = std::string(prefix) + question.Code,
                                   .Title = question.Title,
                                   .Question = question.Message,
                                   .Severity = tessaly::work::Severity::Warning,
                                   .Facts = question.Key};
  if (question.Inputs.empty()) {
    decision.Default = question.Default;
    decision.Cancel = question.CancelChoice;
    for (const commission::Choice& option : question.Options) {
      decision.Buttons.push_back({.ID = option.Value, .Label = option.Label});
    }
    return decision;
  }
  // front() is valid here because a question without inputs has already returned.
  const commission::Input& input = question.Inputs.front();
  // The amount dialog is fixed: one decimal field with one range. A question with another limit is
  // refused, because the dialog would not enforce it.
  if (question.Inputs.size() != 1 || input.Name != kAmountField || input.Type != "decimal" ||
      input.MaxAbs != kMaxCompensation) {
    return std::unexpected(Error::New("unsupported compensation question"));
  }
  // Without a suggested value the dialog opens with an empty amount.
  value::Value preset = value::Null(value::Decimal);
  if (input.Value) {
    TY_ASSIGN_OR_RETURN(preset, value::ParseDecimal(*input.Value, 2));
  }
  decision.Dialog = tessaly::work::DialogRef{
      .Name = std::string(kCompensationDialog),
      .Initial = tessaly::record::ValueMap{{std::string(kAmountField), preset}}};
  return decision;
}

// Members are written in a fixed order, and an absent Pending is written as null.
Status orderCompensationMemory::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Values", Values));
  TY_TRY(json::WriteMember(out, "Approved", Approved));
  TY_TRY(json::WriteMember(out, "Details", Details));
  TY_TRY(json::WriteMember(out, "Pending", Pending));
  out.EndObject();
  return {};
}

Result<orderCompensationMemory> orderCompensationMemory::ReadJSON(const nlohmann::json& tree,
                                                                  std::string_view where) {
  // The maps are cleared here on purpose, overriding the defaults in the struct. A member missing
  // from the JSON then stays absent and loadMemory can refuse it, instead of passing as an empty
  // map.
  orderCompensationMemory memory{.Values = {}, .Approved = {}, .Details = {}};
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  // A JSON null also returns without maps, so loadMemory refuses it too.
  if (!present) return memory;
  TY_TRY(json::ReadMember(tree, "Values", memory.Values));
  TY_TRY(json::ReadMember(tree, "Approved", memory.Approved));
  TY_TRY(json::ReadMember(tree, "Details", memory.Details));
  TY_TRY(json::ReadMember(tree, "Pending", memory.Pending));
  return memory;
}

void declareOrderCommissionUndo(tessaly::dict::Entity& entity) {
  for (tessaly::dict::Field& field : entity.fields) {
    std::vector<std::string> keys = commission::UndoKeys(field.name);
    // No undo keys means the field is not a commission field, and its own keys are kept.
    if (keys.empty()) continue;
    keys.push_back("_INPUT_EDIT_" + field.name);
    field.undo_keys = std::move(keys);
  }
}

Result<CommissionStep> reviewOrderCommission(tessaly::record::Draft& draft,
                                             const tessaly::entry::Eval& eval, std::int64_t visit,
                                             std::int64_t calling_visit, std::string_view target,
                                             const CommissionRun& run, commission::Random random) {
  TY_ASSIGN_OR_RETURN(orderCompensationMemory memory, loadMemory(draft));
  // The answer goes into the memory before the evaluation is built, so the rule sees it in the
  // same step.
  if (eval.Resume && eval.Resume->Answer) TY_TRY(recordAnswer(*eval.Resume, memory));
  const commission::Evaluation review =
      evaluationOf(draft, eval, visit, calling_visit, target, memory, std::move(random));

  TY_ASSIGN_OR_RETURN(commission::Reviewed reviewed, run(review, memory));
  // Assigned even when there is no new question. That clears the old one, so its answer cannot be
  // used a second time.
  memory.Pending = reviewed.Question;
  TY_TRY(storeMemory(draft, memory));
  if (!reviewed.Question) return CommissionStep{.Amount = reviewed.Amount};
  TY_ASSIGN_OR_RETURN(tessaly::work::Decision decision,
                      CompensationDecision(kDecisionPrefix, *reviewed.Question));
  return CommissionStep{.Amount = reviewed.Amount, .Decision = std::move(decision)};
}

OrderCompensationDialogEntry::OrderCompensationDialogEntry(
    std::shared_ptr<const tessaly::app::FieldEntry> fallback)
    : forwardingFieldEntry(std::move(fallback)) {}

// Bad input comes back as a message, which leaves the user at the field; only an unknown field is
// an error. Amounts that pass go on to the forwarding entry for the rest of the check.
Result<tessaly::entry::Result> OrderCompensationDialogEntry::Valid(
    const tessaly::Context& ctx, const tessaly::app::Session& session,
    tessaly::store::Reader* reader, tessaly::record::Draft& draft,
    const tessaly::entry::Eval& eval) const {
  if (eval.Field != kAmountField) return std::unexpected(Error::New("unknown compensation field"));
  value::Value amount = value::Null(value::Decimal);
  if (draft.Values) {
    auto held = draft.Values->find(std::string(kAmountField));
    if (held != draft.Values->end()) amount = held->second;
  }
  auto units = amount.DecimalUnits();
  // A null amount has no units and gets this message too. The scale must be exactly 2, so 1.000 is
  // refused even though its value is in range.
  if (!units || units->scale != 2) {
    return tessaly::entry::Result{.Message = "Enter a two-decimal compensation amount."};
  }
  // Units are hundredths and both limits are allowed: 99999.99 is 9999999 and passes, 100000.00 is
  // 10000000 and does not.
  if (units->units < -kMaxCompensation || units->units > kMaxCompensation) {
    return tessaly::entry::Result{.Message =
                                      "Compensation must be between -99,999.99 and 99,999.99."};
  }
  return forwardingFieldEntry::Valid(ctx, session, reader, draft, eval);
}

}  // namespace quillstone::tessalyqs
