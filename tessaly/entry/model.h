// The data model of the entry runtime: the enterable fields of a form, the
// intents a request sends, the evaluation every field callback receives,
// the results callbacks return, the callback table (Hooks) a binding layer
// supplies, and the entry State that each runtime operation takes and gives
// back.
//
// Everything here is a plain value. A State shares its draft, and the state
// of a nested GetBox entry, as immutable objects: copying a State never
// copies a draft, and no runtime operation changes an object it shares.
// A copy may therefore be handed to another thread, but one State object
// must not be changed by two threads at once.
#ifndef TESSALY_ENTRY_MODEL_H_
#define TESSALY_ENTRY_MODEL_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/dict/dict.h"
#include "tessaly/record/draft.h"
#include "tessaly/record/record.h"
#include "tessaly/value/value.h"
#include "tessaly/work/decision.h"

namespace tessaly::entry {

// Every refusal of the package is one of these or wraps one of them; match
// them with Is, never by text.
inline constexpr ErrorKind ErrIntent{"entry: invalid transition"};
inline constexpr ErrorKind ErrStale{"entry: draft changed while a question was pending"};
inline constexpr ErrorKind ErrLoop{"entry: field traversal did not settle"};

// The direction of the last move. The zero value means none and is found
// only in State::Boundary.
enum class Direction : std::int8_t {
  Forward = 1,
  Reverse = -1,
};

// The moment at which a callback runs.
enum class Phase : std::uint8_t {
  Arrive = 1,         // arriving at a field: Control, Prepare, When
  Depart = 2,         // leaving a field: Control, Valid; commits of undo and duplicate
  Shortcut = 3,       // running a shortcut
  SavePrompt = 4,     // the save question at the end of entry
  Suspending = 5,     // parking an entry in a checkpoint
  Resuming = 6,       // taking it out again
  ChangingLines = 7,  // a proposed change of a line collection
  Aborting = 8,       // cancelling entry
};

enum class IntentKind : std::uint8_t {
  Input = 1,        // confirm Value in the active field and stay there
  Next = 2,         // leave the active field forward
  Previous = 3,     // leave it backward
  Jump = 4,         // move to Field
  Page = 5,         // move to the first enterable field of Page
  UndoField = 6,    // restore the active field as it was on arrival
  Answer = 7,       // answer the pending question
  Select = 8,       // choose a record for the pending lookup
  RunShortcut = 9,  // run the offered shortcut Name
  Accept = 10,      // finish a dialog or complete draft
  Save = 11,        // walk to the end and ask to save
  Cancel = 12,      // abandon entry
  LineChange = 13,  // internal continuation of a line-change proposal
  LastField = 14,   // move to the last enterable field
  DialogStep = 15,  // a step inside the pending GetBox
  DuplicateField = 16,
  CancelLookup = 17,
};

// Whether an intent of `kind` leaves the active field or ends entry, and so
// may carry the field's unconfirmed text as its Buffer.
bool IsMove(IntentKind kind);

// One enterable field of a runtime.
struct Field {
  // Unique and non-empty: the key of the field's value in the draft.
  std::string Name{};
  // 0 or more, never smaller than the page of the field before.
  std::int64_t Page = 0;
  // Set only on a line control field, which stands for the grid of that
  // line relation on its page: it takes no text and is governed by the
  // Control hook.
  std::string Relation{};
  // Working-memory values that the undo of this field restores with it.
  std::vector<std::string> UndoKeys{};

  // {"name", "page", "relation", "undo_keys"}; the last two are left out
  // when empty.
  void WriteJSON(json::Writer& out) const;
  std::string ToJSON() const;
};

// A shortcut offered while a field is entered.
struct ShortcutInfo {
  // Non-empty and unique within one list; what a RunShortcut intent names.
  std::string Name{};
  // The scroll window of the form the shortcut acts on, if any.
  std::string ScrollWindow{};
  std::string Label{};
  // The key the client binds to it ("PageUp"); never interpreted here.
  std::string Key{};
  // The active field is departed (parsed, validated, committed) first.
  bool ValidateActive = false;

  // {"name", "scroll_window", "label", "key", "validate_active"}; the
  // scroll window and key are left out when empty, the flag when false.
  void WriteJSON(json::Writer& out) const;
  std::string ToJSON() const;
};

// One request to the runtime. Which members a kind reads is listed beside
// IntentKind's values; the others must stay empty.
struct Intent {
  IntentKind Kind{};
  // With Next: at the end of the list settle on the last enterable field
  // instead of ending entry.
  bool StayAtEnd = false;
  // With LineChange: the changed relation and row.
  std::string Relation{};
  std::int64_t Line = 0;
  // The active field's unconfirmed text, sent with a move, and whether the
  // user typed it.
  std::optional<std::string> Buffer{};
  std::optional<bool> Edited{};
  // With Input: the confirmed text.
  std::string Value{};
  // With Jump: the target field.
  std::string Field{};
  // With Page: the target page.
  std::int64_t Page = 0;
  std::optional<work::Answer> Answer{};
  // With Select: the chosen record; with Input: marks the text as placed by
  // a Help selection.
  std::optional<record::Record> Selection{};
  // With RunShortcut: the shortcut and its arguments.
  std::string Name{};
  std::map<std::string, std::string> Args{};
  // With DialogStep: the intent for the nested GetBox entry.
  std::shared_ptr<const Intent> Dialog{};
};

// What a callback that runs again after its question, lookup or GetBox was
// answered receives.
struct ResumeInput {
  // The values and working memory of a GetBox when it was left.
  record::ValueMap DialogValues{};
  record::ValueMap DialogWorking{};
  std::optional<work::Answer> Answer{};
  std::optional<record::Record> Selection{};
  // The GetBox's name.
  std::string Dialog{};
};

// What every field callback receives.
struct Eval {
  std::string Field{};
  // Where the user's move began: the origin of a running ordered flow, else
  // the departed field; the active field for a shortcut; empty on arrival.
  std::string CallingField{};
  // On departure and for shortcuts: the field's value on arrival.
  value::Value EntryValue{};
  // For line-change evaluations: the relation and row.
  std::string Relation{};
  std::int64_t Line = 0;
  // The application handler's name, filled by the binding.
  std::string Handler{};
  entry::Phase Phase{};
  entry::Direction Direction{};
  entry::Intent Intent{};
  // On departure: the text was typed or differs from the value's text; when
  // cancelling: the edited flag.
  bool Assigned = false;
  // A commit is asked to apply the field's own checks as well.
  bool Qualified = false;
  std::optional<ResumeInput> Resume{};
};

// What Prepare, Valid, RunShortcut, LineChanged and AbortControl return.
struct Result {
  // COMBOBOX items: absent means no change; an empty list is a list.
  std::optional<std::vector<dict::Choice>> Items{};
  bool Accept = false;
  // Shown at the field when not accepted.
  std::string Message{};
  // Values to set, applied first.
  record::ValueMap Patch{};
  // A question or GetBox to ask.
  std::optional<work::Decision> Decision{};
  // A lookup to open for the field; with LookupNew it may create a record
  // from the typed value.
  std::string Lookup{};
  bool LookupNew = false;
  // The field to move to.
  std::string Focus{};
  std::int64_t InputSkip = 0;
  // The scroll window to open.
  std::string Window{};
};

// What the ParseInput hook learns about the text it parses.
struct ParseContext {
  // The COMBOBOX items prepared for the field, when ItemsSet.
  std::vector<dict::Choice> Items{};
  bool ItemsSet = false;
  // The field's current value; the zero value when the draft has none.
  value::Value Original{};
  // The text was typed, or differs from the canonical text of Original.
  bool Assigned = false;
  // The text was placed by a Help selection for this field.
  bool Programmatic = false;
};

// The DialogAccept verdict at the end of a GetBox entry.
struct AcceptVerdict {
  bool OK = false;
  // The issue to show when not accepted.
  std::string Message{};
  // The field to return to when not accepted; empty for the active field.
  std::string Focus{};
};

// Refuses a value with a message for the user. A parse, Commit or Duplicate
// callback returns MakeError(Rejection{...}), possibly wrapped; the runtime
// then shows the message at the field instead of failing the step.
struct Rejection {
  std::string Message{};

  std::string Error() const { return Message; }
};

class Runtime;
class State;

// What the Dialog hook returns for a GetBox: a runtime of dialog kind and
// the draft its entry begins with.
struct DialogEntry {
  std::shared_ptr<const entry::Runtime> Runtime{};
  std::optional<record::Draft> Draft{};
};

// The callback table of a runtime; every member may be empty. A callback
// given a mutable draft works on its own copy (the candidate), which the
// runtime adopts only as the rules of each phase say; one given a const
// draft may only read it.
struct Hooks {
  // The shortcuts offered for a state handed back: draft, form, active field.
  std::function<tessaly::Result<std::vector<ShortcutInfo>>(
      const Context&, const record::Draft&, const std::string& form, const std::string& active)>
      Shortcuts{};
  std::function<tessaly::Result<entry::Result>(const Context&, record::Draft&, const Eval&,
                                               const std::string& name,
                                               const std::map<std::string, std::string>& args)>
      RunShortcut{};
  // Checks the COMBOBOX items of a Prepare result for a field.
  std::function<Status(const Context&, const std::string& field,
                       const std::vector<dict::Choice>& items)>
      ValidateItems{};
  std::function<tessaly::Result<entry::Result>(const Context&, record::Draft&, const Eval&)>
      LineChanged{};
  std::function<Status(const Context&, record::Draft&)> Suspend{};
  std::function<Status(const Context&, record::Draft&)> Resume{};
  // The value the DuplicateField intent copies into a field.
  std::function<tessaly::Result<value::Value>(const Context&, const record::Draft&,
                                              const std::string& field)>
      Duplicate{};
  // Binds the GetBox of a question to a runtime and a draft.
  std::function<tessaly::Result<DialogEntry>(const Context&, work::DialogRef dialog)> Dialog{};
  std::function<tessaly::Result<AcceptVerdict>(const Context&, const record::Draft&)>
      DialogAccept{};
  // Whether the cursor may stop on, or leave, a line control field.
  std::function<tessaly::Result<bool>(const Context&, const record::Draft&, const Field&,
                                      const Eval&)>
      Control{};
  std::function<tessaly::Result<entry::Result>(const Context&, record::Draft&, const Eval&)>
      Prepare{};
  // Whether the field may be entered; changes to the draft are adopted.
  std::function<tessaly::Result<bool>(const Context&, record::Draft&, const Eval&)> When{};
  std::function<tessaly::Result<entry::Result>(const Context&, record::Draft&, const Eval&)>
      Valid{};
  // One of Parse and ParseInput is required; ParseInput is preferred.
  std::function<tessaly::Result<value::Value>(const Context&, const std::string& field,
                                              const std::string& text)>
      Parse{};
  std::function<tessaly::Result<value::Value>(const Context&, const std::string& field,
                                              const std::string& text, const ParseContext&)>
      ParseInput{};
  // The PICTURE of the active field.
  std::function<tessaly::Result<std::string>(const Context&, const std::string& field)> Picture{};
  // The last word before a candidate is adopted: current draft, candidate.
  // What it changes in the candidate is adopted with it.
  std::function<Status(const Context&, const record::Draft& current, record::Draft& candidate,
                       const Eval&)>
      Commit{};
  // Maps the answer to the save question to the choice acted on.
  std::function<tessaly::Result<std::string>(const Context&, const record::Draft&,
                                             const std::string& choice)>
      SaveChoice{};
  // Whether a Cancel intent may discard the entry.
  std::function<tessaly::Result<bool>(const Context&, const record::Draft&)> Cancel{};
  std::function<tessaly::Result<entry::Result>(const Context&, record::Draft&, const Eval&)>
      AbortControl{};
};

// The interaction a state waits for: a question, a lookup or a GetBox.
class Pending {
 public:
  // The field whose callback asked; empty for the save question.
  std::string Field{};
  entry::Phase Phase{};
  // The nested GetBox entry's current state.
  std::shared_ptr<const State> Dialog{};
  std::optional<work::Decision> Decision{};
  std::string Lookup{};
  // With LookupNew: the field's parsed value.
  value::Value LookupValue{};
  bool LookupNew = false;
  // The draft's revision when the interaction was opened.
  std::int64_t Revision = 0;
  // The intent to carry on with after the answer.
  entry::Intent Continuation{};

  // The nested GetBox runtime's fields; empty when there is none.
  std::vector<entry::Field> DialogFields() const;

 private:
  friend class Runtime;
  friend class Machine;

  std::shared_ptr<const entry::Runtime> dialog_runtime_;
};

// What the parent decided about the last proposed line change.
struct LineChangeResult {
  std::string Relation{};
  std::int64_t Index = 0;
  bool Accepted = false;
  // The field the parent moves to after accepting; empty for none.
  std::string Focus{};
};

// One position of an entry. Runtime operations take a State and return a
// new one; the caller keeps the latest and sends it with the next intent.
class State {
 public:
  // Refreshed for every state handed back.
  std::vector<ShortcutInfo> Shortcuts{};
  // COMBOBOX items prepared for fields.
  std::map<std::string, std::vector<dict::Choice>> Items{};
  // The values being entered. Shared and never changed in place.
  std::shared_ptr<const record::Draft> Draft{};
  // The form name given at the start.
  std::string Form{};
  // The page of the active field.
  std::int64_t Page = 0;
  // The active field; empty when entry started without an enterable field.
  std::string Active{};
  // The PICTURE of the active field; empty for a line control field and an
  // ended entry.
  std::string Picture{};
  entry::Direction Direction{};
  // Leading characters the caret skips in the active field.
  std::int64_t InputSkip = 0;
  // A scroll window a Valid result asked to open; for one step only.
  std::string Window{};
  // Reverse when this step hit the top of the field list; for one step only.
  entry::Direction Boundary{};
  // The active field's text, typed or derived from its value.
  std::string Buffer{};
  // Each field's value when the cursor last arrived at it.
  record::ValueMap Undo{};
  // Messages shown at fields; a field's message stays until its value is
  // next accepted, undone or duplicated.
  std::map<std::string, std::string> Issues{};
  std::optional<entry::Pending> Pending{};
  // Entry finished with the intent to save (or accept).
  bool Ready = false;
  // Entry finished by abandoning.
  bool Discarded = false;
  // Entry has ended; only intents answering a pending interaction are taken.
  bool Done = false;

  // Whether the active field's text was typed or changed.
  bool Edited() const { return edited_; }

  // The moving intent of the ordered flow under way, without typed text; a
  // caller continues a flow that stopped at a line control field by
  // stepping with it.
  std::optional<entry::Intent> FlowIntent() const;
  // A copy of this state without the ordered flow.
  State StopFlow() const;
  // The decision on the last line-change proposal; nothing while there is
  // none or the parent has not decided yet.
  std::optional<entry::LineChangeResult> LineChangeResult() const;

 private:
  friend class Runtime;
  friend class Machine;

  // A forward move that passes fields: each field up to target is departed
  // and the next arrived at, as if the user pressed Enter on each.
  struct orderedFlow {
    std::string origin{};
    entry::Intent intent{};  // without Buffer and Edited
    std::int64_t target = 0;
  };

  // A changed line collection proposed to the parent entry.
  struct lineChange {
    std::shared_ptr<const record::Draft> proposed{};
    std::string field{};  // the line control field of relation
    std::string relation{};
    std::int64_t index = 0;
    bool complete = false;
    bool accepted = false;
    std::string focus{};
  };

  // For fields with undo keys: the working values of those keys on arrival.
  std::map<std::string, record::ValueMap> undo_working_;
  bool edited_ = false;
  // The field whose buffer was placed by a Help selection.
  std::string help_field_;
  std::optional<lineChange> change_;
  std::optional<orderedFlow> flow_;
};

}  // namespace tessaly::entry

#endif  // TESSALY_ENTRY_MODEL_H_
