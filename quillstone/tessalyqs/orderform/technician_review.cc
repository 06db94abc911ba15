/*
 * Reviews one technician GET: it checks that the GET belongs to the line, loads the line's rule
 * memory, takes in the user's answer, and hands the rule a state built from draft, memory and
 * answer. check() has to run first, because the later steps use the key, table and memory it
 * fills. answer() either ends the review with a result or leaves its approvals in the memory copy
 * for evaluate(). conclude() turns the rule's decision into patches and a form result, and writes
 * the line's values last, so that a failed conversion leaves them alone.
 */
#include "quillstone/tessalyqs/orderform/technician_review.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quillstone/editor/technician.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/orderform/technician_questions.h"
#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "quillstone/tessalyqs/orders/party_definition.h"
#include "quillstone/tessalyqs/orders/party_entry.h"
#include "quillstone/tessalyqs/orders/party_numbers.h"
#include "quillstone/tessalyqs/orders/technician_memory.h"
#include "quillstone/tessalyqs/orders/technician_reads.h"
#include "quillstone/tessalyqs/posting/invoice_replacement.h"
#include "quillstone/tessalyqs/posting/preview.h"
#include "quillstone/tessalyqs/reference/reference_files.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "quillstone/tessalyqs/workspace/file_rights.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"

namespace quillstone::tessalyqs {
namespace {

namespace record = tessaly::record;
namespace value = tessaly::value;
namespace work = tessaly::work;
using tessaly::Error;
using tessaly::Errorf;
using tessaly::Result;
using tessaly::Status;
using FormResult = tessaly::entry::Result;

// An answer is recognised by joining this to the pending question's code, so it has to agree with
// the IDs that technicianWorkDecision gives out.
constexpr std::string_view kDecisionPrefix = "qs.order.technician.";
constexpr std::string_view kTechnicianDefinitionDialog = "qs_order_define_tech";
// The row key and ".TECH" follow, as in "reference_missing_T001.TECH".
constexpr std::string_view kMissingPrefix = "reference_missing_";

// The draft's values as the rule reads them: canonical texts, null as
// null.
entry::Values ruleTexts(const std::optional<record::ValueMap>& values) {
  // A draft without values gives an empty map, the same as one without fields.
  entry::Values out;
  if (!values) return out;
  for (const auto& [name, held] : *values) out[name] = catalogString(held);
  return out;
}

// A missing map and a missing field both come back as no value, so the caller cannot tell them
// apart.
std::optional<std::string> textOf(const std::optional<record::ValueMap>& values,
                                  const std::string& field) {
  if (!values) return std::nullopt;
  auto found = values->find(field);
  return found == values->end() ? std::nullopt : catalogString(found->second);
}

// The one-part integer identity of a stored record.
Result<std::int64_t> singleIdentity(const record::Record& stored, std::string_view refusal) {
  // The caller supplies the refusal text for an absent or composite identity; a single part that
  // is not an integer comes back with its own error.
  if (!stored.ID || stored.ID->size() != 1)
    return std::unexpected(Error::New(std::string(refusal)));
  return stored.ID->front().Integer();
}

// A rule text as a value of the TE_LINES field: a numeric field given
// blank text is its zero, null stays null.
Result<value::Value> fieldValue(const schema::Field& field,
                                const std::optional<std::string>& text) {
  // Blank has to be caught before parsing. With two decimals a blank LABOR becomes 0.00, while
  // text for a field that is not numeric passes on untrimmed.
  if (text && field.Type == "N") {
    const std::string_view trimmed = tessaly::unicode::TrimSpace(*text);
    if (trimmed.empty()) return sourceDefaultValue(field);
    if (field.Decimals > 0) return value::ParseDecimal(trimmed, static_cast<int>(field.Decimals));
    return catalogTyped(field, std::string(trimmed));
  }
  return catalogTyped(field, text);
}

// The dialog values of a compensation question by input name, checked
// against the inputs' limits.
Result<entry::Values> dialogDetails(const entry::Question& question,
                                    const record::ValueMap& values) {
  entry::Values out;
  for (const entry::QuestionInput& input : question.Inputs) {
    auto found = values.find(input.Name);
    // A null in the dialog counts as missing, just like an absent name.
    if (found == values.end() || found->second.IsNull()) {
      return std::unexpected(Errorf("technician dialog value missing: {}", input.Name));
    }
    Result<value::ScaledUnits> units = found->second.DecimalUnits();
    if (!units) return std::unexpected(Errorf("technician dialog value missing: {}", input.Name));
    // MaxAbs counts hundredths, so the scale has to be 2 before the units can be compared. With a
    // maximum of 9999999, 99999.99 passes and 100000.00, which is 10000000 units, does not; 1234.5
    // fails on its scale alone. The sign is ignored, and a maximum of zero sets no limit.
    if (units->scale != 2 || (input.MaxAbs > 0 && std::abs(units->units) > input.MaxAbs)) {
      return std::unexpected(Errorf("technician dialog value exceeds field limit: {}", input.Name));
    }
    out[input.Name] = found->second.String();
  }
  return out;
}

// One review of one line; the members are what the steps share.
struct technicianReview {
  // The references are borrowed from the caller, so a review must not outlive the call that built
  // it.
  const tessaly::Context& ctx;
  const tessaly::app::Session& session;
  tessaly::store::Reader& reader;
  record::Draft& draft;
  const tessaly::entry::Eval& eval;
  // The index counts lines from 0 and the slot counts visible rows from 1; the two differ once the
  // window is scrolled.
  std::int64_t index;
  std::int64_t slot;
  std::string column;
  const orders::Totals& totals;

  // check() fills the table, key and memory; `created` stays empty unless answer() saves a new
  // technician.
  schema::Table table{};
  std::string key{};
  technicianRuleMemoryState memory{};
  std::optional<record::Record> created{};

  // Looked up at each call, so no reference to the line is held while other functions work on the
  // draft. There is no range check here, so check() must have passed.
  record::Line& line() const { return (*technicianLines(draft))[static_cast<std::size_t>(index)]; }
  std::string rowName(std::string_view name) const { return key + "." + std::string(name); }

  Status check() {
    // The tests run in the order that keeps them valid: first that there is a relation, then that
    // the index lies inside it. The GET's name must be the column plus the slot, so TECH with slot
    // 1 accepts "TECH1" and refuses "TECH2".
    const std::vector<record::Line>* lines =
        draft.Entity == "ORDERS" || draft.Entity == "CONTRACT" ? technicianLines(draft) : nullptr;
    if (lines == nullptr || index < 0 || index >= static_cast<std::int64_t>(lines->size()) ||
        slot < 1 || slot > kMaxTechnicianRows || eval.Field != column + std::to_string(slot)) {
      return std::unexpected(Error::New("invalid technician GET mapping"));
    }
    TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::LoadRuntime());
    const schema::Table* technicians = catalog.Table("TE_LINES");
    if (technicians == nullptr) return std::unexpected(Error::New("TE_LINES structure missing"));
    // Copied, because the catalog ends with this method and conclude() still needs the table's
    // fields.
    table = *technicians;
    if (table.Field(column) == nullptr ||
        std::ranges::find(editor::technicianFields, column) == editor::technicianFields.end()) {
      return std::unexpected(Error::New("unknown technician GET"));
    }
    const record::Line& reviewed = line();
    if (!reviewed.Values) return std::unexpected(Error::New("technician row has no values"));
    // Refused ahead of the rule preparation, so an over/short row does not reach the rule from
    // here.
    if (!liveLine(reviewed) || overShortLine(reviewed)) {
      return std::unexpected(Error::New("technician row is not editable"));
    }
    key = technicianRowKey(static_cast<std::size_t>(index));
    TY_TRY(PrepareOrderTechnicianRules(ctx, reader, draft));
    // Loaded after the preparation, and through line() again, because the preparation was given
    // the draft to work on.
    TY_ASSIGN_OR_RETURN(memory, loadTechnicianRuleMemory(line()));
    // The key is stored beside the question, not within it. Without putting it back, the facts
    // check in answer() would compare against a blank key.
    if (memory.Pending) memory.Pending->Key = memory.PendingKey;
    // The later steps dereference these four without asking again.
    if (!memory.Values || !memory.Original || !memory.Approved || !memory.Details) {
      return std::unexpected(Error::New("invalid technician READ memory"));
    }
    return {};
  }

  // The question and its key go together, so that no key is left behind without its question.
  void dropPending() {
    memory.Pending.reset();
    memory.PendingKey.clear();
  }

  // Leaves two entries, for example "labor_check_T001" with "K1" and "labor_check_T001_choice"
  // with "yes". They reach the line when conclude() stores the memory.
  void approve(const entry::Question& question, const std::string& choice) {
    (*memory.Approved)[question.Code] = question.Key;
    (*memory.Approved)[question.Code + "_choice"] = choice;
  }

  // The answer's part of the review: a result when the review ends there,
  // nothing when the evaluation follows.
  Result<std::optional<FormResult>> answer(const work::Answer& given) {
    // Has to precede the pending check: a decision that opens the lookup without a question leaves
    // nothing pending, so the cancellation would be refused below. The memory is not touched.
    if (given.DecisionID == kTechnicianLookupDecision && given.Cancelled) {
      return FormResult{.Accept = true};
    }
    // The facts carry the key of the question that was shown, so an answer to an earlier question
    // is refused here.
    if (!memory.Pending || given.Facts != memory.Pending->Key) {
      return std::unexpected(Error::New("technician answer does not match current review"));
    }
    // A copy, so it stays valid when dropPending() clears the one in the memory.
    const entry::Question question = *memory.Pending;
    const bool missing =
        column == "TECH" && question.Code == std::string(kMissingPrefix) + key + ".TECH";
    // The definition dialog answers under its own ID while the name question is still the pending
    // one, so it has to be handled before the ID comparison below.
    if (missing && given.DecisionID == kTechnicianCreateDecision &&
        eval.Resume->Dialog == kTechnicianDefinitionDialog) {
      if (given.Cancelled) {
        dropPending();
        // The review ends here without conclude(), so the cleared question must be stored now. The
        // focus goes back to the GET with the typed name still in it.
        TY_TRY(storeTechnicianRuleMemory(line(), memory));
        return FormResult{.Accept = true, .Focus = eval.Field};
      }
      Result<record::Record> saved = SaveOrderPartyDefinition(
          ctx, session.Tables.get(), session.Principal, FileRights(), "TECH", given.Values);
      // A refused save is a message for the user. The line's memory has not been written, so the
      // name question is still pending for another try.
      if (!saved) return FormResult{.Message = saved.error().message()};
      // Kept for selection(), which makes the evaluation that follows run with the new record as
      // the chosen technician.
      created = std::move(*saved);
      return std::nullopt;
    }
    if (given.DecisionID != std::string(kDecisionPrefix) + question.Code) {
      return std::unexpected(Error::New("unexpected technician answer"));
    }
    const std::string& choice = given.Button;
    // Nothing is stored on this path. The name question stays pending and its key becomes the
    // dialog's facts, which is how the dialog's answer passes the facts check later.
    if (missing && choice == "add") {
      value::Value typed = value::Null(value::Text);
      if (draft.Values && draft.Values->contains(eval.Field)) typed = draft.Values->at(eval.Field);
      TY_ASSIGN_OR_RETURN(work::Decision define, partyDialogInitial("TECH", typed));
      define.ID = std::string(kTechnicianCreateDecision);
      define.Facts = question.Key;
      define.Question =
          "Saving adds this technician to Personnel even if you later cancel the order.";
      return FormResult{.Decision = std::move(define)};
    }
    // Without options, "yes" is the one choice that approves. With options the button is recorded
    // as it comes, and the rule reads it from the approvals.
    if (question.Inputs.empty()) {
      if (question.Options.empty() && (given.Cancelled || choice != "yes")) {
        dropPending();
        TY_TRY(storeTechnicianRuleMemory(line(), memory));
        return FormResult{.Message = "Review this field or confirm explicitly."};
      }
      approve(question, choice);
      return std::nullopt;
    }
    // Built again just to learn its name: values are taken from the dialog that fits the
    // question's inputs, so an amount given in the add-on box is refused for a compensation
    // question.
    TY_ASSIGN_OR_RETURN(const work::DialogRef dialog, technicianQuestionDialog(question));
    if (eval.Resume->Dialog != dialog.Name) {
      return std::unexpected(Error::New("technician answer requires its GetBox"));
    }
    // Cancelling still records amounts, namely those the dialog was showing, under the question's
    // cancel choice instead of "apply".
    const record::ValueMap& values = given.Cancelled ? eval.Resume->DialogValues : given.Values;
    TY_ASSIGN_OR_RETURN((*memory.Details)[question.Code], dialogDetails(question, values));
    approve(question, given.Cancelled ? question.CancelChoice : "apply");
    return std::nullopt;
  }

  // The selected technician: the one just defined, a lookup pick, or the
  // intent's selection.
  Result<std::optional<entry::Selection>> selection() const {
    // Points into this review or into the eval, both of which outlive the call, so no record is
    // copied.
    const record::Record* picked = nullptr;
    if (created) {
      picked = &*created;
    } else if (eval.Resume && eval.Resume->Selection) {
      picked = &*eval.Resume->Selection;
    } else if (eval.Intent.Selection) {
      picked = &*eval.Intent.Selection;
    }
    if (picked == nullptr) return std::nullopt;
    if (picked->Entity != "PERSON" || !picked->ID || picked->ID->size() != 1) {
      return std::unexpected(Error::New("technician Help requires Personnel record"));
    }
    Result<std::int64_t> id = picked->ID->front().Integer();
    if (!id) return std::unexpected(Error::New("technician Help requires Personnel record"));
    return entry::Selection{.ID = *id, .Version = picked->Version};
  }

  Result<FormResult> evaluate() {
    // Comes before the state is built, so whatever it changes in the memory is seen by the rule.
    takeTechnicianGETUndo(draft, eval.Field, column, memory);
    const std::string field = rowName(column);
    const bool resumes = eval.Resume.has_value();

    entry::State state;
    // Three layers, later ones winning: the draft's texts, the row's memory under names such as
    // "T002.TECH", and last the text now in the GET, which is newer than the memory's.
    state.Values = ruleTexts(draft.Values);
    for (const auto& [name, held] : *memory.Values) state.Values[rowName(name)] = held;
    state.Values[field] = textOf(draft.Values, eval.Field);
    // A resumed review goes on with the entry that raised the question, so it gets no new token.
    if (eval.Assigned && !resumes) {
      TY_ASSIGN_OR_RETURN(state.Values[rowName("_INPUT_EDIT_" + column)], newTechnicianToken());
    }
    TY_ASSIGN_OR_RETURN(state.Values["_TOTALS"], tessaly::json::ToText(totals));
    const std::string sales_key(editor::kAddonSales);
    if (draft.Working && draft.Working->contains(sales_key)) {
      state.Values[sales_key] = catalogString(draft.Working->at(sales_key));
    }
    TY_ASSIGN_OR_RETURN(const std::optional<std::string> stored_base, storedCommissionable(draft));
    if (stored_base) state.Values[std::string(editor::kStoredBase)] = *stored_base;
    // Add-on sales count from the net the job was first posted at, which
    // its replacements go back to.
    if (draft.Base && canonicalText(draft.Base->Values, "POSTED") == "true") {
      TY_ASSIGN_OR_RETURN(state.Values[std::string(editor::kAddonBase)],
                          firstPostedNet(ctx, reader, *draft.Base));
    }
    const std::vector<record::Line>& lines = *technicianLines(draft);
    // Rows after the first also see the first row's add-on rate, as "T001._TECH_ADDON". The first
    // row already has its own from its memory.
    if (index > 0 && lines.front().Working &&
        lines.front().Working->contains(std::string(kTechnicianRuleMemory))) {
      TY_ASSIGN_OR_RETURN(const technicianRuleMemoryState first,
                          loadTechnicianRuleMemory(lines.front()));
      const entry::Values held = first.Values.value_or(entry::Values{});
      auto addon = held.find("_TECH_ADDON");
      state.Values["T001._TECH_ADDON"] = addon == held.end() ? std::nullopt : addon->second;
    }
    // The row's originals come from its memory and lie over the stored order's texts.
    entry::Values base = draft.Base ? ruleTexts(draft.Base->Values) : entry::Values{};
    for (const auto& [name, held] : *memory.Original) base[rowName(name)] = held;
    // Has to be a copy, because the same map is moved into the rule's scope further down.
    state.Original = base;
    state.Approved = *memory.Approved;
    state.Details = *memory.Details;
    state.EntryValue = catalogString(eval.EntryValue);
    state.FocusSerial = workingInteger(draft, std::string(kOrderPartyVisit) + eval.Field);
    state.CallingFocus = workingInteger(draft, std::string(kOrderPartyVisit) + eval.CallingField);
    // The rule knows this GET by its row name: with the window scrolled by one, "TECH1" becomes
    // "T002.TECH". Other GETs keep their form names; the intent's target below is treated the same
    // way.
    state.CallingField = eval.CallingField == eval.Field ? field : eval.CallingField;

    // Holds a pointer to the local state, which therefore has to live until the rule has returned.
    entry::Evaluation evaluation{.State = &state, .Field = field};
    evaluation.Direction = eval.Direction == tessaly::entry::Direction::Reverse ? -1 : 1;
    switch (eval.Intent.Kind) {
      case tessaly::entry::IntentKind::Previous:
        evaluation.Intent.Action = "previous";
        break;
      case tessaly::entry::IntentKind::Jump:
        evaluation.Intent.Action = "jump";
        break;
      case tessaly::entry::IntentKind::Save:
        evaluation.Intent.Action = "save";
        break;
      default:
        evaluation.Intent.Action = "next";
        break;
    }
    evaluation.Intent.Target = eval.Intent.Field == eval.Field ? field : eval.Intent.Field;
    if (eval.Assigned) evaluation.Intent.Values[field] = state.Values[field];

    TY_ASSIGN_OR_RETURN(const std::optional<entry::Selection> selected, selection());
    editor::TechnicianRuleContext scope{.Contract = draft.Entity == "CONTRACT",
                                        .Original = std::move(base)};
    // A new order or contract has no base, so its identity and version keep their defaults.
    if (draft.Base) {
      TY_ASSIGN_OR_RETURN(scope.OrderID, singleIdentity(*draft.Base, "Order has no identity"));
      if (scope.Contract) scope.ContractVersion = draft.Base->Version;
    }
    editor::TechnicianRuleRow row{.Key = key};
    if (line().Base) {
      TY_ASSIGN_OR_RETURN(row.ID, singleIdentity(*line().Base, "technician has no identity"));
      row.Version = line().Base->Version;
    }
    CanonicalTechnicianBackend backend(reader);
    TY_ASSIGN_OR_RETURN(
        entry::Decision decision,
        editor::EvaluateTechnicianRule(ctx, &backend, scope, row, column, evaluation, selected));
    return conclude(std::move(decision));
  }

  // The rule's decision as the form's answer. Every patch is converted
  // before anything is written, and the row is written after the memory.
  Result<FormResult> conclude(entry::Decision decision) {
    // Accepted only if the rule has no message, no question and no lookup.
    FormResult out{.Accept = decision.Message.empty() && !decision.Question && !decision.Lookup,
                   .Message = decision.Message};
    const std::string prefix = key + ".";
    record::ValueMap row;
    // The outer optional says whether the rule patched the sales at all, the inner one whether it
    // patched them to null. A null is written as blank text; no patch leaves the draft's figure
    // alone.
    std::optional<std::optional<std::string>> addon_sales;
    for (const auto& [name, text] : decision.Patches) {
      if (name == editor::kAddonSales) {
        addon_sales = text;
        continue;
      }
      // Names outside this row are passed over; the add-on sales had to be picked out before this
      // test, since they belong to the order.
      if (!name.starts_with(prefix)) continue;
      const std::string short_name = name.substr(prefix.size());
      (*memory.Values)[short_name] = text;
      // A patch narrows in three steps: the memory takes it under any name, the line if the table
      // has the field, and the form if it is one of the editable columns. BONUS in slot 1 is sent
      // as "BONUS1", while "_TECH_CONTEXT" stays in the memory.
      const schema::Field* field = table.Field(short_name);
      if (field == nullptr) continue;
      TY_ASSIGN_OR_RETURN(row[short_name], fieldValue(*field, text));
      if (std::ranges::find(editor::technicianFields, short_name) !=
          editor::technicianFields.end()) {
        out.Patch[short_name + std::to_string(slot)] = row[short_name];
      }
    }
    if (decision.Lookup) out.Lookup = std::string(kTechnicianLookupDecision);
    if (decision.Question) {
      TY_ASSIGN_OR_RETURN(out.Decision, technicianWorkDecision(*decision.Question));
      // The key must be read before the question is moved on the next line.
      memory.PendingKey = decision.Question->Key;
      memory.Pending = std::move(decision.Question);
    } else {
      dropPending();
    }
    std::optional<value::Value> sales;
    if (addon_sales) {
      // Converted here and written further down, because this too can fail.
      TY_ASSIGN_OR_RETURN(sales, value::NewText(addon_sales->value_or("")));
    }

    // The last step that can refuse. The undo copies, the add-on sales and the line's values
    // change after it has succeeded.
    TY_TRY(storeTechnicianRuleMemory(line(), memory));
    publishTechnicianGETUndo(draft, slot, memory);
    if (sales) record::SetWorking(draft, std::string(editor::kAddonSales), std::move(*sales));
    for (auto& [name, held] : row) (*line().Values)[name] = std::move(held);
    return out;
  }
};

}  // namespace

// Runs the steps in their required order: check, then the answer if one came, then the rule.
Result<FormResult> ReviewOrderTechnician(const tessaly::Context& ctx,
                                         const tessaly::app::Session& session,
                                         tessaly::store::Reader& reader, record::Draft& draft,
                                         const tessaly::entry::Eval& eval, std::int64_t line,
                                         std::int64_t slot, std::string_view column,
                                         const orders::Totals& totals) {
  technicianReview review{.ctx = ctx,
                          .session = session,
                          .reader = reader,
                          .draft = draft,
                          .eval = eval,
                          .index = line,
                          .slot = slot,
                          .column = std::string(column),
                          .totals = totals};
  TY_TRY(review.check());
  // A resume without an answer, such as a picked record, goes straight to the evaluation, where
  // selection() takes it up.
  if (eval.Resume && eval.Resume->Answer) {
    TY_ASSIGN_OR_RETURN(std::optional<FormResult> answered, review.answer(*eval.Resume->Answer));
    if (answered) return std::move(*answered);
  }
  return review.evaluate();
}

}  // namespace quillstone::tessalyqs
