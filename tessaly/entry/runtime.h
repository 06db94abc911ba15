// Package entry is the server-side state machine of xBase-style field
// entry, the GET/READ model: a form is an ordered list of enterable fields
// grouped in pages and a cursor moves over them. Arriving at a field runs
// its Prepare and When callbacks; leaving it parses the typed text, runs
// Valid and commits the value; walking past the last field ends entry with
// the save question, or with acceptance for dialogs and complete drafts.
// Questions, lookups and nested GetBox dialogs suspend a step until they
// are answered. Everything an application decides per field reaches it
// through the Hooks of the runtime.
//
// A Runtime is read-only after construction: any number of threads may use
// one at once. It keeps nothing between steps. Each operation takes a State,
// works on a copy and returns a new State; after a failure the caller's
// state is unchanged and still current. The only exception is ReplaceMemory,
// which changes the state it is given, and only once all its checks passed.
// The one lock of the package is the mutex inside a Checkpoint.
#ifndef TESSALY_ENTRY_RUNTIME_H_
#define TESSALY_ENTRY_RUNTIME_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/draft.h"

namespace tessaly::entry {

class Checkpoint;

class Runtime {
 public:
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // A copy of the field list, in order.
  std::vector<Field> Fields() const;
  // Whether the AbortControl hook is present.
  bool HasAbortControl() const { return static_cast<bool>(hooks_.AbortControl); }

  // BeginDirection forward.
  tessaly::Result<State> Begin(const Context& ctx, const record::Draft& draft,
                               std::string_view form) const;
  // Starts entry of a copy of `draft` at the first enterable field
  // (Forward) or the last (Reverse). The draft itself is never changed.
  tessaly::Result<State> BeginDirection(const Context& ctx, const record::Draft& draft,
                                        std::string_view form, entry::Direction direction) const;
  // Takes a finished, ready state back into entry at `field` with `message`
  // as its issue: for a save that was refused on a field.
  tessaly::Result<State> Reopen(const Context& ctx, const State& state, std::string_view field,
                                std::string_view message) const;
  // Applies one intent.
  tessaly::Result<State> Step(const Context& ctx, const State& state, const Intent& intent) const;
  // Whether a DuplicateField intent can copy a value into the active field.
  bool CanDuplicate(const State& state) const;

  // Proposes a changed line collection (`proposed`, the parent draft with
  // row `index` of `relation` changed) to a running parent entry, which
  // runs its checks on it. The outcome is read with LineChangeResult.
  tessaly::Result<State> ChangeLines(const Context& ctx, const State& previous,
                                     const record::Draft& proposed, std::string_view relation,
                                     std::int64_t index) const;
  // Installs a changed copy of the same record into a running entry
  // without running any callback; ErrStale when `draft` is another record
  // or, while something is pending, holds other values.
  Status ReplaceMemory(State& state, const record::Draft& draft) const;

  // Parks a copy of an unfinished entry for `owner`, with the text the
  // client shows in the active field (`unsaved`) and whether it was typed.
  tessaly::Result<std::shared_ptr<Checkpoint>> Suspend(const Context& ctx, const State& state,
                                                       std::string_view owner,
                                                       std::optional<std::string> unsaved = {},
                                                       std::optional<bool> edited = {}) const;
  // Takes the parked state out of a checkpoint made by this runtime, once,
  // for the same owner; ResumeStep applies `intent` to it as well. Any
  // failure leaves the checkpoint parked for a later try.
  tessaly::Result<State> Resume(const Context& ctx, Checkpoint* checkpoint,
                                std::string_view owner) const;
  tessaly::Result<State> ResumeStep(const Context& ctx, Checkpoint* checkpoint,
                                    std::string_view owner, const Intent& intent) const;

 private:
  friend class Machine;
  friend tessaly::Result<std::shared_ptr<const Runtime>> NewRuntime(std::vector<Field> fields,
                                                                    Hooks hooks);
  friend tessaly::Result<std::shared_ptr<const Runtime>> NewDraftRuntime(std::vector<Field> fields,
                                                                         Hooks hooks);
  friend tessaly::Result<std::shared_ptr<const Runtime>> NewDialogRuntime(std::vector<Field> fields,
                                                                          Hooks hooks);

  Runtime(std::vector<Field> fields, Hooks hooks, bool dialog, bool composed, int depth);
  static tessaly::Result<std::shared_ptr<const Runtime>> build(std::vector<Field> fields,
                                                               Hooks hooks, bool dialog,
                                                               bool composed);
  // A private copy for a GetBox nested at `depth`.
  std::shared_ptr<const Runtime> nestedAt(int depth) const;

  // The position of `name` in the field list; -1 when absent.
  int index(std::string_view name) const;
  tessaly::Result<State> resumeCheckpoint(const Context& ctx, Checkpoint* checkpoint,
                                          std::string_view owner, const Intent* intent) const;

  const std::vector<Field> fields_;
  const Hooks hooks_;
  // A runtime of dialog kind: made by NewDialogRuntime or NewDraftRuntime.
  const bool dialog_;
  // A complete-draft runtime, made by NewDraftRuntime.
  const bool composed_;
  // The GetBox nesting level: 0 for a runtime made by a constructor.
  const int depth_;
  // Names this runtime object for the checkpoints it makes; never reused.
  const std::uint64_t serial_;
};

// A plain runtime: record form entry ending with the save question. Refuses
// an empty field list, a missing parser (neither Parse nor ParseInput),
// empty or repeated names, negative or decreasing pages, and empty or
// repeated undo keys within a field.
tessaly::Result<std::shared_ptr<const Runtime>> NewRuntime(std::vector<Field> fields, Hooks hooks);
// A runtime for a complete draft (a line entered as part of its parent
// form, a report prompt, a search GET): walking past the end, Save and
// Accept finish at once. Line control fields are refused.
tessaly::Result<std::shared_ptr<const Runtime>> NewDraftRuntime(std::vector<Field> fields,
                                                                Hooks hooks);
// A runtime for a GetBox dialog: its end asks DialogAccept. Line control
// fields are refused.
tessaly::Result<std::shared_ptr<const Runtime>> NewDialogRuntime(std::vector<Field> fields,
                                                                 Hooks hooks);

// Returns a context that makes an ordered flow of a record entry report
// each field it passes, by name, before departing it; the request layer
// streams these as progress. The callback runs on the stepping thread.
Context WithFieldVisit(const Context& ctx, std::function<void(const std::string&)> visit);

// A parked entry. Resumes may arrive on several threads at once; exactly
// one of them takes the state out.
class Checkpoint {
 public:
  Checkpoint(const Checkpoint&) = delete;
  Checkpoint& operator=(const Checkpoint&) = delete;

 private:
  friend class Runtime;
  enum class Stage : std::uint8_t { Parked = 0, Resuming = 1, Used = 2 };

  Checkpoint(std::uint64_t runtime, std::string owner, State state)
      : runtime_(runtime), owner_(std::move(owner)), state_(std::move(state)) {}

  const std::uint64_t runtime_;  // the serial of the runtime that parked it
  const std::string owner_;
  // Held only to test and change the two members below, never while a hook
  // or a step runs.
  std::mutex mu_;
  std::optional<State> state_;   // guarded by mu_; absent once used
  Stage stage_ = Stage::Parked;  // guarded by mu_
};

}  // namespace tessaly::entry

#endif  // TESSALY_ENTRY_RUNTIME_H_
