/*
 * Decides what becomes of a receipt that is over or short, with the option of debiting a
 * technician for it. Each preparation loads the review state from the draft's working memory,
 * takes in an answer if one was carried, and feeds receipt fields, technician rows and earlier
 * approvals to the shared rule. The rule's patches are then written to the rows, and any new
 * question goes out as a decision. All this happens on a copy of the draft, which replaces the
 * original when the pass succeeds or asks for the name dialog. The state must be stored before
 * that replacement, or the next answer finds no question to match.
 */
#include "quillstone/tessalyqs/orderform/receipt_difference.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quillstone/editor/receipt_difference.h"
#include "quillstone/store/values.h"
#include "quillstone/tessalyqs/orderform/technician_window.h"
#include "quillstone/tessalyqs/orders/technician_memory.h"
#include "quillstone/tessalyqs/orders/technician_reads.h"
#include "quillstone/tessalyqs/orders/working_json.h"
#include "quillstone/tessalyqs/posting/save_choices.h"
#include "quillstone/tessalyqs/reference/reference_files.h"
#include "quillstone/tessalyqs/reference/refusals.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"

namespace quillstone::tessalyqs {
namespace {

namespace json = tessaly::json;
namespace value = tessaly::value;
namespace work = tessaly::work;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;
using tessaly::record::Draft;
using tessaly::record::Line;
using tessaly::record::ValueMap;

// The one question whose answer may need a second step, the name dialog. It also decides what
// Cancel means, "keep" here and "continue" for other codes.
constexpr std::string_view kDebitCode = "debit_technician";
constexpr std::string_view kMismatch = "receipt debit answer does not match current review";

// The review state of the debit, as kept in working memory.
struct receiptDifferenceState {
  // Two entries per answered question: its code holds the key that was answered, and the code with
  // "_choice" added holds the choice. For the debit that is debit_technician and
  // debit_technician_choice.
  std::map<std::string, std::string> Approved{};
  // Typed details by question code; the debit keeps the technician's name there under TECH.
  std::map<std::string, entry::Values> Details{};
  std::optional<entry::Question> Pending{};
  // Key of the pending question, held beside it so that reading can put it back and an answer's
  // Facts can be compared with it.
  std::string PendingKey{};
  // True from the moment "debit" was chosen until the name dialog is answered; it tells takeAnswer
  // which of the two steps an answer belongs to.
  bool NamePending = false;
  // The row mark the rule last set through _OVER_SHORT_ROW, handed back to it under the same name
  // on the next pass.
  std::string Row{};

  // The member names must stay the same as in ReadJSON, as drafts carry this text from one pass to
  // the next.
  Status WriteJSON(json::Writer& out) const {
    out.BeginObject();
    TY_TRY(json::WriteMember(out, "Approved", Approved));
    TY_TRY(json::WriteMember(out, "Details", Details));
    TY_TRY(json::WriteMember(out, "Pending", Pending));
    TY_TRY(json::WriteMember(out, "PendingKey", PendingKey));
    TY_TRY(json::WriteMember(out, "NamePending", NamePending));
    TY_TRY(json::WriteMember(out, "Row", Row));
    out.EndObject();
    return {};
  }
  static Result<receiptDifferenceState> ReadJSON(
      const nlohmann::json& tree, std::string_view where = "receiptDifferenceState") {
    receiptDifferenceState state;
    TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
    if (!present) return state;
    TY_TRY(json::ReadMember(tree, "Approved", state.Approved));
    TY_TRY(json::ReadMember(tree, "Details", state.Details));
    // A missing or null Pending leaves the optional empty, meaning that no question is open.
    if (const auto pending = tree.find("Pending"); pending != tree.end() && !pending->is_null()) {
      TY_ASSIGN_OR_RETURN(state.Pending, entry::Question::ReadJSON(*pending, "Pending"));
    }
    TY_TRY(json::ReadMember(tree, "PendingKey", state.PendingKey));
    TY_TRY(json::ReadMember(tree, "NamePending", state.NamePending));
    TY_TRY(json::ReadMember(tree, "Row", state.Row));
    // The key comes from PendingKey whatever the question's own JSON held, so the dialog built
    // from it later carries the Facts that takeAnswer expects.
    if (state.Pending) state.Pending->Key = state.PendingKey;
    return state;
  }
};

tessaly::entry::Result accepted() { return {.Accept = true}; }
tessaly::entry::Result refusal(std::string message) { return {.Message = std::move(message)}; }

// On a jump, the fields between the start and the target are passed over. Jumping from A to C, B
// gives true while A and C give false, so the review still runs at both ends.
bool passedOver(const tessaly::entry::Eval& eval) {
  return eval.Intent.Kind == tessaly::entry::IntentKind::Jump && eval.Field != eval.CallingField &&
         eval.Field != eval.Intent.Field;
}

// The live technician rows, in their order.
std::vector<Line*> activeRows(Draft& draft) {
  // The pointers reach into the draft's own line vector. Adding rows may move the lines, so the
  // list has to be fetched again afterwards.
  std::vector<Line*> rows;
  std::vector<Line>* lines = technicianLines(draft);
  for (std::size_t at : liveTechnicianIndices(draft)) rows.push_back(&(*lines)[at]);
  return rows;
}

// Flattens the draft into the names the rule reads: receipt fields under R., and live technician
// rows under T with a three-digit number counted from 1. The LABOR of the second live row becomes
// T002.LABOR.
entry::Values ruleInput(Draft& draft, const receiptDifferenceState& state) {
  entry::Values values;
  if (draft.Values) {
    for (const auto& [name, held] : *draft.Values) {
      if (const std::optional<std::string> field = receiptGET(name)) {
        values["R." + *field] = catalogString(held);
      }
    }
  }
  const std::vector<Line*> rows = activeRows(draft);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A row without values is skipped but keeps its number and is counted in _TECH_ROWS, so slot
    // numbers in the rule's patches still match the row list.
    if (!rows[i]->Values) continue;
    for (const auto& [name, held] : *rows[i]->Values) {
      values[fmt::format("T{:03d}.{}", i + 1, name)] = catalogString(held);
    }
  }
  values["_TECH_ROWS"] = std::to_string(rows.size());
  values["_OVER_SHORT_ROW"] = state.Row;
  return values;
}

// Turns a rule question into a decision. ID and Facts carry the code and key that takeAnswer
// checks, and the Cancel value agrees with the choice it records for a cancelled answer.
work::Decision ruleDecision(const entry::Question& question) {
  work::Decision decision{
      .ID = std::string(kReceiptDifferenceDecision) + question.Code,
      .Title = question.Title,
      .Question = question.Message,
      .Default = question.Default,
      .Cancel = question.Code == kDebitCode ? "keep" : "continue",
      .Facts = question.Key,
  };
  for (const entry::Choice& option : question.Options) {
    decision.Buttons.push_back({.ID = option.Value, .Label = option.Label});
  }
  return decision;
}

Status storeState(Draft& draft, const receiptDifferenceState& state) {
  return putWorkingJSON(draft, kReceiptDifferenceMemory, state);
}

// The technician name decision with `initial` in its field, `said` before
// its question.
tessaly::entry::Result debitName(const entry::Question& pending, value::Value initial,
                                 std::string_view said) {
  return {.Decision = work::Decision{
              .ID = std::string(kReceiptDifferenceDecision) + pending.Code,
              .Title = "Debit technician",
              .Question = std::string(said) +
                          "Enter the technician to debit. Cancel continues without a debit.",
              .Dialog = work::DialogRef{.Name = std::string(kReceiptDebitDialog),
                                        .Initial = ValueMap{{"TECH", std::move(initial)}}},
              .Facts = pending.Key,
          }};
}

// Takes the carried answer into the state; a result when the answer asks
// for the name dialog.
Result<std::optional<tessaly::entry::Result>> takeAnswer(
    Draft& draft, receiptDifferenceState& state, const tessaly::entry::ResumeInput& resume,
    const technicianKnown& known) {
  const work::Answer& answer = *resume.Answer;
  // An answer counts just for the question still pending, by code and by key. If the figures led
  // to a new key in the meantime, the old answer is refused instead of approving something the
  // user did not see.
  if (!state.Pending ||
      answer.DecisionID != std::string(kReceiptDifferenceDecision) + state.Pending->Code ||
      answer.Facts != state.PendingKey) {
    return std::unexpected(Error::New(std::string(kMismatch)));
  }
  // Copied, because Pending is reset before the function ends.
  const std::string code = state.Pending->Code;
  std::string choice;
  if (state.NamePending) {
    // The answer may leave its dialog name empty; the name in the resume input then stands in.
    const std::string& dialog = answer.Dialog.empty() ? resume.Dialog : answer.Dialog;
    if (dialog != kReceiptDebitDialog) {
      return std::unexpected(Error::New("receipt debit requires its GetBox"));
    }
    // Cancel and a blank name both end with this value.
    choice = "keep";
    if (!answer.Cancelled) {
      const auto found = answer.Values.find("TECH");
      if (found == answer.Values.end() || found->second.Kind() != value::Text ||
          found->second.IsNull()) {
        return std::unexpected(Error::New("receipt debit technician missing"));
      }
      // A blank name debits nobody: it counts as keeping no debit, so an
      // earlier debit row is cleared rather than left with its old LABOR.
      const std::string name =
          tessaly::unicode::ToUpper(tessaly::unicode::TrimSpace(found->second.String()));
      // The check uses the trimmed name in capitals, while Details keeps the text as typed: "
      // smith" is looked up as SMITH. Without a `known` function the name is not checked.
      if (!name.empty() && known) {
        TY_ASSIGN_OR_RETURN(const bool person, known(name));
        // The state is not stored on this way out. The stored one still has NamePending set, so
        // the next answer comes back to this branch.
        if (!person) {
          // Only a technician of the file is debited, as on every other
          // technician row: the dialog stays, with the name as typed and
          // why it was refused, until a technician of the file or Cancel.
          return debitName(*state.Pending, found->second,
                           name + " is not a technician in Personnel. ");
        }
      }
      if (!name.empty()) {
        state.Details[code] = {{"TECH", found->second.String()}};
        choice = "debit";
      } else {
        state.Details.erase(code);
      }
    }
    state.NamePending = false;
  } else if (code == kDebitCode) {
    choice = answer.Cancelled ? "keep" : answer.Button;
    if (choice == "debit") {
      // The caller returns right after this result and does not reach its own storeState, so
      // NamePending must be stored here. Pending stays, as the dialog's answer is matched against
      // it.
      state.NamePending = true;
      TY_TRY(storeState(draft, state));
      return receiptDebitName(*state.Pending);
    }
    if (choice != "keep") return std::unexpected(Error::New("invalid receipt debit choice"));
  } else {
    choice = answer.Cancelled ? "continue" : answer.Button;
    if (choice != "continue") {
      return std::unexpected(Error::New("invalid full technician array answer"));
    }
  }
  // The key goes into Approved before it is cleared below, which ties the approval to this very
  // question.
  state.Approved[code] = state.PendingKey;
  state.Approved[code + "_choice"] = choice;
  state.Pending.reset();
  state.PendingKey.clear();
  return std::nullopt;
}

// A rule patch of a technician row: its slot, field and typed value, or
// the message of a value the field refuses.
struct rowPatch {
  // Number of the live row, from 1 up to kMaxTechnicianRows.
  int Slot = 0;
  std::string Field{};
  value::Value Value{};
};

// Splits a patch name such as T002.LABOR into slot 2 and field LABOR; the first character is
// dropped unread, so the caller checks for the T. A malformed name, slot or field is an error,
// while a value the field does not take comes back as text to show the user.
Result<std::variant<rowPatch, std::string>> readRowPatch(const schema::Table& table,
                                                         std::string_view name,
                                                         const std::optional<std::string>& text) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) {
    return std::unexpected(Error::New("invalid technician debit patch"));
  }
  const std::string_view slot_text = name.substr(1, dot - 1);
  int slot = 0;
  // The number must fill the whole part before the dot. T01x stops at the x and is refused, as are
  // T with no digits and T000.
  const auto [end, failed] =
      std::from_chars(slot_text.data(), slot_text.data() + slot_text.size(), slot);
  if (failed != std::errc() || end != slot_text.data() + slot_text.size() || slot < 1 ||
      slot > kMaxTechnicianRows) {
    return std::unexpected(Error::New("invalid technician debit slot"));
  }
  const std::string field(name.substr(dot + 1));
  const auto found = std::find_if(table.Fields.begin(), table.Fields.end(),
                                  [&](const schema::Field& f) { return f.Name == field; });
  if (found == table.Fields.end()) {
    return std::unexpected(Error::New("unknown technician debit field"));
  }
  auto stored = store::CanonicalFieldValue(*found, text);
  if (!stored) return std::string("Technician debit: " + stored.error().message());
  TY_ASSIGN_OR_RETURN(value::Value typed, catalogTyped(*found, *stored));
  return rowPatch{.Slot = slot, .Field = field, .Value = std::move(typed)};
}

}  // namespace

// One pass of the review. `project`, when given, supplies display values from the patched draft,
// and `known` tells whether a name is a technician. A refusal or error leaves `draft` untouched,
// including any answer taken in during the pass.
Result<tessaly::entry::Result> prepareReceiptDifference(const OrderReceiptFields& receipt,
                                                        Draft& draft,
                                                        const tessaly::entry::Eval& eval,
                                                        const technicianProjection& project,
                                                        const technicianKnown& known) {
  if (passedOver(eval)) return accepted();
  receiptDifferenceState state;
  TY_ASSIGN_OR_RETURN(const std::optional<std::string> stored,
                      workingBytes(draft, kReceiptDifferenceMemory));
  if (stored) {
    TY_ASSIGN_OR_RETURN(state, json::FromText<receiptDifferenceState>(*stored));
  }
  // Work on a copy so that a refusal leaves the draft as it was.
  Draft working = tessaly::record::CloneDraft(draft);
  if (eval.Resume && eval.Resume->Answer) {
    TY_ASSIGN_OR_RETURN(std::optional<tessaly::entry::Result> asked,
                        takeAnswer(working, state, *eval.Resume, known));
    if (asked) {
      // The copy is taken over here too, since it may hold the state just stored for the name
      // dialog.
      draft = std::move(working);
      return *asked;
    }
  }

  // Built after the answer was taken in, so the rule already sees the new approval and the
  // technician's name.
  entry::State rule_state{
      .Details = state.Details, .Values = ruleInput(working, state), .Approved = state.Approved};
  const std::int64_t direction = eval.Direction == tessaly::entry::Direction::Reverse ? -1 : 1;
  rule_state.Direction = direction;
  const entry::Evaluation evaluation{
      .State = &rule_state, .Field = "R.OVER_SHORT", .Direction = direction};
  TY_ASSIGN_OR_RETURN(const entry::Decision decision,
                      editor::EvaluateReceiptDifference(evaluation, false));

  ValueMap over_short;
  // A difference that cannot be worked out is shown to the user as a refusal and does not end the
  // pass as an error.
  if (Status done = receipt.differencePatch(working, over_short); !done) {
    return refusal(done.error().message());
  }

  TY_ASSIGN_OR_RETURN(const schema::Table table,
                      runtimeTable("TE_LINES", "TE_LINES structure missing"));
  // Patches are gathered by slot first, because the number of rows needed is known only when all
  // have been read. Nothing is written until then.
  std::map<int, ValueMap> slots;
  int highest = 0;
  // Names other than the row mark and those starting with T are ignored.
  for (const auto& [name, text] : decision.Patches) {
    if (name == "_OVER_SHORT_ROW") {
      // A patch without a value clears the mark.
      state.Row = text.value_or("");
    } else if (name.starts_with("T")) {
      TY_ASSIGN_OR_RETURN(auto patch, readRowPatch(table, name, text));
      if (auto* message = std::get_if<std::string>(&patch)) return refusal(*message);
      rowPatch& row = std::get<rowPatch>(patch);
      slots[row.Slot][row.Field] = std::move(row.Value);
      highest = std::max(highest, row.Slot);
    }
  }

  // With two live rows and a patch for T003, three rows are wanted; with no row patches highest is
  // 0 and the present count stands.
  const std::size_t wanted = std::max<std::size_t>(liveTechnicianIndices(working).size(), highest);
  if (wanted > static_cast<std::size_t>(kMaxTechnicianRows)) {
    return std::unexpected(Refused(std::string(kTooManyTechnicianRows)));
  }
  TY_TRY(ensureOrderTechnicianRows(working, static_cast<std::int64_t>(wanted)));
  // Fetched after the rows were added, both to include the new ones and because older pointers may
  // no longer hold.
  const std::vector<Line*> rows = activeRows(working);
  for (auto& [slot, values] : slots) {
    Line& line = *rows[slot - 1];
    if (!line.Values) line.Values.emplace();
    for (auto& [field, typed] : values) (*line.Values)[field] = typed;
    // What the row remembered under kTechnicianRuleMemory dates from before the patch, and would
    // otherwise stay beside the new values.
    if (line.Working) line.Working->erase(std::string(kTechnicianRuleMemory));
  }
  if (!working.Values) working.Values.emplace();
  for (auto& [name, typed] : over_short) (*working.Values)[name] = typed;
  // Runs last so that it sees the patched rows and the new difference; where names coincide, its
  // values win.
  if (project) {
    TY_ASSIGN_OR_RETURN(const ValueMap shown, project(working));
    for (const auto& [name, typed] : shown) (*working.Values)[name] = typed;
  }

  tessaly::entry::Result result = accepted();
  // The patches above are kept even when a question is asked. Question and key go into the state
  // before it is stored, ready for the answer.
  if (decision.Question) {
    state.Pending = *decision.Question;
    state.PendingKey = decision.Question->Key;
    result = {.Decision = ruleDecision(*decision.Question)};
  }
  TY_TRY(storeState(working, state));
  draft = std::move(working);
  return result;
}

// Opens the name dialog with the question's first input as its starting text, or blank when there
// is none. Text that cannot be made a value becomes a null text.
tessaly::entry::Result receiptDebitName(const entry::Question& pending) {
  std::string initial;
  if (!pending.Inputs.empty()) initial = pending.Inputs.front().Value.value_or("");
  return debitName(pending, value::NewText(initial).value_or(value::Null(value::Text)), "");
}

}  // namespace quillstone::tessalyqs
