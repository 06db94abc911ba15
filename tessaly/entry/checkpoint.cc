// Parking an unfinished entry in a checkpoint and taking it out again,
// once, for the runtime and owner that parked it.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tessaly/entry/machine.h"
#include "tessaly/entry/runtime.h"

namespace tessaly::entry {

// Suspend and resumeCheckpoint both run their hook through here. The hook works on a clone of the
// draft, and only publish brings the outcome into the machine's state, so a hook that fails or is
// refused leaves the draft as it was.
Status Machine::suspensionHook(const std::function<Status(const Context&, record::Draft&)>& hook,
                               Phase phase) {
  if (!hook) return {};
  record::Draft candidate = record::CloneDraft(*s_.Draft);
  TY_TRY(hook(ctx_, candidate));
  // A waiting question was asked about the draft as it stands, so its values must hold still until
  // the answer. sameDraftValues ignores the revision and owner, so a hook that touches only those
  // gets past this check.
  if (s_.Pending && !sameDraftValues(candidate, *s_.Draft)) {
    return std::unexpected(Errorf(
        "{}: finish the pending interaction before a suspension hook changes its draft", ErrStale));
  }
  return publish(candidate, Eval{.Field = s_.Active, .Phase = phase, .Direction = s_.Direction});
}

tessaly::Result<std::shared_ptr<Checkpoint>> Runtime::Suspend(const Context& ctx,
                                                              const State& state,
                                                              std::string_view owner,
                                                              std::optional<std::string> unsaved,
                                                              std::optional<bool> edited) const {
  // A save can leave the state Done while its question is still open. Such an entry is unfinished
  // and may be parked; Done with no question may not.
  const bool question_waits = state.Pending.has_value();
  if (!state.Draft || owner.empty() || state.Ready || state.Discarded ||
      (state.Done && !question_waits)) {
    return std::unexpected(Errorf("{}: unfinished entry and owner required", ErrIntent));
  }
  if (edited && !unsaved) return std::unexpected(Error(ErrIntent));
  // All changes below, the hook's included, go into this copy, so the caller's state stays usable
  // even when parking fails.
  State s = state;
  if (unsaved) {
    if (s.Pending) {
      return std::unexpected(Errorf("{}: cannot replace suspended pending input", ErrIntent));
    }
    // A negative index means that no field is active, and it has to be ruled out before the cast
    // to an unsigned subscript. A field with a Relation is refused too, as it takes no text.
    const int active = index(s.Active);
    if (active < 0 || !fields_[static_cast<std::size_t>(active)].Relation.empty()) {
      return std::unexpected(Errorf("{}: no active text field", ErrIntent));
    }
    // This comparison must come before the move into Buffer. With "picked" in the buffer, parking
    // "picked" keeps the help mark, while parking "other" clears it.
    if (*unsaved != s.Buffer) s.help_field_.clear();
    s.Buffer = std::move(*unsaved);
    if (edited) s.edited_ = *edited;
  }
  // The machine works on s itself, so a draft adopted from the hook is already in s when it moves
  // into the checkpoint below.
  Machine m(*this, ctx, s);
  TY_TRY(m.suspensionHook(hooks_.Suspend, Phase::Suspending));
  return std::shared_ptr<Checkpoint>(new Checkpoint(serial_, std::string(owner), std::move(s)));
}

tessaly::Result<State> Runtime::Resume(const Context& ctx, Checkpoint* checkpoint,
                                       std::string_view owner) const {
  return resumeCheckpoint(ctx, checkpoint, owner, nullptr);
}

tessaly::Result<State> Runtime::ResumeStep(const Context& ctx, Checkpoint* checkpoint,
                                           std::string_view owner, const Intent& intent) const {
  return resumeCheckpoint(ctx, checkpoint, owner, &intent);
}

tessaly::Result<State> Runtime::resumeCheckpoint(const Context& ctx, Checkpoint* checkpoint,
                                                 std::string_view owner,
                                                 const Intent* intent) const {
  if (checkpoint == nullptr) return std::unexpected(Error(ErrStale));

  // The claim of one resume on the checkpoint. Unless the resume succeeds,
  // the checkpoint goes back to parked on every way out, so that it is
  // never left stuck in the middle of a resume.
  class claim {
   public:
    explicit claim(Checkpoint& cp) : cp_(cp) {}
    // A copy would settle the same checkpoint a second time when it was destroyed.
    claim(const claim&) = delete;
    claim& operator=(const claim&) = delete;
    ~claim() {
      std::lock_guard lock(cp_.mu_);
      if (used_) {
        cp_.stage_ = Checkpoint::Stage::Used;
        cp_.state_.reset();
      } else {
        // state_ is left in place here, so the next attempt starts from the same parked state.
        cp_.stage_ = Checkpoint::Stage::Parked;
      }
    }
    void used() { used_ = true; }

   private:
    Checkpoint& cp_;
    bool used_ = false;
  };

  State s;
  {
    std::lock_guard lock(checkpoint->mu_);
    if (checkpoint->runtime_ != serial_ || owner.empty() || owner != checkpoint->owner_ ||
        checkpoint->stage_ != Checkpoint::Stage::Parked || !checkpoint->state_) {
      return std::unexpected(Error(ErrStale));
    }
    // Marking the stage under the lock lets the lock go before the hook runs. A second resume
    // meanwhile gets ErrStale at once instead of waiting.
    checkpoint->stage_ = Checkpoint::Stage::Resuming;
    // Copied and not moved out, because a failed resume must leave the parked state whole.
    s = *checkpoint->state_;
  }
  // Built only after the block above has released the mutex, since the destructor locks it again.
  claim held(*checkpoint);
  Machine m(*this, ctx, s);
  TY_TRY(m.suspensionHook(hooks_.Resume, Phase::Resuming));
  TY_TRY(m.readerState());
  if (intent != nullptr) {
    // The step belongs to the resume: if it is refused, the checkpoint is parked again and the
    // hook's changes are dropped with s.
    TY_ASSIGN_OR_RETURN(s, Step(ctx, s, *intent));
  }
  held.used();
  return s;
}

}  // namespace tessaly::entry
