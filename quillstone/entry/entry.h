// The product's entry model: the small vocabulary in which its entry rules
// (order header, customer form, register, technician rows) are written,
// apart from the framework's field-entry engine.
//
// A rule is a plain function: given an Evaluation of the current State, it
// answers a Decision: accept, refuse with a message, set values, move the
// focus, ask a Question or open a Lookup. Hosts build the State from their
// drafts and turn a Decision into their own entry result; the answer to a
// question comes back as an approval. Conventions every rule follows:
//
//   - A question carries a Code and a Key, its facts. The host records
//     Approved[code] = the facts the answer carried back, Approved[code +
//     "_choice"] = the chosen option and Details[code] = the values of the
//     question's inputs, then evaluates the rule again; the rule counts the
//     answer only when Approved[code] equals the facts it builds anew.
//   - Keys of Values that begin with "_" are hidden: state a rule keeps
//     between steps, never shown or typed.
//
// Types only; every member has an initializer. The JSON forms (WriteJSON)
// omit the members the field comments call omitted when empty; ReadJSON
// reads them back, leaving a missing or null member at its initializer.
#ifndef QUILLSTONE_ENTRY_ENTRY_H_
#define QUILLSTONE_ENTRY_ENTRY_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/base/json.h"

namespace quillstone::entry {

using tessaly::Result;
using tessaly::Status;

// A dialog's values that cannot be read as the answer they should be: the
// dialog is not closed, or a value is not of the field's form.
inline constexpr tessaly::ErrorKind ErrInvalidFormTransition{"invalid form transition"};

// Field name to optional text: absent (no entry), cleared (an entry without
// text) or a text, possibly empty. Readers take the first two as empty.
using Values = std::map<std::string, std::optional<std::string>>;

struct Choice {
  std::string Value{};  // "value"
  std::string Label{};  // "label"

  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<Choice> ReadJSON(const nlohmann::json& tree, std::string_view where = "Choice");
  friend bool operator==(const Choice&, const Choice&) = default;
};

struct QuestionDisplay {
  std::string Label{};  // "label"
  std::string Value{};  // "value"

  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<QuestionDisplay> ReadJSON(const nlohmann::json& tree,
                                          std::string_view where = "QuestionDisplay");
  friend bool operator==(const QuestionDisplay&, const QuestionDisplay&) = default;
};

// Three inputs of a question standing in Target = Amount x Rate / 100.
struct PercentCalculation {
  std::string Amount{};  // "amount"
  std::string Rate{};    // "rate"
  std::string Target{};  // "target"

  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<PercentCalculation> ReadJSON(const nlohmann::json& tree,
                                             std::string_view where = "PercentCalculation");
};

struct Trace {
  std::string Phase{};   // "phase"
  std::string Field{};   // "field"
  std::string Detail{};  // "detail", omitted when empty

  Status WriteJSON(tessaly::json::Writer& out) const;
};

struct SelectionReference {
  std::string Value{};    // "value"
  std::string Job{};      // "job"
  std::string Invoice{};  // "invoice"

  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<SelectionReference> ReadJSON(const nlohmann::json& tree,
                                             std::string_view where = "SelectionReference");
};

// A table of rows to choose from.
struct SelectionDisplay {
  bool PageNavigation = false;                      // "page_navigation", omitted when empty
  std::vector<SelectionReference> References{};     // "references", omitted when empty
  std::map<std::string, entry::Values> Defaults{};  // "defaults", omitted when empty
  std::string Input{};                              // "input", omitted when empty
  std::map<std::string, std::vector<QuestionDisplay>> Rows{};  // "rows", always written
  std::string Before{};                                        // "before", omitted when empty

  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<SelectionDisplay> ReadJSON(const nlohmann::json& tree,
                                           std::string_view where = "SelectionDisplay");
};

// A record picked from a list.
struct Selection {
  // The calendar's booking candidate as JSON text, written as it is.
  std::optional<std::string> Booking{};  // "booking", omitted when absent
  bool Manual = false;                   // "manual", omitted when empty
  std::int64_t ID = 0;                   // "id", omitted when empty
  std::int64_t Version = 0;              // "version", omitted when empty

  Status WriteJSON(tessaly::json::Writer& out) const;
};

// A user's step inside a question's dialog.
struct DialogIntent {
  std::string Action{};     // "action"
  std::string Target{};     // "target", omitted when empty
  entry::Values Values{};   // "values", omitted when empty
  std::string InputEdit{};  // "input_edit", omitted when empty

  Status WriteJSON(tessaly::json::Writer& out) const;
};

// The user's action that led to an evaluation. Hosts use the actions
// "next", "previous", "jump", "screen" and "save".
struct Intent {
  std::optional<DialogIntent> Dialog{};  // "dialog"
  // "assigned" when the value was assigned rather than typed.
  std::string InputEdit{};                      // "input_edit"
  entry::Values Details{};                      // "details"
  std::int64_t Form = 0;                        // "form"
  std::string Action{};                         // "action", always written
  std::string Target{};                         // "target"
  std::int64_t Screen = 0;                      // "screen"
  entry::Values Values{};                       // "values"
  std::string Choice{};                         // "choice"
  bool Answer = false;                          // "answer"
  std::optional<entry::Selection> Selection{};  // "selection"
  std::string LookupToken{};                    // "lookup_token"

  // Every member but "action" is omitted when empty.
  Status WriteJSON(tessaly::json::Writer& out) const;
};

// An input of a question.
struct QuestionInput {
  std::string InputPicture{};     // "input_picture", omitted when empty
  bool UppercaseInput = false;    // "uppercase_input", omitted when empty
  bool ResetOnCancel = false;     // "reset_on_cancel", omitted when empty
  std::vector<Choice> Choices{};  // "choices", omitted when empty
  // The largest absolute value of a numeric input.
  std::int64_t MaxAbs = 0;             // "max_abs", omitted when empty
  std::string Name{};                  // "name"
  std::string Label{};                 // "label"
  std::string Type{};                  // "type"
  std::optional<std::string> Value{};  // "value": the initial value, null when absent
  std::int64_t MaxLength = 0;          // "max_length", omitted when empty
  std::string EnabledBy{};             // "enabled_by", omitted when empty

  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<QuestionInput> ReadJSON(const nlohmann::json& tree,
                                        std::string_view where = "QuestionInput");
  friend bool operator==(const QuestionInput&, const QuestionInput&) = default;
};

struct State;
struct Question;
struct DialogAdvance;
struct Decision;
struct Evaluation;

// A rule: run when a field is entered (Prepare) or left (Validate).
using Rule = std::function<Result<Decision>(const Evaluation&)>;

// An enterable field as a rule set declares it.
struct Field {
  // The number of leading characters the cursor skips.
  std::function<std::int64_t(const State&)> InputSkip{};
  std::string InputPicture{};       // "input_picture", omitted when empty
  std::int64_t InputMaxLength = 0;  // "input_max_length", omitted when empty
  bool NumericZeroBlank = false;    // "numeric_zero_blank", omitted when empty
  std::string NumericPicture{};     // "numeric_picture", omitted when empty
  bool UppercaseInput = false;      // "uppercase_input", omitted when empty
  std::vector<std::string> UndoKeys{};
  Rule Prepare{};
  bool SaveOnly = false;
  // Run with the Selection picked from the field's list.
  std::function<Result<Decision>(const Evaluation&, const entry::Selection&)> ResolveLookup{};
  std::string Name{};       // "name"
  std::int64_t Screen = 0;  // "screen"
  // Whether the field may be entered.
  std::function<bool(const State&)> When{};
  Rule Validate{};

  Status WriteJSON(tessaly::json::Writer& out) const;
};

// An enterable field of a question's dialog.
struct DialogField : Field {
  bool Editable = false;  // "editable"

  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<DialogField> ReadJSON(const nlohmann::json& tree,
                                      std::string_view where = "DialogField");
};

// A dialog shown with a question.
struct DialogView {
  std::string Active{};                         // "active"
  entry::Values Values{};                       // "values"
  std::vector<DialogField> Fields{};            // "fields"
  std::map<std::string, std::string> Issues{};  // "issues"

  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<DialogView> ReadJSON(const nlohmann::json& tree,
                                     std::string_view where = "DialogView");
};

// A Help list to open.
struct Lookup {
  bool CanCreate = false;   // "can_create", omitted when false
  std::int64_t Column = 0;  // "column", omitted when 0
  std::string Kind{};       // "kind"
  std::string Token{};      // "token"
  std::string Field{};      // "field"
  // The typed text the list is positioned at.
  std::string Seed{};  // "seed"
  Intent Resume{};     // not serialised

  Status WriteJSON(tessaly::json::Writer& out) const;
};

// A question put to the user.
struct Question {
  std::optional<DialogView> Dialog{};  // "dialog"
  // Steps the dialog on a DialogIntent; not serialised.
  std::function<DialogAdvance(const DialogIntent&)> AdvanceDialog{};
  std::vector<QuestionDisplay> Display{};                     // "display"
  std::optional<entry::SelectionDisplay> SelectionDisplay{};  // "selection_display"
  // The option value that cancelling stands for.
  std::string CancelChoice{};                       // "cancel_choice"
  std::optional<PercentCalculation> Calculation{};  // "calculation"
  bool BeforeEntry = false;                         // not serialised
  std::vector<QuestionInput> Inputs{};              // "inputs"
  std::string Title{};                              // "title"
  std::vector<Choice> Options{};                    // "options": the buttons in order
  std::string Default{};                            // "default"
  std::string Code{};                               // "code", always written
  std::string Field{};                              // "field", always written
  std::string Message{};                            // "message", always written
  // The facts the answer must carry back unchanged to count.
  std::string Key{};  // not serialised
  Intent Resume{};    // not serialised

  // Every member but "code", "field" and "message" is omitted when empty.
  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<Question> ReadJSON(const nlohmann::json& tree, std::string_view where = "Question");
};

// What a dialog step answers.
struct DialogAdvance {
  std::shared_ptr<const Question> Next{};
  std::string Choice{};
  entry::Values Details{};
};

// A rule's answer. All members empty: the value is accepted. A host asks
// the Question when there is one, else opens the Lookup, else refuses with
// the Message, else accepts and applies Patches and Jump.
struct Decision {
  // The refusal shown at the field.
  std::string Message{};
  // Values to set, hidden keys included; an absent value clears a hidden
  // key.
  entry::Values Patches{};
  // The field to move the focus to.
  std::string Jump{};
  std::optional<entry::Question> Question{};
  std::optional<entry::Lookup> Lookup{};
};

// One entry position as a rule sees it.
struct State {
  // Per decision code: the values entered in an answered question's inputs.
  std::map<std::string, entry::Values> Details{};  // not serialised
  // The serial of the current focus, kept by hosts that count visits.
  std::int64_t FocusSerial = 0;  // not serialised
  // The field from which the current field was called, and the serial of
  // that field's visit.
  std::string CallingField{};     // not serialised
  std::int64_t CallingFocus = 0;  // not serialised
  std::int64_t Direction = 0;     // not serialised
  std::string Mode{};             // "mode"
  // Current values of the form, hidden values included.
  entry::Values Values{};  // "values"
  // Values of the stored record as read; absent for a new record.
  std::optional<entry::Values> Original{};      // not serialised
  std::string Active{};                         // "active"
  std::int64_t Screen = 0;                      // "screen"
  std::map<std::string, std::string> Issues{};  // "issues"
  std::optional<entry::Lookup> Lookup{};        // "lookup", omitted when absent
  std::optional<Question> Pending{};            // "question", omitted when absent
  std::vector<entry::Trace> Trace{};            // "trace"
  bool Ready = false;                           // "ready"
  std::optional<std::string> EntryValue{};      // not serialised
  entry::Values EntryUndo{};                    // not serialised
  // Decision code to the facts of the answered question, and code +
  // "_choice" to the chosen option's value.
  std::map<std::string, std::string> Approved{};  // not serialised

  Status WriteJSON(tessaly::json::Writer& out) const;
};

// What a rule is given.
struct Evaluation {
  const entry::State* State = nullptr;
  // The field being validated or prepared.
  std::string Field{};
  std::int64_t Direction = 0;
  entry::Intent Intent{};
};

struct Definition {
  std::vector<Field> Fields{};
};

// The record a party or personnel field was taken from, kept in a draft.
struct OrderPartyReference {
  // The record was found by its name.
  bool NameSeek = false;  // "NameSeek", omitted when false
  // The field it belongs to: SOURCE, AGENT, TECH, T003.TECH ...
  std::string Field{};  // "Field"
  // The record's ACCT_NAME when it was taken.
  std::string Name{};        // "Name"
  std::int64_t ID = 0;       // "ID"
  std::int64_t Version = 0;  // "Version"

  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<OrderPartyReference> ReadJSON(const nlohmann::json& tree,
                                              std::string_view where = "OrderPartyReference");
  friend bool operator==(const OrderPartyReference&, const OrderPartyReference&) = default;
};

}  // namespace quillstone::entry

#endif  // QUILLSTONE_ENTRY_ENTRY_H_
