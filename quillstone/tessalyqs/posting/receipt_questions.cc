/*
 * Turns the questions of the receipt entry into decisions and dialogs and answers the events of
 * those dialogs. For the payment dialog the whole list of documents travels as JSON text in the
 * initial value of TARGET; Prepare moves it into the draft's working values on the first visit and
 * puts the proposed document in its place. Valid and RunShortcut read the list back from there, so
 * on that dialog they depend on Prepare having run. A later change of document goes through one
 * function that sets the amount and the details together. The handler keeps no state of its own;
 * what must last is in the draft.
 */
#include "quillstone/tessalyqs/posting/receipt_questions.h"

#include <memory>
#include <utility>

#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {
namespace {

namespace json = tessaly::json;
namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Errorf;
using tessaly::Result;
using tessaly::Status;

// The pointer leads into `question` and is good only as long as that object lives and its inputs
// are not changed. Null means that no input has the name.
const entry::QuestionInput* inputNamed(const entry::Question& question, std::string_view name) {
  for (const entry::QuestionInput& input : question.Inputs) {
    if (input.Name == name) return &input;
  }
  return nullptr;
}

// The one error for a document list that is absent or malformed, raised both when the question is
// built and when the dialog reads the list back.
Error missingTargets() { return Error::New("missing receipt targets"); }

// The members of the rules' TARGET input that the chooser reads.
Result<entry::QuestionInput> readInput(const nlohmann::json& tree) {
  // The member names must agree with what the input's WriteJSON puts out, since registerQuestion
  // writes this text and readChoices reads it back.
  entry::QuestionInput out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, "Input"));
  if (!present) return out;
  TY_TRY(json::ReadMember(tree, "name", out.Name));
  TY_TRY(json::ReadMember(tree, "label", out.Label));
  TY_TRY(json::ReadMember(tree, "type", out.Type));
  TY_TRY(json::ReadMember(tree, "value", out.Value));
  // Choices that are absent or not an array leave the list empty and raise no error.
  if (const nlohmann::json* choices = json::Member(tree, "choices");
      choices && choices->is_array()) {
    for (const nlohmann::json& choice : *choices) {
      entry::Choice item;
      TY_TRY(json::ReadMember(choice, "value", item.Value));
      TY_TRY(json::ReadMember(choice, "label", item.Label));
      out.Choices.push_back(std::move(item));
    }
  }
  return out;
}

// Counterpart of the display's WriteJSON. References serve the search by number, rows the details
// shown for a document, and defaults the amount proposed for it; references and rows that are
// missing just stay empty.
Result<entry::SelectionDisplay> readDisplay(const nlohmann::json& tree) {
  entry::SelectionDisplay out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, "Display"));
  if (!present) return out;
  TY_TRY(json::ReadMember(tree, "page_navigation", out.PageNavigation));
  TY_TRY(json::ReadMember(tree, "input", out.Input));
  TY_TRY(json::ReadMember(tree, "before", out.Before));
  TY_TRY(json::ReadMember(tree, "defaults", out.Defaults));
  if (const nlohmann::json* refs = json::Member(tree, "references"); refs && refs->is_array()) {
    for (const nlohmann::json& ref : *refs) {
      entry::SelectionReference item;
      TY_TRY(json::ReadMember(ref, "value", item.Value));
      TY_TRY(json::ReadMember(ref, "job", item.Job));
      TY_TRY(json::ReadMember(ref, "invoice", item.Invoice));
      out.References.push_back(std::move(item));
    }
  }
  if (const nlohmann::json* rows = json::Member(tree, "rows"); rows && rows->is_object()) {
    for (auto it = rows->begin(); it != rows->end(); ++it) {
      // Indexing creates the entry at once, so a document with an empty array is still known, with
      // no lines. A value that is not an array is refused.
      std::vector<entry::QuestionDisplay>& lines = out.Rows[it.key()];
      if (!it.value().is_array()) return std::unexpected(missingTargets());
      for (const nlohmann::json& line : it.value()) {
        entry::QuestionDisplay item;
        TY_TRY(json::ReadMember(line, "label", item.Label));
        TY_TRY(json::ReadMember(line, "value", item.Value));
        lines.push_back(std::move(item));
      }
    }
  }
  return out;
}

// A text field whose blank is the empty text. The defaults suit a field that is only shown: no
// picture and not required.
tessaly::dict::Field dialogText(std::string name, std::string label, int width,
                                std::string picture = "", bool required = false) {
  return tessaly::dict::Field{.name = std::move(name),
                              .label = std::move(label),
                              .type = value::Text,
                              .width = width,
                              .picture = std::move(picture),
                              .blank = "empty",
                              .required = required};
}

// Working key of the JSON text with all documents; its presence also tells Prepare that the dialog
// has been set up.
constexpr std::string_view kTargetsKey = "targets";
// Working key of the document whose amount and details were last filled in. Valid compares TARGET
// with it to tell a real change from a mere pass through the field.
constexpr std::string_view kPreviousKey = "previous";
constexpr std::string_view kFindQuestion = "Choose an open document for this customer.";

// No map, no such name and a null value all read as the empty text, so callers cannot tell these
// cases apart.
std::string textIn(const std::optional<tessaly::record::ValueMap>& values, std::string_view name) {
  if (!values) return "";
  const auto found = values->find(std::string(name));
  if (found == values->end() || found->second.IsNull()) return "";
  return found->second.String();
}

// Parses the text anew on each call. An empty text means that the list has not been put into the
// working values, and is an error.
Result<registerChoices> readChoices(const tessaly::record::Draft& draft) {
  const std::string text = textIn(draft.Working, kTargetsKey);
  if (text.empty()) return std::unexpected(missingTargets());
  return json::FromText<registerChoices>(text);
}

// SITE, DUE and BALANCE of the document `target`.
Status show(const registerChoices& choices, const std::string& target,
            tessaly::record::ValueMap& patch) {
  // Lines are recognized by their label, so these three texts must match the labels in the
  // question's rows exactly. A line with another label is skipped, and a document without rows
  // leaves the patch as it was.
  const auto rows = choices.Display.Rows.find(target);
  if (rows == choices.Display.Rows.end()) return {};
  for (const entry::QuestionDisplay& line : rows->second) {
    std::string_view field;
    if (line.Label == "Job address") field = "SITE";
    if (line.Label == "Due date") field = "DUE";
    if (line.Label == "Invoice balance") field = "BALANCE";
    if (field.empty()) continue;
    TY_ASSIGN_OR_RETURN(patch[std::string(field)], value::NewText(line.Value));
  }
  return {};
}

// Selects the document `target` with its proposed amount.
Result<tessaly::entry::Result> selectTarget(const registerChoices& choices,
                                            const std::string& target,
                                            tessaly::record::Draft& draft) {
  // Stays null if the document has no default or its APPLY is empty. The patch then clears the
  // field, so the amount of the document chosen before does not linger.
  value::Value amount = value::Null(value::Decimal);
  if (const auto proposed = choices.Display.Defaults.find(target);
      proposed != choices.Display.Defaults.end()) {
    if (const auto apply = proposed->second.find("APPLY");
        apply != proposed->second.end() && apply->second) {
      // Parsed before the draft is touched: an amount that cannot be read leaves the recorded
      // document unchanged.
      TY_ASSIGN_OR_RETURN(amount, value::ParseDecimal(*apply->second, 2));
    }
  }
  TY_ASSIGN_OR_RETURN(value::Value previous, value::NewText(target));
  // Recorded together with the patch, so that the next Valid on TARGET finds no change and keeps
  // an amount the user has typed meanwhile. The value is passed here first because it is moved
  // into the patch below.
  tessaly::record::SetWorking(draft, std::string(kPreviousKey), previous);
  tessaly::entry::Result out{.Accept = true};
  TY_TRY(show(choices, target, out.Patch));
  out.Patch["TARGET"] = std::move(previous);
  out.Patch["APPLY"] = std::move(amount);
  return out;
}

// The record number of the document whose job (KIND "job") or invoice
// number is `number`, padded to five; none for no match or a number of
// another length.
std::optional<std::string> findDocument(const registerChoices& choices, std::string_view number,
                                        std::string_view kind) {
  const std::string trimmed(tessaly::unicode::TrimSpace(number));
  // The length is tested before the padding, as 5 - size would wrap around for a longer number.
  // "42" becomes "00042"; "123456" finds nothing.
  if (trimmed.empty() || trimmed.size() > 5) return std::nullopt;
  const std::string padded = std::string(5 - trimmed.size(), '0') + trimmed;
  for (const entry::SelectionReference& ref : choices.Display.References) {
    // A kind other than "job", the empty one included, searches the invoice numbers.
    const std::string_view against = kind == "job" ? ref.Job : ref.Invoice;
    // The stored number is trimmed but not padded, so it matches only with its leading zeros. The
    // first reference that fits wins, and an empty number never does.
    if (tessaly::unicode::TrimSpace(against) == padded) return ref.Value;
  }
  return std::nullopt;
}

// Builds the search dialog, for the first request and again after a number that was not found.
// Each time the kind starts at "invoice".
tessaly::work::Decision findQuestion(std::string question) {
  return tessaly::work::Decision{
      .ID = std::string(kReceiptFindDialog),
      .Title = "Search job or invoice",
      .Question = std::move(question),
      .Dialog = tessaly::work::DialogRef{
          .Name = std::string(kReceiptFindDialog),
          .Initial = tessaly::record::ValueMap{{"KIND", value::NewText("invoice").value()}},
          .AcceptLabel = "Search",
          .CancelLabel = "Cancel search"}};
}

// Plain digits only, and exactly two: "07" passes, while "7" and "007" do not.
bool twoDigits(std::string_view text) {
  return text.size() == 2 && text[0] >= '0' && text[0] <= '9' && text[1] >= '0' && text[1] <= '9';
}

}  // namespace

// The two keys are the ones ReadJSON looks up; a change of either has to be made in both.
Status registerChoices::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  out.Key("Input");
  TY_TRY(Input.WriteJSON(out));
  out.Key("Display");
  TY_TRY(Display.WriteJSON(out));
  out.EndObject();
  return {};
}

// A missing member leaves its part at the defaults and is not an error. Without "Display", for
// instance, no document has details or a proposed amount.
Result<registerChoices> registerChoices::ReadJSON(const nlohmann::json& tree,
                                                  std::string_view where) {
  registerChoices out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  if (const nlohmann::json* input = json::Member(tree, "Input")) {
    TY_ASSIGN_OR_RETURN(out.Input, readInput(*input));
  }
  if (const nlohmann::json* display = json::Member(tree, "Display")) {
    TY_ASSIGN_OR_RETURN(out.Display, readDisplay(*display));
  }
  return out;
}

// Chooses the form of the decision by the question's code: buttons for the prepayment question, a
// dialog for the company and for the payment. A code outside these three is an error, so a new
// question needs a branch here.
Result<tessaly::work::Decision> registerQuestion(const entry::Question& question) {
  tessaly::work::Decision out{.ID = question.Code,
                              .Title = question.Title,
                              .Question = question.Message,
                              .Facts = question.Key};
  // Answered by a button alone, so no dialog is set and the default and cancel choices are taken
  // over from the question.
  if (question.Code == kReceiptPrepaymentQuestion) {
    for (const entry::Choice& option : question.Options) {
      out.Buttons.push_back({.ID = option.Value, .Label = option.Label});
    }
    out.Default = question.Default;
    out.Cancel = question.CancelChoice;
    return out;
  }
  if (question.Code == kReceiptCompanyDialog) {
    const entry::QuestionInput* company = inputNamed(question, "COMPANY");
    // The field starts empty if the question has no company input or the input has no value.
    TY_ASSIGN_OR_RETURN(value::Value initial,
                        value::NewText(company && company->Value ? *company->Value : ""));
    out.Dialog = tessaly::work::DialogRef{
        .Name = std::string(kReceiptCompanyDialog),
        .Initial = tessaly::record::ValueMap{{"COMPANY", std::move(initial)}}};
    return out;
  }
  if (question.Code == kReceiptApplyDialog) {
    const entry::QuestionInput* target = inputNamed(question, "TARGET");
    // Checked here because the dialog cannot work without them: the target gives the list and the
    // proposed document, the display gives the details.
    if (target == nullptr || !target->Value || !question.SelectionDisplay) {
      return std::unexpected(missingTargets());
    }
    // Without a proposed amount the field starts blank, not at zero.
    value::Value apply = value::Null(value::Decimal);
    if (const entry::QuestionInput* amount = inputNamed(question, "APPLY");
        amount && amount->Value) {
      TY_ASSIGN_OR_RETURN(apply, value::ParseDecimal(*amount->Value, 2));
    }
    // The list is packed into one text because the dialog's initial values are the only way this
    // function hands it on; Prepare unpacks it.
    TY_ASSIGN_OR_RETURN(
        const std::string choices,
        json::ToText(registerChoices{.Input = *target, .Display = *question.SelectionDisplay}));
    TY_ASSIGN_OR_RETURN(value::Value targets, value::NewText(choices));
    // Appends each line to the question's text: label L with value V adds " · L V".
    for (const entry::QuestionDisplay& line : question.Display) {
      out.Question += " \u00b7 " + line.Label + " " + line.Value;
    }
    // TARGET starts with the JSON text, not with a document. The first Prepare on the field has to
    // replace it before the value can be used as a choice.
    out.Dialog =
        tessaly::work::DialogRef{.Name = std::string(kReceiptApplyDialog),
                                 .Initial = tessaly::record::ValueMap{
                                     {"TARGET", std::move(targets)}, {"APPLY", std::move(apply)}}};
    return out;
  }
  return std::unexpected(Errorf("unknown receipt question {}", question.Code));
}

// The declarations that registerDialog works on. It tests the fields by name, so a field renamed
// here must be renamed in the handler too.
std::vector<tessaly::dict::Dialog> registerDialogs() {
  tessaly::dict::Field kind = dialogText("KIND", "Search by", 7, "@K COMBOBOX", true);
  kind.items = {{.value = "invoice", .label = "Invoice #"}, {.value = "job", .label = "Job #"}};
  // Blank is null here, unlike in the text fields, which keeps an amount not entered apart from
  // 0.00.
  tessaly::dict::Field apply{.name = "APPLY",
                             .label = "Apply amount",
                             .type = value::Decimal,
                             .scale = 2,
                             .width = 8,
                             .picture = "999,999.99",
                             .blank = "null",
                             .required = true};
  return {
      tessaly::dict::Dialog{.name = std::string(kReceiptCompanyDialog),
                            .title = "Receipt company",
                            .fields = {dialogText("COMPANY", "Company number", 2, "99", true)}},
      tessaly::dict::Dialog{
          .name = std::string(kReceiptFindDialog),
          .title = "Search job or invoice",
          .fields = {dialogText("NUMBER", "Job or invoice number", 5, "@K 99999", true),
                     std::move(kind)}},
      tessaly::dict::Dialog{
          .name = std::string(kReceiptApplyDialog),
          .title = "Apply payment",
          .fields = {dialogText("TARGET", "Invoice / job", 20, "@K COMBOBOX", true),
                     dialogText("SITE", "Job address", 80), dialogText("DUE", "Due date", 30),
                     dialogText("BALANCE", "Invoice balance", 20), std::move(apply)}},
  };
}

// Sets up the TARGET field of the payment dialog and accepts other fields as they are. The first
// visit unpacks the list and selects the proposed document; each later visit only supplies the
// choices again.
Result<tessaly::entry::Result> registerDialog::Prepare(const tessaly::Context&,
                                                       const tessaly::app::Session&,
                                                       tessaly::store::Reader*,
                                                       tessaly::record::Draft& draft,
                                                       const tessaly::entry::Eval& eval) const {
  if (draft.Entity != kReceiptApplyDialog || eval.Field != "TARGET") {
    return tessaly::entry::Result{.Accept = true};
  }
  // Must be read before the working value is set below, because that call makes the test false.
  const bool first = textIn(draft.Working, kTargetsKey).empty();
  if (first) {
    TY_ASSIGN_OR_RETURN(value::Value arrived, value::NewText(textIn(draft.Values, "TARGET")));
    tessaly::record::SetWorking(draft, std::string(kTargetsKey), std::move(arrived));
  }
  TY_ASSIGN_OR_RETURN(const registerChoices choices, readChoices(draft));
  tessaly::entry::Result out{.Accept = true};
  // Only on the first visit, since a repeat would throw away the document the user has chosen.
  // APPLY is not patched: its initial value already holds the proposed amount.
  if (first) {
    const std::string proposed = choices.Input.Value.value_or("");
    TY_ASSIGN_OR_RETURN(value::Value target, value::NewText(proposed));
    // Marks the proposal as already filled in, so leaving TARGET unchanged does not replace the
    // amount.
    tessaly::record::SetWorking(draft, std::string(kPreviousKey), target);
    out.Patch["TARGET"] = std::move(target);
    TY_TRY(show(choices, proposed, out.Patch));
  }
  std::vector<tessaly::dict::Choice> items;
  for (const entry::Choice& choice : choices.Input.Choices) {
    items.push_back({.value = choice.Value, .label = choice.Label});
  }
  out.Items = std::move(items);
  return out;
}

Result<bool> registerDialog::When(const tessaly::Context&, const tessaly::app::Session&,
                                  tessaly::record::Draft&, const tessaly::entry::Eval& eval) const {
  // False for the three details, which show() fills in and the user does not enter. The dialog
  // itself is not checked, so these names are closed in any dialog this handler serves.
  return eval.Field != "SITE" && eval.Field != "DUE" && eval.Field != "BALANCE";
}

Result<tessaly::entry::Result> registerDialog::Valid(const tessaly::Context&,
                                                     const tessaly::app::Session&,
                                                     tessaly::store::Reader*,
                                                     tessaly::record::Draft& draft,
                                                     const tessaly::entry::Eval& eval) const {
  if (eval.Field == "TARGET" && draft.Entity == kReceiptApplyDialog) {
    const std::string target = textIn(draft.Values, "TARGET");
    // Same document as before: nothing is patched. If the user has lowered a proposed 100.00 to
    // 60.00 and passes TARGET again, the 60.00 stays.
    if (target == textIn(draft.Working, kPreviousKey))
      return tessaly::entry::Result{.Accept = true};
    TY_ASSIGN_OR_RETURN(const registerChoices choices, readChoices(draft));
    return selectTarget(choices, target, draft);
  }
  // A result with a message and without Accept turns the value down; the user has to enter two
  // digits.
  if (eval.Field == "COMPANY" && !twoDigits(textIn(draft.Values, "COMPANY"))) {
    return tessaly::entry::Result{.Message = "Choose a company number from 00 to 99."};
  }
  return tessaly::entry::Result{.Accept = true};
}

// Offers the actions if either the draft or the form is the payment dialog. The names given here
// are the ones RunShortcut compares, and Escape is bound to the search.
Result<std::vector<tessaly::app::Shortcut>> registerDialog::Shortcuts(const tessaly::Context&,
                                                                      const tessaly::app::Session&,
                                                                      tessaly::record::Draft& draft,
                                                                      std::string_view form) const {
  if (draft.Entity != kReceiptApplyDialog && form != kReceiptApplyDialog) {
    return std::vector<tessaly::app::Shortcut>{};
  }
  const auto action = [](std::string key, std::string name, std::string label) {
    return tessaly::app::Shortcut{.Key = std::move(key),
                                  .Name = std::move(name),
                                  .Label = std::move(label),
                                  .Kind = tessaly::app::ShortcutKind::DraftAction};
  };
  return std::vector<tessaly::app::Shortcut>{
      action("PageUp", "previous", "Previous \u00b7 PgUp"),
      action("PageDown", "next", "Next \u00b7 PgDn"),
      action("Escape", "find", "Search\u2026"),
  };
}

// Runs paging and search. Both end in selectTarget and move the focus to APPLY, so the user lands
// on the proposed amount of the new document.
Result<tessaly::entry::Result> registerDialog::RunShortcut(
    const tessaly::Context&, const tessaly::app::Session&, tessaly::store::Reader&,
    tessaly::record::Draft& draft, const tessaly::entry::Eval& eval, std::string_view name,
    const std::map<std::string, std::string>&) const {
  TY_ASSIGN_OR_RETURN(const registerChoices choices, readChoices(draft));
  const tessaly::entry::Result refused{.Message = "Choose a document."};
  if (name == "next" || name == "previous") {
    std::string current = textIn(draft.Values, "TARGET");
    // Text still being edited in TARGET counts before the stored value, so paging starts from what
    // the field shows.
    if (eval.Field == "TARGET" && eval.Intent.Buffer) current = *eval.Intent.Buffer;
    const std::vector<entry::Choice>& all = choices.Input.Choices;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].Value != current) continue;
      const std::size_t n = all.size();
      // Wraps at both ends. With three documents, "next" from index 2 gives 3 % 3 = 0, and
      // "previous" from index 0 gives (0 + 3 - 1) % 3 = 2. Adding n first keeps the unsigned index
      // from falling below zero.
      const std::size_t at = name == "next" ? (i + 1) % n : (i + n - 1) % n;
      TY_ASSIGN_OR_RETURN(tessaly::entry::Result out, selectTarget(choices, all[at].Value, draft));
      out.Focus = "APPLY";
      return out;
    }
    // The current value is not among the choices, or there are none, so there is no position to
    // page from.
    return refused;
  }
  if (name != "find") return refused;
  // The search runs in two passes: the first has no answer and returns the question, the second is
  // resumed with the user's answer and goes on below.
  if (!eval.Resume || !eval.Resume->Answer) {
    return tessaly::entry::Result{.Decision = findQuestion(std::string(kFindQuestion))};
  }
  const tessaly::work::Answer& answer = *eval.Resume->Answer;
  // Accepted without a patch, so the document and its amount stay as they were.
  if (answer.Cancelled) return tessaly::entry::Result{.Accept = true};
  const auto answered = [&](std::string_view field) {
    const auto found = answer.Values.find(std::string(field));
    return found == answer.Values.end() || found->second.IsNull() ? std::string()
                                                                  : found->second.String();
  };
  const std::optional<std::string> found =
      findDocument(choices, answered("NUMBER"), answered("KIND"));
  // A number that is not found asks again with a changed text; this repeats until a document
  // matches or the user cancels.
  if (!found) {
    return tessaly::entry::Result{
        .Decision = findQuestion("Incorrect reference #. " + std::string(kFindQuestion))};
  }
  TY_ASSIGN_OR_RETURN(tessaly::entry::Result out, selectTarget(choices, *found, draft));
  out.Focus = "APPLY";
  return out;
}

// All dialogs share one handler, which is possible because it is const and finds its state in the
// draft. Calling this twice would append the declarations a second time, while the handler entries
// would only be replaced.
void declareRegisterDialogs(tessaly::app::Custom& application) {
  auto entry = std::make_shared<const registerDialog>();
  for (tessaly::dict::Dialog& dialog : registerDialogs()) {
    // The name is used as key before the dialog is moved into the definition on the next line; in
    // the other order it would be read from a moved-from object.
    application.Dialogs[dialog.name] = entry;
    application.Definition.dialogs.push_back(std::move(dialog));
  }
}

}  // namespace quillstone::tessalyqs
