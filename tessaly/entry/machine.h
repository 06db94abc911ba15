// Internal to package entry: the state machine that one runtime operation
// runs on one state copy. A Machine binds a runtime, the request's context
// and the working state together; its steps change the working state in
// place, and the public operations hand the state back only when every
// step succeeded.
#ifndef TESSALY_ENTRY_MACHINE_H_
#define TESSALY_ENTRY_MACHINE_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/entry/model.h"
#include "tessaly/entry/runtime.h"
#include "tessaly/record/draft.h"
#include "tessaly/value/value.h"

namespace tessaly::entry {

// The resume input of a callback that runs again after its interaction was
// answered; nothing for a first run.
using OptionalResume = std::optional<ResumeInput>;

class Machine {
 public:
  Machine(const Runtime& rt, const Context& ctx, State& s) : rt_(rt), ctx_(ctx), s_(s) {}

  // The dispatcher of Step.
  Status step(const Intent& intent);
  // Takes the text a move carries into the buffer; true when it differs
  // from the buffer.
  tessaly::Result<bool> takeText(const Intent& intent);
  // Accept of a complete draft at the top of the list or without an active
  // field.
  Status acceptAtTop(const Intent& intent, bool new_text);
  // The moves: Next, Previous, Jump, Page, Accept, Save, LastField.
  Status move(const Intent& intent);
  // Refreshes the PICTURE and the offered shortcuts of a state handed back.
  Status readerState();

  // Leaving the active field, then moving on with the intent.
  Status depart(const OptionalResume& resume, const Intent& intent);
  Status departLineControl(const Field& field, const Intent& intent);
  // Moves to the field a Valid result named: forward by an ordered flow,
  // backward or onto the same field directly.
  Status moveToFocus(int current, const std::string& focus);
  // Moves the cursor after a departure.
  Status navigate(const Intent& intent);
  // Walks from `start` until a field is entered or the list ends; `count`
  // is the number of passes already made by the walk.
  Status arrive(int start, OptionalResume resume, int count, const Intent& intent);
  // One pass of an arrival walk: whether the cursor stops at the field, or
  // else the index a Prepare focus sends the walk to (-1: skip the field).
  struct Pass {
    bool stop = false;
    int focus = -1;
  };
  tessaly::Result<Pass> passLineControl(const Field& field, const Intent& intent);
  tessaly::Result<Pass> passTextField(const Field& field, const OptionalResume& resume,
                                      const Intent& intent);
  // Asks When, adopting what it changed in its copy of the draft.
  tessaly::Result<bool> when(const Eval& eval);
  Status undo(const Intent& intent);
  Status duplicate(const Intent& intent);
  // Takes an ended entry back to a field.
  Status resumeEditing(std::string_view field, std::string_view message);
  void captureUndo(const Field& field);

  // Applies a callback result for `candidate`; false means the caller stops
  // (an issue was set, or an interaction is now pending).
  tessaly::Result<bool> result(record::Draft candidate, entry::Result res, const Eval& eval);
  // Adopts a candidate draft; the candidate is moved into the state.
  Status publish(record::Draft& candidate, const Eval& eval);
  // publish, with refusals turned into issues; false when not adopted.
  tessaly::Result<bool> publishMemory(record::Draft& candidate, bool qualified, const Eval& eval);
  // The end of entry.
  Status askSave();
  // Takes an intent into the pending interaction.
  Status resume(const Intent& intent);
  Status completeResume(const Pending& pending, ResumeInput in);
  // The Cancel intent.
  Status abort(const OptionalResume& in);

  void startFlow(const Intent& intent);
  // Carries a started ordered flow through the following fields.
  Status driveFlow();
  Status runLineChange(const OptionalResume& resume);

  // Opens the GetBox of a question as the nested entry of `pending`.
  Status openDialog(Pending& pending, const Eval& eval);
  Status resumeDialog(const Intent& intent);
  Status acceptDialog();

  tessaly::Result<std::vector<ShortcutInfo>> shortcuts() const;
  tessaly::Result<ShortcutInfo> shortcut(std::string_view name) const;
  Status beginShortcut(const Intent& intent);
  Status runShortcut(const OptionalResume& in, const Intent& intent);

  // Runs the Suspend or Resume hook and takes over the draft it leaves.
  Status suspensionHook(const std::function<Status(const Context&, record::Draft&)>& hook,
                        Phase phase);

  // Parses `text` for `field` of `s` with the ParseInput or Parse hook of
  // `rt`, and tells what the parser was told.
  static tessaly::Result<std::pair<value::Value, ParseContext>> parse(
      const Runtime& rt, const Context& ctx, const State& s, const Field& field,
      const std::string& text, bool edited);

 private:
  const Field& fieldAt(int i) const { return rt_.fields_[static_cast<std::size_t>(i)]; }
  int fieldCount() const { return static_cast<int>(rt_.fields_.size()); }
  // The field's value in the state's draft; the zero value when absent.
  value::Value valueOf(std::string_view name) const;
  // The calling field of a departure: the running flow's origin, else the
  // active field.
  std::string callingField() const;
  // The buffer as the active field's value shows it, with a clean edit mark.
  void refreshBuffer();
  void setIssue(const std::string& field, std::string message);
  void stopFlow() { s_.flow_.reset(); }
  // An evaluation of the active field for the commits of undo and duplicate.
  Eval commitEval(const Intent& intent) const;
  // The first field (in list order) of `page`; -1 when none.
  int firstOfPage(std::int64_t page) const;
  std::int64_t lastPage() const { return rt_.fields_.back().Page; }

  const Runtime& rt_;
  const Context& ctx_;
  State& s_;
};

// The entry text of a value: empty for a null (or zero) value, else its
// canonical text.
std::string buffer(const value::Value& v);

// The value of `name` in `values`; the zero value when absent.
value::Value lookup(const std::optional<record::ValueMap>& values, std::string_view name);

// The message of a Rejection that `err` is or wraps; null when it is none.
const Rejection* rejection(const Error& err);

// Equal values, working memory, virtual values, lines (count, removal
// mark, working memory, values and stored identity of each row) and
// related records (presence, missing mark, stored identity and values).
bool sameDraftValues(const record::Draft& a, const record::Draft& b);
// Both absent, or the same entity, version and identifier values.
bool sameIdentity(const std::optional<record::Record>& a, const std::optional<record::Record>& b);
// Every member equal.
bool sameRecord(const std::optional<record::Record>& a, const std::optional<record::Record>& b);
bool sameDraft(const record::Draft& a, const record::Draft& b);

// A shared, immutable draft made from `draft`.
std::shared_ptr<const record::Draft> share(record::Draft draft);

}  // namespace tessaly::entry

#endif  // TESSALY_ENTRY_MACHINE_H_
